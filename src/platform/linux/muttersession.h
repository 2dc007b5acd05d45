#pragma once
// One remote-desktop session of the GNOME compositor with a screen cast of the primary
// monitor paired to it: the input devices and the PipeWire stream the receiver uses on
// a GNOME Wayland desktop. No dialog is involved. The session is opened, and the
// compositor's signals handled, on a thread of the session's own, never the GUI thread:
// callers get the session at once and see it open only once its stream is announced.
// Input calls may come from any thread and are answered before they return.
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantList>

#include "platform/screencastsource.h"

class QThread;

namespace platform {

class MutterSession : public QObject, public ScreenCastSource {
    Q_OBJECT
public:
    // The process's session; the first call starts opening it and returns without
    // waiting. Refusals go to DesktopStatus. The session lives as long as the process.
    static MutterSession* shared();

    // True once the stream is announced and its monitor known, until the compositor
    // closes the session; false while opening and after a refusal.
    bool isOpen() const override;
    quint32 nodeId() const override;
    // One stream for the life of the process.
    quint64 generation() const override { return 1; }
    int openPipeWireRemote() override { return -1; }
    QString streamPath() const;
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
    void onSelectionTransfer(const QString& mimeType, uint serial);

private:
    enum class State { Opening, Started, Open, Refused };

    MutterSession();
    void refuse(const QString& why);
    void warmUp(const QRect& area);

    QThread* thread = nullptr;  // opens the session, delivers the compositor's signals
    QString session;            // remote-desktop session object, set before Open
    mutable QMutex lock;
    State state = State::Opening;   // guarded by lock
    QString stream;                 // guarded by lock: screen-cast stream object
    QRect monitor;                  // guarded by lock
    quint32 node = 0;               // guarded by lock
    bool closed = false;            // guarded by lock
    bool clipboardEnabled = false;  // used by input callers under their own lock
    QByteArray offered;             // guarded by lock: the selection's text, UTF-8
};

}  // namespace platform
