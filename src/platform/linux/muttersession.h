#pragma once
// One remote-desktop session of the GNOME compositor with a screen cast of the primary
// monitor paired to it: the input devices and the PipeWire stream the receiver uses on
// a GNOME Wayland desktop. No dialog is involved. The session is opened, and the
// compositor's signals handled, on a thread of the session's own, never the GUI thread:
// callers get the session at once and see it open only once its stream is announced.
// Input calls may come from any thread and are answered before they return. A session
// the compositor closes (or a compositor that goes away) is opened again, after 1 s,
// then 2 s, 4 s, ... at most a minute apart, until it works. The compositor's signals
// count only from the bus names' owner (any other process of the user could send
// them), and a session is stopped before another one is opened.
#include <QDBusContext>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantList>

#include "platform/screencastsource.h"

class QThread;

namespace platform {

class MutterSession : public QObject, public ScreenCastSource, protected QDBusContext {
    Q_OBJECT
public:
    // The process's session; the first call starts opening it and returns without
    // waiting. Refusals go to DesktopStatus. The object lives as long as the process.
    static MutterSession* shared();

    // True once the stream is announced and its monitor known, until the compositor
    // closes the session; false while opening and after a refusal.
    bool isOpen() const override;
    quint32 nodeId() const override;
    // How many times the session was opened: a new stream with each.
    int openCount() const;
    quint64 generation() const override { return quint64(openCount()); }
    int openPipeWireRemote() override { return -1; }
    QString streamPath() const;
    QString sessionPath() const;
    // The monitor in desktop coordinates (the stream's pixels start at its corner).
    QRect area() const;

    // One call on the session object, e.g. "NotifyPointerButton"; false when it failed.
    bool notify(const char* method, const QVariantList& args);
    // Makes the text the clipboard selection; the compositor asks for it when a client
    // pastes.
    bool offerText(const QString& text);

signals:
    void streamAdded();

private slots:
    void open();
    void onStreamAdded(uint nodeId);
    void onStreamTimeout();
    void onClosed();
    void onSessionClosed();  // the session's Closed signal
    void reopen();
    void onSelectionTransfer(const QString& mimeType, uint serial);

private:
    enum class State { Opening, Started, Open, Refused, Closed };

    MutterSession();
    void refuse(const QString& why);
    // Session thread: the next attempt after a closed session, with a longer wait.
    void retryLater();
    // Session thread: the compositor's signals of the current session, on or off.
    void follow(bool on);
    void warmUp(const QRect& area);
    // Session thread: whether the D-Bus message being handled comes from `owner`; a
    // signal from anyone else is dropped (logged at most once a second per signal).
    bool fromCompositor(const QString& owner, const char* what);
    // Session thread: asks the compositor to stop the current session, if any.
    void stopSession();

    QThread* thread = nullptr;  // opens the session, delivers the compositor's signals
    mutable QMutex lock;
    QString session;               // guarded by lock: remote-desktop session object
    State state = State::Opening;  // guarded by lock
    int opened = 0;                // guarded by lock
    int attempt = 0;               // session thread: openings tried so far
    int retryDelayMs = 0;          // session thread: 0 unless a closed session is retried
    QString stream;                // guarded by lock: screen-cast stream object
    QRect monitor;                 // guarded by lock
    quint32 node = 0;              // guarded by lock
    QString deskOwner;             // session thread: unique name owning the remote desktop
    QString castOwner;             // session thread: unique name owning the screen cast
    QHash<QByteArray, QElapsedTimer> spoofLogged;  // session thread: per signal
    int clipboardOpening = 0;  // input callers, under their lock: the opening with clipboard on
    QByteArray offered;        // guarded by lock: the selection's text, UTF-8
};

}  // namespace platform
