#include "platform/linux/xtestinput.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/config.h"
#include "platform/linux/keysyms.h"
#include "platform/linux/uinputtouch.h"

// Xlib defines macros (Bool, Status) that break Qt headers; it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform {
namespace {
// Spare keys used at most: each batch of missing characters is one map change.
constexpr qsizetype kMaxSpareKeys = 32;
constexpr qint64 kNever = -(qint64(1) << 40);

qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    if (!display) return;
    textDone();
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(display);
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
    xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) TAVORA_LOG("input: no XKB keyboard map; characters the layout lacks are skipped");
    // Keycodes without any symbol can carry characters the layout lacks.
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (map && xkb) {
        for (int code = minCode; code <= maxCode && spares.size() < 2 * kMaxSpareKeys; ++code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                if (map[(code - minCode) * perCode + i] != NoSymbol) empty = false;
            // Two characters per key: the second is typed with Shift held.
            if (empty) {
                spares.append({unsigned(code), 0, NoSymbol, kNever});
                spares.append({unsigned(code), 1, NoSymbol, kNever});
            }
        }
    }
    if (map) XFree(map);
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

unsigned XTestInput::layoutKeycodeFor(unsigned long keysym, bool* shift) {
    *shift = false;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (!code || spareHolding(keysym) >= 0) return 0;
    for (const SpareSlot& spare : std::as_const(spares))
        if (spare.code == code) return 0;
    if (XkbKeycodeToKeysym(display, code, 0, 0) == keysym) return code;
    if (XkbKeycodeToKeysym(display, code, 0, 1) == keysym) {
        *shift = true;
        return code;
    }
    return 0;
}

int XTestInput::spareOnLevelTwo(unsigned code) const {
    for (int i = 0; i < spares.size(); ++i)
        if (spares.at(i).code == code && spares.at(i).level == 1) return i;
    return -1;
}

int XTestInput::spareHolding(unsigned long keysym) const {
    for (int i = 0; i < spares.size(); ++i)
        if (spares.at(i).symbol == keysym) return i;
    return -1;
}

unsigned XTestInput::keycodeFor(unsigned long keysym, bool* shift) {
    if (const unsigned code = layoutKeycodeFor(keysym, shift)) return code;
    int slot = spareHolding(keysym);
    if (slot < 0) {
        mapOnSpares({keysym});
        slot = spareHolding(keysym);
    }
    if (slot < 0) return 0;
    spares[slot].lastPressMs = nowMs();
    *shift = spares.at(slot).level == 1;
    return spares.at(slot).code;
}

void XTestInput::mapOnSpares(const QList<unsigned long>& symbols) {
    QList<bool> keep(spares.size(), false);
    QList<unsigned long> missing;
    for (unsigned long symbol : symbols) {
        const int slot = spareHolding(symbol);
        if (slot >= 0)
            keep[slot] = true;
        else if (!missing.contains(symbol))
            missing.append(symbol);
    }
    // The keys pressed longest ago are given new symbols first.
    QList<int> free;
    for (int i = 0; i < spares.size(); ++i)
        if (!keep.at(i)) free.append(i);
    std::stable_sort(free.begin(), free.end(), [this](int a, int b) {
        return spares.at(a).lastPressMs < spares.at(b).lastPressMs;
    });
    QList<int> changed;
    for (qsizetype i = 0; i < missing.size() && i < free.size(); ++i)
        changed.append(free.at(i));
    for (qsizetype i = 0; i < changed.size(); ++i)
        spares[changed.at(i)].symbol = missing.at(i);
    writeSpares(changed);
}

