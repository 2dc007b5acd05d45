#pragma once
// One remote-desktop session of the GNOME compositor with a screen cast of the primary
// monitor paired to it: the input devices and the PipeWire stream the receiver uses on
// a GNOME Wayland desktop. No dialog is involved. The compositor's signals are handled
// on a thread of the session's own, never the GUI thread; input calls may come from
// any thread and are answered before they return.
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantList>

class QThread;

namespace platform {

class MutterSession : public QObject {
    Q_OBJECT
public:
    // The process's session, opened on first use; null when the compositor refuses it
    // (the reason goes to DesktopStatus). The session lives as long as the process.
    static MutterSession* shared();

    bool isOpen() const;
    quint32 nodeId() const { return node; }
    const QString& streamPath() const { return stream; }
    // The monitor in desktop coordinates (the stream's pixels start at its corner).
    QRect area() const { return monitor; }

    // One call on the session object, e.g. "NotifyPointerButton"; false when it failed.
    bool notify(const char* method, const QVariantList& args);
    // Makes the text the clipboard selection; the compositor asks for it when a client
    // pastes.
    bool offerText(const QString& text);

signals:
    void streamAdded();

private slots:
    void onStreamAdded(uint nodeId);
    void onClosed();
    void onSelectionTransfer(const QString& mimeType, uint serial);

private:
    MutterSession();
    bool open();

    QThread* thread = nullptr;  // delivers the compositor's signals
    QString session;            // remote-desktop session object
    QString stream;             // screen-cast stream object
    QRect monitor;
    quint32 node = 0;  // set on the session's thread before open() returns
    mutable QMutex lock;
    bool closed = false;            // guarded by lock
    bool clipboardEnabled = false;  // used by input callers under their own lock
    QByteArray offered;             // guarded by lock: the selection's text, UTF-8
};

}  // namespace platform
