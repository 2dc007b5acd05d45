// Mouse, wheel and touch on the mirror page, written back to the sender.
#include <spdlog/spdlog.h>

#include <QMouseEvent>
#include <QTcpSocket>
#include <QTouchEvent>
#include <QWheelEvent>

#include "app/config.h"
#include "presentation/mirrorplayer/mirrorplayer.h"

using namespace mirrorinput;

namespace {
constexpr int kLongPressMs = 500;
constexpr int kTwoFingerTapMs = 300;
constexpr int kTouchSlopPx = 4;
constexpr int kIgnoreAfterSecondFingerMs = 200;
constexpr int kIgnoreAfterTouchMs = 1000;

// Five units per pixel, positive when the finger moves up: from y 100 to 97 gives 15. The fraction
// is cut off toward zero.
int scrollAmount(QPointF last, QPointF now) { return int((last.y() - now.y()) * 5.0); }
}  // namespace

// ---- writers -------------------------------------------------------------------

void MirrorPlayer::mapPointerAt(QPoint p) {
    mirrorinput::mapPointer(geometry(), p, pointerX_, pointerY_);
}

// Sends the stored pointerX_ and pointerY_, so callers run mapPointerAt first. The flush hands the
// record to the system now instead of at the next turn of the event loop.
void MirrorPlayer::sendPointer(uint8_t kind, uint8_t action, int16_t amount) {
    spdlog::info("mask:::{}", int(action));
    spdlog::info("x:::{}", int(pointerX_));
    spdlog::info("y:::{}", int(pointerY_));
    if (!socket_) return;
    socket_->write(pointerRecord(kind, action, pointerX_, pointerY_, amount));
    socket_->flush();
    spdlog::info("flush");
    if (socket_->state() != QAbstractSocket::ConnectedState) spdlog::info("socket is not connect");
}

// Both records are queued before the single flush, so nothing else written on this thread can come
// between them.
void MirrorPlayer::sendPair(uint32_t code1, int32_t v1, uint32_t code2, int32_t v2) {
    if (!socket_) return;
    socket_->write(inputRecord(code1, v1));
    socket_->write(inputRecord(code2, v2));
    socket_->flush();
}

// Without a picture to map onto, the previous absolute position is sent again.
void MirrorPlayer::sendAbsolute(QPoint p) {
    mirrorinput::mapAbsolute(geometry(), p, absoluteX_, absoluteY_);
    sendPair(kAbsX, absoluteX_, kAbsY, absoluteY_);
}

// Not flushed here: Qt sends the buffered bytes once the event loop runs, still behind any
// position written before them.
void MirrorPlayer::sendButton(uint32_t code, int32_t value) {
    if (!socket_) return;
    socket_->write(inputRecord(code, value));
}

// Each call restarts the period, so the mouse stays ignored until ms after the latest touch that
// asked for it; SetIgnoreMouse then lifts the guard.
void MirrorPlayer::suppressMouse(int ms) {
    ignoreMouseTimer_.stop();
    ignoreMouseTimer_.start(ms);
    ignoreMouse_ = true;
}

// ---- touch ---------------------------------------------------------------------

bool MirrorPlayer::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            touch(static_cast<QTouchEvent*>(e));
            e->accept();
            return true;
        default:
            return QWidget::event(e);
    }
}

