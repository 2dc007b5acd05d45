#pragma once
// The system input a sender may drive: pointer, wheel, a few keys, text and one touch
// contact. Coordinates are desktop pixels. Callers serialise access (one input lock).
#include <QString>
#include <string>

namespace platform {

struct DesktopRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

enum class MouseButton { Left, Right };

// The keys the control protocol can press.
enum class Key {
    Left,
    Right,
    Up,
    Down,
    Super,
    VolumeMute,
    PageUp,
    PageDown,
    Enter,
    Escape,
    Backspace,
    D
};

enum class TouchPhase { Down, Update, Up };

class IInputBackend {
public:
    virtual ~IInputBackend() = default;
    virtual DesktopRect desktopRect() = 0;
    virtual void moveRelative(int dx, int dy) = 0;
    virtual void moveAbsolute(int x, int y) = 0;
    virtual void button(MouseButton button, bool down) = 0;
    // Vertical wheel in steps of 120; positive scrolls away from the user.
    virtual void wheel(int delta) = 0;
    virtual void key(Key key, bool down) = 0;
    // One character, pressed and released, whatever the keyboard layout offers.
    virtual void typeCharacter(char32_t codePoint) = 0;
    // Characters in order, as typeCharacter would type them one by one; a backend may
    // prepare the keys of several at once.
    virtual void typeText(const std::u32string& text) {
        for (char32_t c : text)
            typeCharacter(c);
    }
    // A text is complete: what the backend borrowed to type it may be given back.
    virtual void textDone() {}
    // Whether real touch contacts can be injected (decided once when the backend is made).
    virtual bool touchAvailable() const = 0;
    virtual void touch(TouchPhase phase, int x, int y) = 0;
};

// The master volume of the default output device in percent; -1 when there is none.
class ISystemVolume {
public:
    virtual ~ISystemVolume() = default;
    virtual int percent() = 0;
    // Clamped to 0..100; does nothing without an output device.
    virtual void setPercent(int percent) = 0;
    // Whether the output is muted: 1 or 0, -1 when unknown.
    virtual int muted() { return -1; }
    // False when there is no output device or it could not be changed.
    virtual bool setMuted(bool) { return false; }
};

const char* keyName(Key key);

}  // namespace platform