void XTestInput::writeSpares(const QList<int>& changed) {
    if (changed.isEmpty()) return;
    qint64 settled = kNever;
    unsigned low = ~0u, high = 0;
    for (int i : changed) {
        settled = std::max(settled, spares.at(i).lastPressMs + kSettleMs);
        low = std::min(low, spares.at(i).code);
        high = std::max(high, spares.at(i).code);
    }
    if (const qint64 wait = settled - nowMs(); wait > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    // One request, so one change notice for every client. The keys between the spare
    // ones go with it exactly as the server has them now (XKB sends each key's types
    // and symbols as they are; the core request would re-derive them).
    const int count = int(high - low + 1);
    if (!xkb || XkbGetUpdatedMap(display, XkbKeyTypesMask | XkbKeySymsMask, xkb) != Success) return;
    for (const SpareSlot& spare : std::as_const(spares)) {
        if (spare.code < low || spare.code > high || spare.level != 0) continue;
        const unsigned long first = spare.symbol;
        const int second = spareOnLevelTwo(spare.code);
        const unsigned long shifted = second >= 0 ? spares.at(second).symbol : NoSymbol;
        XkbSymMapPtr entry = &xkb->map->key_sym_map[spare.code];
        if (first == NoSymbol && shifted == NoSymbol) {
            XkbResizeKeySyms(xkb, int(spare.code), 0);
            entry->group_info = 0;
            entry->width = 0;
            continue;
        }
        KeySym* symbols = XkbResizeKeySyms(xkb, int(spare.code), 2);
        if (!symbols) continue;
        symbols[0] = first;
        symbols[1] = shifted;
        entry->kt_index[0] = XkbTwoLevelIndex;  // Shift alone selects the second
        entry->group_info = XkbSetNumGroups(0, 1);
        entry->width = 2;
    }
    XkbMapChangesRec change{};
    change.changed = XkbKeySymsMask;
    change.first_key_sym = KeyCode(low);
    change.num_key_syms = KeyCode(count);
    XkbChangeMap(display, xkb, &change);
    XSync(display, False);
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
    // A key borrowed on a spare's second level is pressed with Shift held.
    const KeyCode shiftCode = shift && down ? XKeysymToKeycode(display, XK_Shift_L) : 0;
    if (shiftCode) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    if (shiftCode) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    XSync(display, False);  // processed before we return: callers observe the effect
}

void XTestInput::typeCharacter(char32_t codePoint) { typeText(std::u32string(1, codePoint)); }

void XTestInput::typeText(const std::u32string& text) {
    if (!open()) return;
    for (size_t at = 0; at < text.size(); ++at) {
        const unsigned long keysym = keysymOfCharacter(text[at]);
        if (keysym == NoSymbol) continue;
        bool shift = false;
        if (!layoutKeycodeFor(keysym, &shift) && spareHolding(keysym) < 0) {
            // The characters the layout lacks from here on, as many as there are spare
            // keys, get their keys in one change of the map instead of one change each.
            QList<unsigned long> batch;
            for (size_t next = at; next < text.size() && batch.size() < spares.size(); ++next) {
                const unsigned long symbol = keysymOfCharacter(text[next]);
                bool shifted = false;
                if (symbol == NoSymbol || batch.contains(symbol) ||
                    layoutKeycodeFor(symbol, &shifted))
                    continue;
                batch.append(symbol);
            }
            mapOnSpares(batch);
        }
        const unsigned code = keycodeFor(keysym, &shift);
        if (!code) {
            TAVORA_LOG("input: no keycode for U+%04X", unsigned(text[at]));
            continue;
        }
        tap(code, shift);
    }
}

void XTestInput::textDone() {
    if (!display) return;
    // The spare keys go back to having no symbols, once their last presses have settled.
    QList<int> changed;
    for (int i = 0; i < spares.size(); ++i) {
        if (spares.at(i).symbol == NoSymbol) continue;
        spares[i].symbol = NoSymbol;
        changed.append(i);
    }
    writeSpares(changed);
}

bool XTestInput::touchAvailable() const { return touchDevice != nullptr; }

void XTestInput::touch(TouchPhase phase, int x, int y) {
    if (touchDevice) touchDevice->inject(phase, x, y);
}

}  // namespace platform
