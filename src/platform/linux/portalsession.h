#pragma once
// One session of the desktop portal: a screen cast of one monitor (with the cursor in
// the frames), optionally a remote-desktop session around it for input. Opening it may
// show the desktop's consent dialog, so it is only ever opened on the operator's word
// (the main window) or with a restore token a previous consent left. Every call to the
// portal and every answer happens on the session's own thread; callers read the state
// under a lock, and input calls may come from any thread.
#include <QDBusMessage>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "platform/screencastsource.h"

class QThread;

namespace platform {

class PortalSession : public QObject, public ScreenCastSource {
    Q_OBJECT
public:
    enum class State { Idle, Opening, Open, Refused, Closed };
    struct Options {
        bool remoteDesktop = false;   // a RemoteDesktop session with input devices
        bool persist = false;         // ask to be restorable (persist_mode 2)
        uint deviceTypes = 0;         // what SelectDevices asks for
        bool devicesPersist = false;  // persistence is asked through SelectDevices
    };

    PortalSession(const Options& options, QThread* thread);

    // Starts opening (a dialog may appear unless the token restores a consent); does
    // nothing while opening or open. Any thread.
    void open(const QString& restoreToken);

    State state() const;
    bool isOpen() const override;
    quint32 nodeId() const override;
    quint64 generation() const override;
    int openPipeWireRemote() override;
    // The monitor of the stream in desktop coordinates.
    QRect area() const;
    // The token the portal returned with the last grant; empty when it gave none.
    QString restoreToken() const;

    // One RemoteDesktop.Notify* call for this session; the session handle and the empty
    // options go first. False when it failed or the session is not open.
    bool notify(const char* method, const QVariantList& args);

signals:
    // State, stream or token changed; emitted on the session's thread.
    void changed();

private slots:
    void begin(const QString& restoreToken);
    void onResponse(uint code, const QVariantMap& results, const QDBusMessage& message);
    void onClosed(const QVariantMap& details, const QDBusMessage& message);
    void onStepTimeout(quint64 step);

private:
    enum class Step { None, CreateSession, SelectDevices, SelectSources, Start };

    bool request(const QString& interface, const QString& method, QVariantList args,
                 QVariantMap options, Step step);
    void finish(State to, const QString& why);
    void started(const QVariantMap& results);
    void warmUp(quint32 streamNode, const QRect& area);
    QString portalOwner() const;

    const Options options;
    QString pendingToken;    // session thread: the token this opening tries
    QString requestPath;     // session thread: the request whose Response is awaited
    QString sessionHandle;   // session thread
    Step step = Step::None;  // session thread
    quint64 stepSerial = 0;  // session thread: tells a stale time-out from the current one
    QString owner;           // session thread: the portal's unique name

    mutable QMutex lock;
    State current = State::Idle;  // guarded by lock
    QString handle;               // guarded by lock: the open session's object
    quint32 node = 0;             // guarded by lock
    quint64 serial = 0;           // guarded by lock: generation of the stream
    QRect monitor;                // guarded by lock
    QString token;                // guarded by lock
    uint devices = 0;             // guarded by lock: the input devices granted
};

}  // namespace platform
