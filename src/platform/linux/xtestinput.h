#pragma once
// Pointer, wheel, keys and text through the X server's XTest extension, plus touch
// contacts through a uinput touchscreen when /dev/uinput is writable (decided once).
#include <QList>
#include <memory>

#include "platform/inputbackend.h"

typedef struct _XDisplay Display;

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
    bool touchAvailable() const override;
    void touch(TouchPhase phase, int x, int y) override;

private:
    bool open();
    unsigned keycodeFor(unsigned long keysym, bool* shift);
    unsigned spareKeycodeFor(unsigned long keysym);
    void tap(unsigned keycode, bool shift);

    Display* display = nullptr;
    bool triedOpen = false;
    QList<unsigned> spareKeycodes;  // keycodes without symbols, borrowed for missing characters
    QList<unsigned long> spareSymbols;
    int nextSpare = 0;
    std::unique_ptr<UInputTouch> touchDevice;
};

}  // namespace platform