void MirrorPlayer::touch(QTouchEvent* e) {
    // The first point of the event is the first finger, the second one the second
    // finger; X11 gives points running ids, so their order is what identifies them.
    const QList<QEventPoint>& points = e->points();
    const int kind = senderKind();
    // These senders get every touch as touch records, so mouse events made from the same touch
    // must not be sent as well.
    if (kind != WindowsSender && kind != MacSender) suppressMouse(kIgnoreAfterTouchMs);
    for (int finger = 0; finger < points.size() && finger < 2; ++finger) {
        const QEventPoint& pt = points[finger];
        const QPointF pos = pt.position();
        const QPointF last = pt.lastPosition();
        const QEventPoint::State state = pt.state();
        const bool moved =
            state == QEventPoint::State::Updated || state == QEventPoint::State::Stationary;
        if (kind == WindowsSender) {
            if (finger != 1) continue;  // the first finger arrives as emulated mouse
            suppressMouse(kIgnoreAfterSecondFingerMs);
            if (!moved) continue;
            // A finger going from y 100 to 90 gives 50 and is sent as kScrollDown 50; the opposite
            // way gives -50 and becomes kScrollUp 50. The direction is in the action, the amount
            // is not negative.
            const int d = scrollAmount(last, pos);
            mapPointerAt(pos.toPoint());
            if (d > 0)
                sendPointer(kMouse, kScrollDown, int16_t(d));
            else
                sendPointer(kMouse, kScrollUp, int16_t(-d));
        } else if (kind == MacSender) {
            if (finger == 0) {
                if (state == QEventPoint::State::Pressed) {
                    touchPressed_ = true;
                    pressPos_ = pos.toPoint();
                    touchMoved_ = false;
                    // If the finger neither moves away nor lifts before this fires, SetIosDrag
                    // presses the left button at pressPos_ and starts a drag.
                    longPressTimer_.start(kLongPressMs);
                } else if (state == QEventPoint::State::Updated) {
                    // The test uses the previous position, not the current one: after a press at y
                    // 100, an event with last y 104 is still skipped and one with 105 scrolls.
                    // Once touchMoved_ is set, going back near the press does not stop the
                    // scrolling.
                    if (!touchMoved_ && std::abs(last.y() - pressPos_.y()) <= kTouchSlopPx &&
                        std::abs(last.x() - pressPos_.x()) <= kTouchSlopPx)
                        continue;
                    touchMoved_ = true;
                    longPressTimer_.stop();
                    // During a drag emulateMouse sends the moves. Leaving before suppressMouse
                    // matters, since the guard would make mouseMoveEvent drop them.
                    if (dragMode_) continue;
                    suppressMouse(kIgnoreAfterSecondFingerMs);
                    sendAbsolute(pos.toPoint());
                    sendPair(kScrollStart, 1, kScroll, scrollAmount(last, pos));
                } else if (state == QEventPoint::State::Released) {
                    longPressTimer_.stop();
                }
            } else {
                suppressMouse(kIgnoreAfterSecondFingerMs);
                if (state == QEventPoint::State::Pressed) {
                    pressTime_.start();
                } else if (state == QEventPoint::State::Released && pressTime_.isValid() &&
                           pressTime_.elapsed() < kTwoFingerTapMs) {
                    // A short tap of the second finger is a right click halfway between the stored
                    // press position and this finger: (100, 100) and (200, 140) give (150, 120).
                    pressPos_ = ((QPointF(pressPos_) + pos) / 2).toPoint();
                    sendAbsolute(pressPos_);
                    sendButton(kButtonDown, kRight);
                    sendButton(kButtonUp, kRight);
                }
            }
        } else {
            uint8_t action;
            if (state == QEventPoint::State::Pressed) {
                action = finger == 0 ? kFirstDown : kSecondDown;
                // Stays set after the second finger lifts and is cleared by the next press of a
                // first finger, so sendMouseButton also holds back a right button that arrives
                // after the tap.
                secondFingerDown_ = finger == 1;
            } else if (state == QEventPoint::State::Released) {
                action = finger == 0 ? kFirstUp : kSecondUp;
            } else {
                // A stationary finger is reported as moved too, at its current position.
                action = finger == 0 ? kFirstMoved : kSecondMoved;
            }
            mapPointerAt(pos.toPoint());
            sendPointer(kTouch, action);
        }
    }
    // Must come after the loop, because the emulated events depend on what it set: touchPressed_
    // keeps the emulated press silent for a Mac sender, and touchMoved_ ends a scroll without a
    // click.
    emulateMouse(e);
}

// ---- mouse ---------------------------------------------------------------------

void MirrorPlayer::mousePressEvent(QMouseEvent* e) {
    if (mouseIgnored(e)) return;
    const QPoint pos = e->position().toPoint();
    if (senderKind() == MacSender) {
        if (e->button() == Qt::LeftButton) {
            if (!touchPressed_) {  // a touch tap is sent at release instead
                sendAbsolute(pos);
                sendButton(kButtonDown, kLeft);
            }
        } else if (e->button() == Qt::RightButton) {
            if (touchPressed_) {  // press-and-hold of the touch screen: a drag
                // Marks the left press sent here, so that the right button's release is turned
                // into a left release.
                dragMode_ = true;
                sendAbsolute(pos);
                sendButton(kButtonDown, kLeft);
            } else {
                sendAbsolute(pos);
                sendButton(kButtonDown, kRight);
            }
        }
    } else {
        sendMouseButton(pos, e->button(), kLeftDown, kRightDown);
    }
    e->accept();
}

