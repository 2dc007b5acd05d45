/*
 * Translates gestures, key codes and text into calls on the input backend and the system volume.
 * Coordinates arrive in a 1280 x 720 space, are made finite and bounded, and are then scaled to
 * the desktop. Touchpad and slide gestures work on differences from the last position kept between
 * calls, so events must arrive in order, beginning with a down. Text works likewise: the length
 * already typed is remembered, and only what was added to the sender's field is typed.
 */
#include "control/inputinjector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/config.h"

using platform::Key;
using platform::MouseButton;
using platform::TouchPhase;

namespace {
constexpr double kRefWidth = 1280;
constexpr double kRefHeight = 720;
constexpr qint64 kClickMs = 500;
// Compared with "less than", so offsets up to 10 reference units count as jitter.
constexpr int kJitter = 11;

// Truncation that cannot overflow: senders may send any float.
qint64 truncSaturated(double v) {
    if (!std::isfinite(v)) return 0;
    // 9.0e15 lies below 2^53, so the bound is exact as a double, and differences of two such
    // values fit easily in 64 bits.
    if (v >= 9.0e15) return qint64(9.0e15);
    if (v <= -9.0e15) return qint64(-9.0e15);
    return qint64(v);
}

int toInt(qint64 v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return int(v);
}

int clampTo(qint64 v, int high) { return int(v < 0 ? 0 : (v > high ? high : v)); }
}  // namespace

InputInjector::InputInjector(platform::IInputBackend* in, platform::ISystemVolume* vol,
                             platform::DesktopRect rect, Clock c)
    : input(in), volume(vol), desktop(rect), clock(std::move(c)) {}

int InputInjector::absoluteX(qint64 ix) const {
    // ix is at most 9e15 in magnitude; the product with a screen width fits in 64 bits
    // only for small values, so the huge ones are clamped first.
    ix = std::clamp<qint64>(ix, -(qint64(1) << 40), qint64(1) << 40);
    // Multiplying before dividing keeps the precision: with a right edge of 1919, 640 gives
    // 1228160 / 1280 = 959. Results outside the desktop end at its edge.
    return clampTo(ix * desktop.right / qint64(kRefWidth), desktop.right);
}

int InputInjector::absoluteY(qint64 iy) const {
    iy = std::clamp<qint64>(iy, -(qint64(1) << 40), qint64(1) << 40);
    return clampTo(iy * desktop.bottom / qint64(kRefHeight), desktop.bottom);
}

void InputInjector::handleTouchEvent(const TouchEvent& event) {
    const int W = desktop.right, H = desktop.bottom;
    if (event.points.size() >= 2) {
        const QPointF& p = event.points.first();
        // The extra division by 2 halves the speed: a swipe across all 1280 units moves half the
        // desktop width.
        int X = toInt(truncSaturated(W * p.x() / kRefWidth / 2));
        int Y = toInt(truncSaturated(H * p.y() / kRefHeight / 2));
        qint64 dy = 0;
        // Only a move has a meaningful distance. The subtraction is done in 64 bits because two
        // saturated ints can differ by more than an int holds.
        if (event.action == TouchEvent::Move) dy = qint64(Y) - padLastY;
        if (event.action == TouchEvent::SecondDown) twoFingerScroll = true;
        padLastX = X;
        padLastY = Y;
        if (dy > 1) input->wheel(120);
        if (dy < -1) input->wheel(-120);
        return;
    }
    if (event.points.size() != 1) return;
    const QPointF& p = event.points.first();
    int X = toInt(truncSaturated(W * p.x() / kRefWidth / 2));
    int Y = toInt(truncSaturated(H * p.y() / kRefHeight / 2));
    bool click = false;
    qint64 dx = 0, dy = 0;
    if (event.action == TouchEvent::Down) {
        padDownMs = clock();
    } else if (event.action == TouchEvent::Up) {
        padUpMs = clock();
        // A press shorter than 500 ms is a click, so 499 ms clicks and 500 ms does not. Distance
        // travelled plays no part.
        click = padUpMs - padDownMs < kClickMs;
        twoFingerScroll = false;
    } else if (event.action == TouchEvent::Move) {
        dx = qint64(X) - padLastX;
        dy = qint64(Y) - padLastY;
    }
    padLastX = X;
    padLastY = Y;
    // While scrolling, one remaining finger must not drag the pointer. The last position was still
    // updated above, so the pointer does not jump once scrolling ends.
    if (twoFingerScroll) return;
    if (dx != 0 || dy != 0) input->moveRelative(toInt(dx), toInt(dy));
    if (click) {
        input->button(MouseButton::Left, true);
        input->button(MouseButton::Left, false);
        TAVORA_LOG(" this is click event ");
    }
}

