// The mirror stream's way to the sender's window: find or create the window of the
// address, then the window's mirror operation (it forwards to its mirror page).
#include "airplay/mirrorhandlers.h"
#include "presentation/client_window.h"
#include "presentation/client_window_manager.h"

namespace {
class WindowMirrorTarget : public IMirrorStreamTarget {
public:
    void mirrorOpen(const QString& ip, const char* config, int length) override {
        client_window_manager::instance()->getWindow(ip)->mirrorOpen(config, length);
    }
    void mirrorPushPacket(const QString& ip, QByteArray packet) override {
        client_window_manager::instance()->getWindow(ip)->mirrorPushPacket(std::move(packet));
    }
};
}  // namespace

IMirrorStreamTarget* windowMirrorTarget() {
    static WindowMirrorTarget target;
    return &target;
}

namespace {
// Mirroring events of the RTSP service, to the sender's window.
class WindowMirrorEvents : public IMirrorEvents {
public:
    void setConnectionInfo(const QString& ip, const MirrorConnectionInfo& info) override {
        client_window_manager::instance()->getWindow(ip)->setConnectionInfo(info);
    }
    void showMirror(const QString& ip) override {
        client_window_manager::instance()->getWindow(ip)->showMirror();
    }
    void hideMirror(const QString& ip) override {
        client_window_manager::instance()->getWindow(ip)->hideMirror();
    }
    void mirrorKeepAlive(const QString& ip) override {
        client_window_manager::instance()->getWindow(ip)->mirrorKeepAlive();
    }
};
}  // namespace

IMirrorEvents* windowMirrorEvents() {
    static WindowMirrorEvents events;
    return &events;
}
