/*
 * Turns input calls into the portal's Notify methods on the session that PortalDesktop keeps for
 * input. Actions fetch that session through ready, which returns null while it is not open, and
 * absolute positions pass through streamPoint together with the session's area. The sends block
 * until the portal replies or the call times out. touch remembers whether a contact is down, so
 * moves and releases are sent just for a contact the portal accepted.
 */
#include "platform/linux/portalinput.h"

#include "app/config.h"
#include "platform/linux/keysyms.h"
#include "platform/linux/portaldesktop.h"
#include "platform/linux/portalsession.h"
#include "platform/linux/remotedesktop.h"

// Only the key symbol values; nothing of Xlib is used.
#include <X11/keysym.h>

namespace platform {
namespace {
using namespace remotedesktop;
constexpr uint kReleased = 0, kPressed = 1;
// X keysyms of characters outside Latin-1 are the code point with this bit.
constexpr unsigned kUnicodeKeysym = 0x01000000;

// 'A' gives 0x41, and U+20AC gives 0x010020AC. The result is 0 for other control characters,
// surrogates and values above 0x10ffff, and typeCharacter then sends nothing.
unsigned characterKeysym(char32_t cp) {
    if (cp == '\n' || cp == '\r') return XK_Return;
    if (cp == '\t') return XK_Tab;
    if (cp == 0x08) return XK_BackSpace;
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return cp <= 0xff ? unsigned(cp) : kUnicodeKeysym | unsigned(cp);
}
}  // namespace

PortalInput::PortalInput() { TAVORA_LOG("input: desktop portal remote-desktop session"); }

PortalSession* PortalInput::ready() {
    PortalSession* session = PortalDesktop::shared()->input();
    // Looked up anew for each action, since the session may appear or end between two of them.
    if (!session || !session->isOpen()) {
        if (!dropLogged)
            TAVORA_LOG(
                "input: no remote-desktop session of the desktop portal is open; input "
                "dropped");
        dropLogged = true;
        return nullptr;
    }
    // Rearms the message, so the next time the session is lost is logged again.
    dropLogged = false;
    return session;
}

DesktopRect PortalInput::desktopRect() {
    // Asks the portal nothing: the caller may be the GUI thread.
    PortalSession* session = PortalDesktop::shared()->input();
    if (!session || !session->isOpen()) return {};
    const QRect r = session->area();
    // QRect's right and bottom are inclusive, so one is added: left 0 and width 1920 give right()
    // 1919 and an edge of 1920.
    return {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

void PortalInput::moveRelative(int dx, int dy) {
    if (PortalSession* s = ready()) s->notify("NotifyPointerMotion", {double(dx), double(dy)});
}

void PortalInput::moveAbsolute(int x, int y) {
    PortalSession* s = ready();
    if (!s) return;
    const QPointF p = streamPoint(s->area(), x, y);
    s->notify("NotifyPointerMotionAbsolute", {s->nodeId(), p.x(), p.y()});
}

void PortalInput::button(MouseButton which, bool down) {
    if (PortalSession* s = ready())
        s->notify("NotifyPointerButton", {which == MouseButton::Left ? kButtonLeft : kButtonRight,
                                          down ? kPressed : kReleased});
}

void PortalInput::wheel(int delta) {
    PortalSession* s = ready();
    if (!s || delta == 0) return;
    s->notify("NotifyPointerAxisDiscrete", {kVerticalAxis, wheelSteps(delta)});
}

bool PortalInput::keysym(unsigned symbol, bool down) {
    PortalSession* s = ready();
    return s && s->notify("NotifyKeyboardKeysym", {int(symbol), down ? kPressed : kReleased});
}

void PortalInput::key(Key which, bool down) {
    // A key without a symbol yields 0 and is ignored.
    if (const unsigned long symbol = keysymOf(which)) keysym(unsigned(symbol), down);
}

void PortalInput::typeCharacter(char32_t codePoint) {
    // The portal offers no clipboard here: a character the active layout lacks may be
    // dropped by the compositor.
    const unsigned symbol = characterKeysym(codePoint);
    if (!symbol) return;
    // The release is sent just when the press was accepted.
    if (keysym(symbol, true)) keysym(symbol, false);
}

void PortalInput::touch(TouchPhase phase, int x, int y) {
    PortalSession* s = ready();
    if (!s) return;
    const QPointF p = streamPoint(s->area(), x, y);
    const double sx = p.x(), sy = p.y();
    switch (phase) {
        case TouchPhase::Down:
            // One slot serves all contacts, so a contact still down is lifted before a new one
            // starts.
            if (touching) s->notify("NotifyTouchUp", {kTouchSlot});
            // If the portal rejects the contact this stays false, and the updates and the release
            // that follow send nothing.
            touching = s->notify("NotifyTouchDown", {s->nodeId(), kTouchSlot, sx, sy});
            break;
        case TouchPhase::Update:
            if (touching) s->notify("NotifyTouchMotion", {s->nodeId(), kTouchSlot, sx, sy});
            break;
        case TouchPhase::Up:
            if (touching) s->notify("NotifyTouchUp", {kTouchSlot});
            touching = false;
            break;
    }
}

}  // namespace platform
