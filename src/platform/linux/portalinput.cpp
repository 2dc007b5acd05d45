#include "platform/linux/portalinput.h"

#include "app/config.h"
#include "platform/linux/keysyms.h"
#include "platform/linux/portaldesktop.h"
#include "platform/linux/portalsession.h"

// Only the key symbol values; nothing of Xlib is used.
#include <X11/keysym.h>

namespace platform {
namespace {
// evdev button codes
constexpr int kButtonLeft = 0x110;
constexpr int kButtonRight = 0x111;
constexpr uint kReleased = 0, kPressed = 1;
constexpr uint kVerticalAxis = 0;
constexpr uint kTouchSlot = 0;
// X keysyms of characters outside Latin-1 are the code point with this bit.
constexpr unsigned kUnicodeKeysym = 0x01000000;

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
    if (!session || !session->isOpen()) {
        if (!dropLogged)
            TAVORA_LOG(
                "input: no remote-desktop session of the desktop portal is open; input "
                "dropped");
        dropLogged = true;
        return nullptr;
    }
    dropLogged = false;
    return session;
}

DesktopRect PortalInput::desktopRect() {
    // Asks the portal nothing: the caller may be the GUI thread.
    PortalSession* session = PortalDesktop::shared()->input();
    if (!session || !session->isOpen()) return {};
    const QRect r = session->area();
    return {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

void PortalInput::toStream(PortalSession* session, int x, int y, double* sx, double* sy) {
    const QRect r = session->area();
    *sx = qBound(0, x - r.left(), qMax(0, r.width() - 1));
    *sy = qBound(0, y - r.top(), qMax(0, r.height() - 1));
}

void PortalInput::moveRelative(int dx, int dy) {
    if (PortalSession* s = ready()) s->notify("NotifyPointerMotion", {double(dx), double(dy)});
}

void PortalInput::moveAbsolute(int x, int y) {
    PortalSession* s = ready();
    if (!s) return;
    double sx = 0, sy = 0;
    toStream(s, x, y, &sx, &sy);
    s->notify("NotifyPointerMotionAbsolute", {s->nodeId(), sx, sy});
}

void PortalInput::button(MouseButton which, bool down) {
    if (PortalSession* s = ready())
        s->notify("NotifyPointerButton", {which == MouseButton::Left ? kButtonLeft : kButtonRight,
                                          down ? kPressed : kReleased});
}

void PortalInput::wheel(int delta) {
    PortalSession* s = ready();
    if (!s || delta == 0) return;
    // Positive deltas scroll away from the user, which is a negative step here.
    int steps = -delta / 120;
    if (steps == 0) steps = delta > 0 ? -1 : 1;
    s->notify("NotifyPointerAxisDiscrete", {kVerticalAxis, steps});
}

bool PortalInput::keysym(unsigned symbol, bool down) {
    PortalSession* s = ready();
    return s && s->notify("NotifyKeyboardKeysym", {int(symbol), down ? kPressed : kReleased});
}

void PortalInput::key(Key which, bool down) {
    if (const unsigned long symbol = keysymOf(which)) keysym(unsigned(symbol), down);
}

void PortalInput::typeCharacter(char32_t codePoint) {
    // The portal offers no clipboard here: a character the active layout lacks may be
    // dropped by the compositor.
    const unsigned symbol = characterKeysym(codePoint);
    if (!symbol) return;
    if (keysym(symbol, true)) keysym(symbol, false);
}

void PortalInput::touch(TouchPhase phase, int x, int y) {
    PortalSession* s = ready();
    if (!s) return;
    double sx = 0, sy = 0;
    toStream(s, x, y, &sx, &sy);
    switch (phase) {
        case TouchPhase::Down:
            if (touching) s->notify("NotifyTouchUp", {kTouchSlot});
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
