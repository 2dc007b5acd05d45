#pragma once
// What the two remote-desktop backends (GNOME's own session and the desktop portal's)
// share: both take evdev button codes, discrete wheel steps and pointer or touch
// positions on the screen-cast stream.
#include <QPointF>
#include <QRect>

namespace platform::remotedesktop {

// evdev button codes. The types are the D-Bus argument types: signed button, unsigned
// axis and slot.
constexpr int kButtonLeft = 0x110;
constexpr int kButtonRight = 0x111;
constexpr uint kVerticalAxis = 0;
constexpr uint kTouchSlot = 0;

// Wheel notches of a delta in 1/120 units, at least one; positive deltas scroll away
// from the user, which is a negative step on these interfaces.
inline int wheelSteps(int delta) {
    const int steps = -delta / 120;
    return steps != 0 ? steps : (delta > 0 ? -1 : 1);
}

// A desktop position on the stream of `monitor`, whose pixels start at its corner;
// clamped to the stream.
inline QPointF streamPoint(const QRect& monitor, int x, int y) {
    return {double(qBound(0, x - monitor.left(), qMax(0, monitor.width() - 1))),
            double(qBound(0, y - monitor.top(), qMax(0, monitor.height() - 1)))};
}

}  // namespace platform::remotedesktop