void InputInjector::handleMirrorTouch(const TouchEvent& event) {
    if (event.points.isEmpty()) return;
    qint64 ix = truncSaturated(event.points.first().x());
    qint64 iy = truncSaturated(event.points.first().y());
    // Measured from the previous down, before a new down replaces it. After a down at (400,300), a
    // move to (408,305) is reported at (400,300), while (411,300) goes through unchanged. A second
    // tap close to the first therefore lands on the same spot, and a slightly shaking finger stays
    // still.
    const bool near =
        std::llabs(ix - touchDownX) < kJitter && std::llabs(iy - touchDownY) < kJitter;
    if (event.action == TouchEvent::Down) {
        if (near) {
            ix = touchDownX;
            iy = touchDownY;
        }
        touchDownX = toInt(ix);
        touchDownY = toInt(iy);
    } else if (event.action == TouchEvent::Up || event.action == TouchEvent::Move) {
        if (near) {
            ix = touchDownX;
            iy = touchDownY;
        }
    }
    const int X = absoluteX(ix), Y = absoluteY(iy);
    // Without touch support the mouse stands in. The pointer moves before the button changes, so
    // that press and release happen at the finger's position.
    if (!input->touchAvailable()) {
        input->moveAbsolute(X, Y);
        if (event.action == TouchEvent::Down) input->button(MouseButton::Left, true);
        if (event.action == TouchEvent::Up) input->button(MouseButton::Left, false);
        return;
    }
    if (event.action == TouchEvent::Down) {
        input->touch(TouchPhase::Down, X, Y);
        input->touch(TouchPhase::Update, X, Y);
    } else if (event.action == TouchEvent::Up) {
        input->touch(TouchPhase::Up, X, Y);
    } else if (event.action == TouchEvent::Move) {
        input->touch(TouchPhase::Update, X, Y);
    }
}

void InputInjector::handleSlide(const TouchEvent& event, bool vertical) {
    if (event.points.isEmpty()) return;
    const int x = toInt(truncSaturated(event.points.first().x()));
    const int y = toInt(truncSaturated(event.points.first().y()));
    // Down and up reset the reference on both axes, which makes the difference below 0 and sends
    // no wheel step.
    if (event.action == TouchEvent::Down || event.action == TouchEvent::Up) {
        slideLastX = x;
        slideLastY = y;
    }
    const qint64 delta = vertical ? qint64(y) - slideLastY : qint64(x) - slideLastX;
    int step = 0;
    // One wheel step per event, whatever the distance; the sign is the opposite of the touchpad's.
    // A difference of 1 gives no step, but the reference still moves along.
    if (delta > 1) step = -120;
    if (delta < -1) step = 120;
    if (vertical)
        slideLastY = y;
    else
        slideLastX = x;
    if (step != 0) input->wheel(step);
}

void InputInjector::handleLongPress(const TouchEvent& event) {
    // In this mode the finger may still be down as a touch contact. It is lifted first and the
    // pointer brought to its place, so the right click lands there; otherwise the click happens
    // wherever the pointer is.
    if (input->touchAvailable() && inputMode == 1 && !event.points.isEmpty()) {
        const QPointF& p = event.points.first();
        const int X = absoluteX(truncSaturated(p.x())), Y = absoluteY(truncSaturated(p.y()));
        input->touch(TouchPhase::Up, X, Y);
        input->moveAbsolute(X, Y);
    }
    input->button(MouseButton::Right, true);
    input->button(MouseButton::Right, false);
}

