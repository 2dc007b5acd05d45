#include "platform/linux/xtestinput.h"

#include "app/config.h"
#include "platform/linux/uinputtouch.h"

// Xlib defines macros (Bool, Status) that break Qt headers; it comes last.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform {
namespace {
unsigned long keysymOf(Key key) {
    switch (key) {
        case Key::Left:
            return XK_Left;
        case Key::Right:
            return XK_Right;
        case Key::Up:
            return XK_Up;
        case Key::Down:
            return XK_Down;
        case Key::Super:
            return XK_Super_L;
        case Key::VolumeMute:
            return XF86XK_AudioMute;
        case Key::PageUp:
            return XK_Prior;
        case Key::PageDown:
            return XK_Next;
        case Key::Enter:
            return XK_Return;
        case Key::Escape:
            return XK_Escape;
        case Key::Backspace:
            return XK_BackSpace;
        case Key::D:
            return XK_d;
    }
    return NoSymbol;
}

unsigned long keysymOfCharacter(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
    if (cp == '\n' || cp == '\r') return XK_Return;
    if (cp == '\t') return XK_Tab;
    if (cp == 0x08) return XK_BackSpace;
    if (cp < 0x20 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return NoSymbol;
    return 0x01000000UL | cp;
}
}  // namespace

XTestInput::XTestInput() {
    DesktopRect rect = desktopRect();
    touchDevice = UInputTouch::create(rect.right - rect.left, rect.bottom - rect.top);
    if (touchDevice)
        TAVORA_LOG("touch input: uinput touchscreen");
    else
        TAVORA_LOG("touch input: /dev/uinput not writable, touches become pointer events");
}

XTestInput::~XTestInput() {
    if (display) XCloseDisplay(display);
}

bool XTestInput::open() {
    if (display) return true;
    if (triedOpen) return false;
    triedOpen = true;
    display = XOpenDisplay(nullptr);
    if (!display) {
        TAVORA_LOG("input: cannot open the X display");
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        TAVORA_LOG("input: the X server has no XTest extension");
        XCloseDisplay(display);
        display = nullptr;
        return false;
    }
    // Keycodes without any symbol can carry characters the layout lacks.
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (map) {
        for (int code = maxCode; code >= minCode && spareKeycodes.size() < 8; --code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                if (map[(code - minCode) * perCode + i] != NoSymbol) empty = false;
            if (empty) {
                spareKeycodes.append(unsigned(code));
                spareSymbols.append(NoSymbol);
            }
        }
        XFree(map);
    }
    return true;
}

DesktopRect XTestInput::desktopRect() {
    if (!open()) return {};
    int screen = DefaultScreen(display);
    return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

void XTestInput::moveRelative(int dx, int dy) {
    if (!open()) return;
    XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
    XSync(display, False);  // processed before we return: callers observe the effect
}

void XTestInput::moveAbsolute(int x, int y) {
    if (!open()) return;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);  // processed before we return: callers observe the effect
}

void XTestInput::button(MouseButton b, bool down) {
    if (!open()) return;
    XTestFakeButtonEvent(display, b == MouseButton::Left ? 1 : 3, down ? True : False, CurrentTime);
    XSync(display, False);  // processed before we return: callers observe the effect
}

void XTestInput::wheel(int delta) {
    if (!open()) return;
    // X reports wheel notches as presses of buttons 4 (away) and 5 (towards).
    unsigned buttonNumber = delta > 0 ? 4 : 5;
    int steps = (delta > 0 ? delta : -delta) / 120;
    for (int i = 0; i < steps; ++i) {
        XTestFakeButtonEvent(display, buttonNumber, True, CurrentTime);
        XTestFakeButtonEvent(display, buttonNumber, False, CurrentTime);
    }
    XSync(display, False);  // processed before we return: callers observe the effect
}

unsigned XTestInput::keycodeFor(unsigned long keysym, bool* shift) {
    *shift = false;
    KeyCode code = XKeysymToKeycode(display, keysym);
    if (code) {
        if (XkbKeycodeToKeysym(display, code, 0, 0) == keysym) return code;
        if (XkbKeycodeToKeysym(display, code, 0, 1) == keysym) {
            *shift = true;
            return code;
        }
    }
    return spareKeycodeFor(keysym);
}

unsigned XTestInput::spareKeycodeFor(unsigned long keysym) {
    for (int i = 0; i < spareKeycodes.size(); ++i)
        if (spareSymbols.at(i) == keysym) return spareKeycodes.at(i);
    if (spareKeycodes.isEmpty()) return 0;
    // Rotate through the spare codes so that a client still reading an earlier
    // press does not see its key remapped underneath it.
    int slot = nextSpare;
    nextSpare = (nextSpare + 1) % int(spareKeycodes.size());
    KeySym symbols[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, int(spareKeycodes.at(slot)), 2, symbols, 1);
    XSync(display, False);
    spareSymbols[slot] = keysym;
    return spareKeycodes.at(slot);
}

void XTestInput::tap(unsigned keycode, bool shift) {
    KeyCode shiftCode = shift ? XKeysymToKeycode(display, XK_Shift_L) : 0;
    if (shiftCode) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    if (shiftCode) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    XSync(display, False);  // processed before we return: callers observe the effect
}

void XTestInput::key(Key k, bool down) {
    if (!open()) return;
    bool shift = false;
    unsigned code = keycodeFor(keysymOf(k), &shift);
    if (!code) {
        TAVORA_LOG("input: no keycode for %s", keyName(k));
        return;
    }
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);  // processed before we return: callers observe the effect
}

void XTestInput::typeCharacter(char32_t codePoint) {
    if (!open()) return;
    unsigned long keysym = keysymOfCharacter(codePoint);
    if (keysym == NoSymbol) return;
    bool shift = false;
    unsigned code = keycodeFor(keysym, &shift);
    if (!code) {
        TAVORA_LOG("input: no keycode for U+%04X", unsigned(codePoint));
        return;
    }
    tap(code, shift);
}

bool XTestInput::touchAvailable() const { return touchDevice != nullptr; }

void XTestInput::touch(TouchPhase phase, int x, int y) {
    if (touchDevice) touchDevice->inject(phase, x, y);
}

}  // namespace platform
