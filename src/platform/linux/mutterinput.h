#pragma once
// Pointer, wheel, keys, text and touch through the GNOME compositor's remote-desktop
// session. Coordinates are desktop pixels; the compositor takes absolute positions on
// the screen-cast stream of the monitor.
#include <string>

#include "platform/inputbackend.h"

namespace platform {

class MutterSession;

class MutterInput : public IInputBackend {
public:
    MutterInput();

    DesktopRect desktopRect() override;
    void moveRelative(int dx, int dy) override;
    void moveAbsolute(int x, int y) override;
    void button(MouseButton button, bool down) override;
    void wheel(int delta) override;
    void key(Key key, bool down) override;
    void typeCharacter(char32_t codePoint) override;
    void typeText(const std::u32string& text) override;
    bool touchAvailable() const override { return true; }
    void touch(TouchPhase phase, int x, int y) override;

private:
    MutterSession* ready();
    void tapKeysym(unsigned keysym);
    // Characters the layout may lack reach the focused window through the clipboard
    // and a paste key: the compositor drops key symbols it has no key for.
    void paste(const std::u32string& text);

    MutterSession* session;
    bool dropLogged = false;  // while the session is not open
    bool touching = false;
};

}  // namespace platform