void InputInjector::handleGyro(float x, float y, int button) {
    const int X = clampTo(truncSaturated(double(x) * desktop.right / kRefWidth), desktop.right);
    const int Y = clampTo(truncSaturated(double(y) * desktop.bottom / kRefHeight), desktop.bottom);
    input->moveAbsolute(X, Y);
    // Press and release come in separate messages, 0 and then 1, which allows dragging in between.
    // Other values only move the pointer.
    if (button == 0) input->button(MouseButton::Left, true);
    if (button == 1) input->button(MouseButton::Left, false);
}

void InputInjector::tapKey(Key key) {
    input->key(key, true);
    input->key(key, false);
}

void InputInjector::handleKeyEvent(int code) {
    if (code == 24 || code == 25) {
        // Relative to the current level: from 40 percent, code 24 asks for 50 and code 25 for 30.
        const int current = volume->percent();
        if (current < 0) return;  // no output device
        volume->setPercent(code == 24 ? current + 10 : current - 10);
        return;
    }
    if (code == 3) {
        // Show the desktop.
        input->key(Key::Super, true);
        // D goes down and up while Super is held; in another order the desktop would receive a
        // plain letter.
        input->key(Key::D, true);
        input->key(Key::D, false);
        input->key(Key::Super, false);
        return;
    }
    static const struct {
        int code;
        Key key;
    } table[] = {{21, Key::Left},  {22, Key::Right},       {19, Key::Up},       {20, Key::Down},
                 {82, Key::Super}, {164, Key::VolumeMute}, {92, Key::PageUp},   {93, Key::PageDown},
                 {66, Key::Enter}, {4, Key::Escape},       {67, Key::Backspace}};
    for (const auto& entry : table) {
        if (entry.code == code) {
            tapKey(entry.key);
            return;
        }
    }
    TAVORA_LOG("not found the keycode");
}

void InputInjector::handleContent(const QStringList& words) {
    const QString text = contentText(words);
    if (text.isEmpty()) return;
    typeText(text);
    textDone();
}

// For state "0" the field holds the whole text so far. After "hel", the field "hello" returns "lo"
// and sets `typed` to 5; "hell" then sets it to 4 and sends a Backspace. An equal length does
// nothing. State "1" forgets the length, so the next field starts afresh. Lengths are in UTF-16
// units.
QString InputInjector::contentText(const QStringList& words) {
    if (words.size() < 3) {
        if (words.size() == 2 && words.at(0) == QLatin1String("0")) typed = 0;
        return QString();
    }
    QString text = words.at(2);
    // Cut before the comparison below, so `typed` cannot pass the limit.
    if (text.size() > kContentLimit) {
        qsizetype keep = kContentLimit;
        if (text.at(keep - 1).isHighSurrogate()) --keep;  // never half a character
        TAVORA_LOG("CONTENT text of %lld characters cut to %lld; the rest is dropped",
                   (long long)text.size(), (long long)keep);
        text.truncate(keep);
    }
    if (words.at(0) == QLatin1String("0")) {
        if (text.size() > typed) {
            const QString fresh = text.mid(typed);
            typed = int(text.size());
            return fresh;
        }
        if (text.size() < typed) {
            typed = int(text.size());
            handleKeyEvent(67);
        }
    } else if (words.at(0) == QLatin1String("1")) {
        typed = 0;
    }
    return QString();
}

void InputInjector::typeText(const QString& text) {
    // X and uinput take whole characters, so surrogate pairs travel as one.
    std::u32string characters;
    for (char32_t cp : text.toUcs4())
        characters.push_back(cp);
    typeText(characters);
}

void InputInjector::typeText(const std::u32string& text) { input->typeText(text); }

void InputInjector::typeCharacter(char32_t codePoint) { input->typeCharacter(codePoint); }

// handleContent calls this itself; a caller that types the result of contentText character by
// character has to call it after the last one.
void InputInjector::textDone() { input->textDone(); }
