/*
 * Works out the kind of desktop once and holds what is currently known about its limits and its
 * monitor. Both DesktopStatus setters compare and store under statusLock, then release it before
 * they log and emit, so a directly connected slot can call the getters without a deadlock.
 */
#include "platform/desktopsession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>

#include "app/config.h"
#include "platform/linux/portaldesktop.h"

namespace platform {
namespace {
QMutex statusLock;
QString currentProblem;  // guarded by statusLock
QRect currentMonitor;    // guarded by statusLock

DesktopKind detect() {
    // Either sign is enough: WAYLAND_DISPLAY alone counts even when the session type says
    // something else.
    const bool wayland =
        qgetenv("XDG_SESSION_TYPE") == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!wayland) return DesktopKind::X11;
    // Null when there is no session bus, which leaves a Wayland session as OtherWayland.
    // GnomeWayland needs both services, since one alone gives only input or only the picture.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus && bus->isServiceRegistered(QStringLiteral("org.gnome.Mutter.RemoteDesktop")) &&
        bus->isServiceRegistered(QStringLiteral("org.gnome.Mutter.ScreenCast")))
        return DesktopKind::GnomeWayland;
    return DesktopKind::OtherWayland;
}
}  // namespace

DesktopKind desktopKind() {
    // The static runs detection once; other threads calling meanwhile wait for its result. A
    // service that appears later does not change it.
    static const DesktopKind kind = [] {
        const DesktopKind k = detect();
        TAVORA_LOG("desktop session: %s", desktopKindName(k));
        // The desktop portal, if any, says on its own thread what it offers.
        if (k == DesktopKind::OtherWayland) PortalDesktop::shared();
        return k;
    }();
    return kind;
}

const char* desktopKindName(DesktopKind kind) {
    switch (kind) {
        case DesktopKind::X11:
            return "X11";
        case DesktopKind::GnomeWayland:
            return "GNOME Wayland";
        case DesktopKind::OtherWayland:
            return "Wayland with the desktop portal, if any";
    }
    // Reached only by a value outside the enum.
    return "?";
}

DesktopStatus* DesktopStatus::instance() {
    // Never deleted, so it stays usable while other objects are torn down at exit.
    static DesktopStatus* status = new DesktopStatus();
    return status;
}

QString DesktopStatus::problem() const {
    QMutexLocker locker(&statusLock);
    return currentProblem;
}

void DesktopStatus::report(const QString& text) {
    {
        QMutexLocker locker(&statusLock);
        // A repeated text is neither logged nor announced. The text starts empty, so a first
        // report of "" is silent too.
        if (currentProblem == text) return;
        currentProblem = text;
    }
    if (text.isEmpty())
        TAVORA_LOG("desktop: screen view and remote control work");
    else
        TAVORA_LOG("desktop: %s", qPrintable(text));
    emit problemChanged(text);
}

QRect DesktopStatus::monitorArea() const {
    QMutexLocker locker(&statusLock);
    return currentMonitor;
}

void DesktopStatus::setMonitorArea(const QRect& area) {
    {
        QMutexLocker locker(&statusLock);
        // An unchanged area ends here, so receivers hear only of real moves or size changes.
        if (currentMonitor == area) return;
        currentMonitor = area;
    }
    TAVORA_LOG("desktop: monitor at %d,%d, %dx%d", area.x(), area.y(), area.width(), area.height());
    emit monitorAreaChanged(area);
}

}  // namespace platform
