// The XTest backend on the test X server: a window of our own watches what arrives.
#include <gtest/gtest.h>

#include <QList>
#include <QPoint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/xtestinput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {
using platform::Key;
using platform::MouseButton;

class XTestInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        root = DefaultRootWindow(display);
        window = XCreateSimpleWindow(display, root, 0, 0, 800, 600, 0, 0, 0);
        XSelectInput(display, window,
                     KeyPressMask | ButtonPressMask | ButtonReleaseMask | ExposureMask |
                         StructureNotifyMask);
        XMapRaised(display, window);
        XEvent event;
        do
            XNextEvent(display, &event);
        while (event.type != MapNotify);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        input.moveAbsolute(400, 300);  // over our window
        drain();
    }
    void TearDown() override {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    void drain() {
        XSync(display, False);
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
        }
    }
    // Events of the given types that reach the window within a short time.
    QList<XEvent> collect(int type, int count) {
        QList<XEvent> events;
        for (int tries = 0; tries < 200 && events.size() < count; ++tries) {
            XSync(display, False);
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
                if (e.type == type) events.append(e);
            }
            if (events.size() < count) usleep(5000);
        }
        return events;
    }
    QPoint pointer() {
        Window r, c;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, root, &r, &c, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    Display* display = nullptr;
    Window root = 0, window = 0;
    platform::XTestInput input;
};

TEST_F(XTestInputTest, PointerMovesAbsoluteAndRelative) {
    input.moveAbsolute(123, 234);
    XSync(display, False);
    EXPECT_EQ(pointer(), QPoint(123, 234));
    input.moveRelative(7, -4);
    XSync(display, False);
    EXPECT_EQ(pointer(), QPoint(130, 230));
    const platform::DesktopRect rect = input.desktopRect();
    EXPECT_EQ(rect.right, DisplayWidth(display, DefaultScreen(display)));
    EXPECT_EQ(rect.bottom, DisplayHeight(display, DefaultScreen(display)));
}

TEST_F(XTestInputTest, ButtonsAndWheelSteps) {
    input.button(MouseButton::Left, true);
    input.button(MouseButton::Left, false);
    input.button(MouseButton::Right, true);
    input.button(MouseButton::Right, false);
    input.wheel(240);
    input.wheel(-120);
    QList<XEvent> presses = collect(ButtonPress, 5);
    QList<unsigned> buttons;
    for (const XEvent& e : presses)
        buttons.append(e.xbutton.button);
    EXPECT_EQ(buttons, (QList<unsigned>{1, 3, 4, 4, 5}));
}

TEST_F(XTestInputTest, KeysAndTextArriveAsTheirKeysyms) {
    input.key(Key::Enter, true);
    input.key(Key::Enter, false);
    input.key(Key::Backspace, true);
    input.key(Key::Backspace, false);
    // lower case, shifted, a Latin-1 letter and characters no US layout has
    const char32_t text[] = {U'h', U'H', U'!', U'\u00e9', U'\u20ac', U'\u4f1a'};
    for (char32_t c : text)
        input.typeCharacter(c);
    QList<XEvent> presses = collect(KeyPress, 8);
    QList<KeySym> symbols;
    for (XEvent& e : presses) {
        char buffer[16];
        KeySym keysym = NoSymbol;
        XLookupString(&e.xkey, buffer, sizeof buffer, &keysym, nullptr);
        symbols.append(keysym);
    }
    // Shift presses are key presses too; keep the rest.
    symbols.removeAll(XK_Shift_L);
    EXPECT_EQ(symbols, (QList<KeySym>{XK_Return, XK_BackSpace, XK_h, XK_H, XK_exclam, XK_eacute,
                                      0x10020ac, 0x1004f1a}));
}

// Characters the layout lacks are typed through spare keys mapped several at a time: the
// map changes once per batch, not once per character, and is as before at the end.
TEST_F(XTestInputTest, MissingCharactersShareMapChangesAndTheMapIsGivenBack) {
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    auto keymap = [&] {
        KeySym* map =
            XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
        QList<KeySym> all(map, map + (maxCode - minCode + 1) * perCode);
        XFree(map);
        return all;
    };
    const QList<KeySym> before = keymap();
    std::u32string text;
    QList<KeySym> expected;
    for (int i = 0; i < 60; ++i) {
        // distinct CJK characters, with a layout letter and a repeat now and then
        const char32_t c = i % 7 == 3 ? U'q' : (i % 11 == 5 ? U'\u4e00' : char32_t(0x4e00 + i));
        text.push_back(c);
        expected.append(c == U'q' ? KeySym(XK_q) : KeySym(0x1000000 | c));
    }
    std::thread typist([&] {
        input.typeText(text);
        input.textDone();
    });
    // Read at once as they come, as a client with the focus does.
    QList<KeySym> symbols;
    int mapChanges = 0;
    for (int tries = 0; tries < 2000 && symbols.size() < expected.size(); ++tries) {
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == MappingNotify) {
                if (e.xmapping.request == MappingKeyboard) ++mapChanges;
                XRefreshKeyboardMapping(&e.xmapping);
            }
            if (e.type != KeyPress) continue;
            char buffer[16];
            KeySym keysym = NoSymbol;
            XLookupString(&e.xkey, buffer, sizeof buffer, &keysym, nullptr);
            if (keysym != XK_Shift_L) symbols.append(keysym);
        }
        usleep(2000);
    }
    typist.join();
    EXPECT_EQ(symbols, expected);
    // 56 characters the layout lacks (49 distinct): a handful of changes, not 49.
    EXPECT_GE(mapChanges, 1);
    EXPECT_LE(mapChanges, 12) << "one map change per character?";
    EXPECT_EQ(keymap(), before);
}
}  // namespace
