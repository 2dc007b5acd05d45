/*
 * Turns input calls into notifications on the shared compositor session. Each call first passes
 * ready, which drops input while the session is not open. Text is split in two: characters with a
 * layout key are tapped, and runs of other printable ones go through the clipboard and Ctrl+V.
 * Touch keeps one contact, tracked in touching.
 */
#include "platform/linux/mutterinput.h"

#include <QDBusObjectPath>
#include <QThread>

#include "app/config.h"
#include "platform/linux/keysyms.h"
#include "platform/linux/muttersession.h"
#include "platform/linux/remotedesktop.h"

// Only the key symbol values; nothing of Xlib is used.
#include <X11/keysym.h>

namespace platform {
namespace {
using namespace remotedesktop;
// Lets the compositor take the new selection before the paste key asks for it.
constexpr unsigned long kSelectionSettleMs = 100;

// The key symbol of a character every layout the receiver meets types by its own keys;
// 0 for the rest.
unsigned layoutKeysym(char32_t cp) {
    // Keysyms of printable ASCII equal the character codes: 'A' is 0x41 in both.
    if (cp >= 0x20 && cp <= 0x7e) return unsigned(cp);
    if (cp == '\n' || cp == '\r') return XK_Return;
    if (cp == '\t') return XK_Tab;
    if (cp == 0x08) return XK_BackSpace;
    return 0;
}

bool printable(char32_t cp) {
    // Space is left out because layoutKeysym already handles it. Surrogates and control codes fail
    // here and typeText skips them: U+00E9 is pasted, U+0085 is not.
    return cp > 0x20 && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff) &&
           !(cp >= 0x7f && cp < 0xa0);
}
}  // namespace

MutterInput::MutterInput() : session(MutterSession::shared()) {
    // The session opens on its own thread; input waits for nothing meanwhile.
    TAVORA_LOG("input: GNOME remote-desktop session");
}

MutterSession* MutterInput::ready() {
    if (!session->isOpen()) {
        // Logs once per outage: the flag is cleared only when a call finds the session open again.
        if (!dropLogged)
            TAVORA_LOG("input: the desktop's remote-desktop session is not open; input dropped");
        dropLogged = true;
        return nullptr;
    }
    dropLogged = false;
    return session;
}

DesktopRect MutterInput::desktopRect() {
    // Asks the compositor nothing: the caller may be the GUI thread.
    if (!session->isOpen()) return {};
    const QRect r = session->area();
    // QRect's right and bottom are the last pixels inside, so a 1920 wide monitor at 0 has right
    // 1919, and the added 1 gives 1920.
    return {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

void MutterInput::moveRelative(int dx, int dy) {
    if (MutterSession* s = ready())
        s->notify("NotifyPointerMotionRelative", {double(dx), double(dy)});
}

void MutterInput::moveAbsolute(int x, int y) {
    MutterSession* s = ready();
    if (!s) return;
    const QPointF p = streamPoint(s->area(), x, y);
    s->notify("NotifyPointerMotionAbsolute", {s->streamPath(), p.x(), p.y()});
}

void MutterInput::button(MouseButton which, bool down) {
    if (MutterSession* s = ready())
        s->notify("NotifyPointerButton",
                  {which == MouseButton::Left ? kButtonLeft : kButtonRight, down});
}

void MutterInput::wheel(int delta) {
    MutterSession* s = ready();
    if (!s || delta == 0) return;
    s->notify("NotifyPointerAxisDiscrete", {kVerticalAxis, wheelSteps(delta)});
}

void MutterInput::key(Key which, bool down) {
    if (MutterSession* s = ready())
        s->notify("NotifyKeyboardKeysym", {uint(keysymOf(which)), down});
}

void MutterInput::tapKeysym(unsigned keysym) {
    MutterSession* s = ready();
    if (!s) return;
    s->notify("NotifyKeyboardKeysym", {keysym, true});
    s->notify("NotifyKeyboardKeysym", {keysym, false});
}

void MutterInput::typeCharacter(char32_t codePoint) { typeText(std::u32string(1, codePoint)); }

void MutterInput::typeText(const std::u32string& text) {
    std::u32string pending;
    for (char32_t c : text) {
        const unsigned keysym = layoutKeysym(c);
        if (keysym) {
            // Waiting characters must go out before the tap to keep the order: for "aéb", a is
            // tapped, é is pasted when b arrives, then b is tapped.
            paste(pending);
            pending.clear();
            tapKeysym(keysym);
        } else if (printable(c)) {
            pending.push_back(c);
        }
    }
    paste(pending);
}

void MutterInput::paste(const std::u32string& text) {
    if (text.empty()) return;
    MutterSession* s = ready();
    if (!s) return;
    const QString chunk = QString::fromUcs4(text.data(), qsizetype(text.size()));
    // Returning here matters: pressing Ctrl+V after a failed offer could paste whatever the
    // clipboard held before.
    if (!s->offerText(chunk)) {
        TAVORA_LOG("input: %lld characters the layout lacks could not be pasted",
                   static_cast<long long>(text.size()));
        return;
    }
    // Blocks the calling thread, once for each pasted run.
    QThread::msleep(kSelectionSettleMs);
    s->notify("NotifyKeyboardKeysym", {uint(XK_Control_L), true});
    tapKeysym(XK_v);
    s->notify("NotifyKeyboardKeysym", {uint(XK_Control_L), false});
}

void MutterInput::touch(TouchPhase phase, int x, int y) {
    MutterSession* s = ready();
    if (!s) return;
    const QPointF p = streamPoint(s->area(), x, y);
    const double sx = p.x(), sy = p.y();
    switch (phase) {
        case TouchPhase::Down:
            // All contacts use the same slot, so a second Down first lifts the one still held.
            if (touching) s->notify("NotifyTouchUp", {kTouchSlot});
            // Takes the call's result: after a failed Down, the following Update and Up send
            // nothing.
            touching = s->notify("NotifyTouchDown", {s->streamPath(), kTouchSlot, sx, sy});
            break;
        case TouchPhase::Update:
            if (touching) s->notify("NotifyTouchMotion", {s->streamPath(), kTouchSlot, sx, sy});
            break;
        case TouchPhase::Up:
            if (touching) s->notify("NotifyTouchUp", {kTouchSlot});
            // Cleared even if the lift failed, so the next Down starts a fresh contact.
            touching = false;
            break;
    }
}

}  // namespace platform
