#pragma once
// Pointer, wheel, keys and text through the X server's XTest extension, plus touch
// contacts through a uinput touchscreen when /dev/uinput is writable (decided once).
#include <QList>
#include <memory>
#include <string>

#include "platform/inputbackend.h"

typedef struct _XDisplay Display;
struct _XkbDesc;

namespace platform {

class UInputTouch;

class XTestInput : public IInputBackend {
public:
    XTestInput();
    ~XTestInput() override;

    DesktopRect desktopRect() override;
    void moveRelative(int dx, int dy) override;
    void moveAbsolute(int x, int y) override;
    void button(MouseButton button, bool down) override;
    void wheel(int delta) override;
    void key(Key key, bool down) override;
    void typeCharacter(char32_t codePoint) override;
    void typeText(const std::u32string& text) override;
    void textDone() override;
    bool touchAvailable() const override;

    // A spare key keeps its character at least this long after its last press before
    // it is given another: clients translate a key press with the map they fetch when
    // they handle the change notice, which may be a while after the press was sent.
    static constexpr int kSettleMs = 400;
    void touch(TouchPhase phase, int x, int y) override;

private:
    // A level of a keycode without symbols in the layout, borrowed for a character the
    // layout lacks.
    struct SpareSlot {
        unsigned code;
        int level;             // 0, or 1 with Shift
        unsigned long symbol;  // NoSymbol while unused
        qint64 lastPressMs;
    };

    bool open();
    // The layout's own key of a symbol (0 when it has none): spare keys do not count.
    unsigned layoutKeycodeFor(unsigned long keysym, bool* shift);
    // The layout's key, else a spare key holding the symbol, mapping it when needed.
    unsigned keycodeFor(unsigned long keysym, bool* shift);
    int spareHolding(unsigned long keysym) const;
    int spareOnLevelTwo(unsigned code) const;
    // Puts the symbols on spare keys (those already there stay), as many as there are
    // spare keys, in one change of the keyboard map.
    void mapOnSpares(const QList<unsigned long>& symbols);
    // Writes the spare keys' symbols with one request over the range of codes that
    // changed, once their last presses have settled.
    void writeSpares(const QList<int>& changed);
    void tap(unsigned keycode, bool shift);

    Display* display = nullptr;
    bool triedOpen = false;
    QList<SpareSlot> spares;  // ascending codes, both levels of each
    _XkbDesc* xkb = nullptr;  // the key types and symbols, refreshed per change
    std::unique_ptr<UInputTouch> touchDevice;
};

}  // namespace platform