// Other senders get mouse records: the left button always, the right one unless a
// second finger is down (that tap is sent by the touch rules).
void MirrorPlayer::sendMouseButton(const QPoint& pos, Qt::MouseButton button, uint8_t leftAction,
                                   uint8_t rightAction) {
    // The position is stored even when no record follows, as for a middle button.
    mapPointerAt(pos);
    if (button == Qt::LeftButton)
        sendPointer(kMouse, leftAction);
    else if (button == Qt::RightButton && !secondFingerDown_)
        sendPointer(kMouse, rightAction);
}

// While touch input is in progress the synthesized mouse events are dropped, except
// the right button that a long press produces.
bool MirrorPlayer::mouseIgnored(QMouseEvent* e) {
    // A right button passes the guard, so the handlers have to sort out for themselves where it
    // came from.
    if (!ignoreMouse_ || e->button() == Qt::RightButton) return false;
    e->ignore();
    return true;
}

void MirrorPlayer::mouseReleaseEvent(QMouseEvent* e) {
    if (mouseIgnored(e)) return;
    const QPoint pos = e->position().toPoint();
    if (senderKind() == MacSender) {
        if (e->button() == Qt::LeftButton) {
            // A touch tap sent nothing at its press, so position and press go out now, ahead of
            // the release below. In a drag the left button is already down at the sender and only
            // the release is due.
            if (touchPressed_ && !dragMode_) {
                sendAbsolute(pos);
                sendButton(kButtonDown, kLeft);
            }
            sendButton(kButtonUp, kLeft);
        } else if (e->button() == Qt::RightButton) {
            if (dragMode_ && touchPressed_) {
                sendButton(kButtonUp, kLeft);
                dragMode_ = false;
            } else {
                sendButton(kButtonUp, kRight);
            }
        }
    } else {
        sendMouseButton(pos, e->button(), kLeftUp, kRightUp);
    }
    // Cleared for each release that gets here, so the next press of a real mouse is sent at once
    // and not taken for a touch.
    touchPressed_ = false;
    dragMode_ = false;
    e->accept();
}

void MirrorPlayer::mouseDoubleClickEvent(QMouseEvent* e) {
    if (mouseIgnored(e)) return;
    const QPoint pos = e->position().toPoint();
    if (senderKind() == MacSender) {
        if (e->button() == Qt::LeftButton) {
            // Sent as a complete down and up with its own button value and no position; the first
            // click of the pair has already placed the pointer. The release that Qt delivers next
            // still sends a left button up.
            sendPair(kButtonDown, kDoubleClick, kButtonUp, kDoubleClick);
        } else if (e->button() == Qt::RightButton) {
            sendAbsolute(pos);
            sendButton(kButtonDown, kRight);
        }
    } else {
        // Qt delivers the double click in place of the second press, so it is sent as a press;
        // otherwise the release that follows would have none before it.
        sendMouseButton(pos, e->button(), kLeftDown, kRightDown);
    }
    e->accept();
}

void MirrorPlayer::mouseMoveEvent(QMouseEvent* e) {
    if (ignoreMouse_) {
        e->ignore();
        return;
    }
    const QPoint pos = e->position().toPoint();
    if (senderKind() == MacSender) {
        sendAbsolute(pos);
    } else {
        mapPointerAt(pos);
        sendPointer(kMouse, kMove);
    }
    e->accept();
}

void MirrorPlayer::wheelEvent(QWheelEvent* e) {
    if (ignoreMouse_) {
        e->ignore();
        return;
    }
    const QPoint pos = e->position().toPoint();
    // One delta, from the dominant axis: a tilt wheel or a touchpad scrolls sideways.
    const QPoint angle = e->angleDelta();
    // On a tie the vertical axis wins: (120, -30) gives 120, while (30, 30) takes y.
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    if (senderKind() == MacSender) {
        sendAbsolute(pos);
        // The Mac record carries the signed delta as it is; the other branch splits it into a
        // direction and an amount, so -120 becomes kScrollDown 120.
        sendPair(kScrollStart, 1, kScroll, delta);
    } else {
        mapPointerAt(pos);
        if (delta <= 0)
            sendPointer(kMouse, kScrollDown, int16_t(-delta));
        else
            sendPointer(kMouse, kScrollUp, int16_t(delta));
    }
    e->accept();
}
