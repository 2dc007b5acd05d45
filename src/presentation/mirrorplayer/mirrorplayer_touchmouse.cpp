// The first finger of a touch screen as the mouse, for Windows and Mac senders: their
// own platforms turn it into mouse input, and the touch rules count on that. Qt on X11
// sends no mouse events for a touch that the player accepts, so the player makes them
// here and feeds them through its own mouse handlers (ignore-mouse guard included).
//
//   tap                      left press + release (the press where the finger went down)
//   move beyond 4 px         left press at the start, then moves, left release at the end
//   still for 1 s (Windows)  right press + release when the finger lifts
//   second finger joins      nothing: a gesture, which the touch rules handle
// Mac senders: the player's own 500 ms long press starts a drag (moves follow only then);
// a finger that scrolled ends without a click.
#include <QMouseEvent>
#include <QTouchEvent>
#include <cmath>

#include "presentation/mirrorplayer/mirrorplayer.h"

namespace {
constexpr int kPressAndHoldMs = 1000;
constexpr double kMoveSlopPx = 4.0;
}  // namespace

void MirrorPlayer::pressAndHold() {
    if (finger_.active && !finger_.moving && !finger_.gesture) finger_.held = true;
}

void MirrorPlayer::sendEmulated(int type, QPointF pos, Qt::MouseButton button) {
    const auto t = QEvent::Type(type);
    const Qt::MouseButtons held = t == QEvent::MouseButtonRelease ? Qt::NoButton
                                  : t == QEvent::MouseMove        ? Qt::MouseButtons(Qt::LeftButton)
                                                                  : Qt::MouseButtons(button);
    QMouseEvent e(t, pos, mapToGlobal(pos), button, held, Qt::NoModifier);
    if (t == QEvent::MouseButtonPress)
        mousePressEvent(&e);
    else if (t == QEvent::MouseButtonRelease)
        mouseReleaseEvent(&e);
    else
        mouseMoveEvent(&e);
}

void MirrorPlayer::emulateMouse(const QTouchEvent* e) {
    const int kind = senderKind();
    if (kind != WindowsSender && kind != MacSender) return;
    const QList<QEventPoint>& points = e->points();
    if (points.isEmpty()) return;
    if (points.size() > 1) {
        finger_.gesture = true;
        pressAndHoldTimer_.stop();
    }
    const QEventPoint& first = points.first();
    const QPointF pos = first.position();
    switch (first.state()) {
        case QEventPoint::State::Pressed:
            finger_ = FingerMouse{};
            finger_.active = true;
            finger_.gesture = points.size() > 1;
            finger_.pressPos = pos;
            if (kind == WindowsSender)
                pressAndHoldTimer_.start(kPressAndHoldMs);
            else  // sends nothing yet: a Mac tap is sent at the release
                sendEmulated(QEvent::MouseButtonPress, pos, Qt::LeftButton);
            break;
        case QEventPoint::State::Updated:
            if (!finger_.active || finger_.gesture) break;
            if (kind == MacSender) {
                if (dragMode_) sendEmulated(QEvent::MouseMove, pos, Qt::NoButton);
                break;
            }
            if (!finger_.moving) {
                const QPointF d = pos - finger_.pressPos;
                if (std::hypot(d.x(), d.y()) <= kMoveSlopPx) break;
                finger_.moving = true;
                pressAndHoldTimer_.stop();
                sendEmulated(QEvent::MouseButtonPress, finger_.pressPos, Qt::LeftButton);
            }
            sendEmulated(QEvent::MouseMove, pos, Qt::NoButton);
            break;
        case QEventPoint::State::Released:
            if (!finger_.active) break;
            pressAndHoldTimer_.stop();
            if (finger_.gesture || (kind == MacSender && touchMoved_ && !dragMode_)) {
                // Not a pointer: the touch just ends.
                touchPressed_ = false;
                dragMode_ = false;
            } else if (finger_.held) {
                sendEmulated(QEvent::MouseButtonPress, pos, Qt::RightButton);
                sendEmulated(QEvent::MouseButtonRelease, pos, Qt::RightButton);
            } else {
                if (kind == WindowsSender && !finger_.moving)
                    sendEmulated(QEvent::MouseButtonPress, finger_.pressPos, Qt::LeftButton);
                sendEmulated(QEvent::MouseButtonRelease, pos, Qt::LeftButton);
            }
            finger_ = FingerMouse{};
            break;
        default:
            break;
    }
}
