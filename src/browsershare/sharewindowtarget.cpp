// The share's way to the sender's window, like the mirror stream's: find or create
// the window of the key, then the window's mirror operations.
#include "browsershare/sharetarget.h"
#include "presentation/client_window.h"
#include "presentation/client_window_manager.h"

namespace {
// Carries each share call over to the client window that the manager returns for the key. The
// object has no fields and looks the window up afresh on each call, so what ties calls of one
// share together is the key alone. A share starts with open, which registers it with the manager
// before touching the window, and ends with close, which gives that registration up.
class WindowShareTarget : public IShareTarget {
public:
    void open(const QString& key, const QString& ip, const QString& name, int codecId) override {
        // Held from here to close: the window is not freed under this share.
        client_window_manager::instance()->shareOpened(key);
        client_window* w = client_window_manager::instance()->getWindow(key);
        MirrorConnectionInfo info;
        info.name = name;
        info.ip = ip;
        info.senderKind = GenericSender;
        w->setConnectionInfo(info);
        w->mirrorOpenCodec(codecId);
        w->showMirror();
    }
    bool push(const QString& key, const QByteArray& unit, uint64_t captureUs) override {
        // Microseconds since the epoch are around 1.7e15 today, far below the int64_t limit of
        // about 9.2e18, so the cast keeps such a time unchanged.
        return client_window_manager::instance()->getWindow(key)->mirrorTryPushPacket(
            unit, int64_t(captureUs));
    }
    void keepAlive(const QString& key) override {
        client_window_manager::instance()->getWindow(key)->mirrorKeepAlive();
    }
    int decoderRestarts(const QString& key) override {
        return client_window_manager::instance()->getWindow(key)->mirrorDecoderRestarts();
    }
    qint64 picturesDecoded(const QString& key) override {
        return client_window_manager::instance()->getWindow(key)->mirrorPicturesDecoded();
    }
    qint64 picturesShown(const QString& key) override {
        return client_window_manager::instance()->getWindow(key)->mirrorPicturesShown();
    }
    bool showing(const QString& key) override {
        return client_window_manager::instance()->getWindow(key)->pageTypeQuiet() ==
               client_window::Mirror;
    }
    bool held(const QString& ip) override { return client_window_manager::instance()->isHeld(ip); }
    QString standing(const QString& key) override {
        switch (client_window_manager::instance()->standing(key)) {
            case client_window_manager::Standing::Waiting:
                return QStringLiteral("waiting");
            case client_window_manager::Standing::Hidden:
                return QStringLiteral("hidden");
            // Leaves the switch for the return below, which also answers for a value outside the
            // three. With no default label, compilers can warn when a new standing is added and
            // not handled here.
            case client_window_manager::Standing::Shown:
                break;
        }
        return QStringLiteral("shown");
    }
    // Undoes open in reverse. shareClosed comes last because the window is kept from being freed
    // only until then, and w is still used by the two calls before it.
    void close(const QString& key) override {
        client_window* w = client_window_manager::instance()->getWindow(key);
        w->mirrorClose();
        w->hideMirror();
        client_window_manager::instance()->shareClosed(key);
    }
};
}  // namespace

IShareTarget* windowShareTarget() {
    // Built on the first call, which C++ makes safe between threads, and kept until the process
    // exits, so callers must not delete the pointer.
    static WindowShareTarget target;
    return &target;
}
