#pragma once
// Which desktop the receiver runs on, decided once at start from the session's
// environment and the D-Bus services it offers (not from Qt's platform plugin: our
// windows may sit on Xwayland while the desktop itself is Wayland).
#include <QObject>
#include <QRect>
#include <QString>

namespace platform {

enum class DesktopKind {
    X11,           // XTest input, X screen grabs
    GnomeWayland,  // the compositor's own remote-desktop and screen-cast interfaces
    OtherWayland   // the desktop portal where it offers a screen cast, after consent
};

DesktopKind desktopKind();
const char* desktopKindName(DesktopKind kind);

// What the desktop does not let the receiver do, one line for the main window; empty
// while screen view and remote control work. Changes (a session the compositor closes)
// are announced once through problemChanged, from any thread.
class DesktopStatus : public QObject {
    Q_OBJECT
public:
    static DesktopStatus* instance();
    QString problem() const;
    // Logged once per distinct text; an empty text says everything works again.
    void report(const QString& text);

    // The monitor the desktop session captures and drives, in desktop coordinates, as
    // its compositor last told; invalid until then. Changes are announced through
    // monitorAreaChanged, from any thread.
    QRect monitorArea() const;
    void setMonitorArea(const QRect& area);

signals:
    void problemChanged(const QString& text);
    void monitorAreaChanged(const QRect& area);

private:
    DesktopStatus() = default;
};

}  // namespace platform
