#pragma once
// Pointer, wheel, keys, text and touch through the desktop portal's remote-desktop
// session, once the operator allowed it. Coordinates are desktop pixels; the portal
// takes absolute positions on the session's screen-cast stream. Until the session is
// open, input is dropped (and that logged once); it never asks for consent itself.
#include <string>

#include "platform/inputbackend.h"

namespace platform {

class PortalSession;

class PortalInput : public IInputBackend {
public:
    PortalInput();

    DesktopRect desktopRect() override;
    void moveRelative(int dx, int dy) override;
    void moveAbsolute(int x, int y) override;
    void button(MouseButton button, bool down) override;
    void wheel(int delta) override;
    void key(Key key, bool down) override;
    void typeCharacter(char32_t codePoint) override;
    bool touchAvailable() const override { return true; }
    void touch(TouchPhase phase, int x, int y) override;

private:
    PortalSession* ready();
    bool keysym(unsigned keysym, bool down);

    bool dropLogged = false;  // while the session is not open
    bool touching = false;
};

}  // namespace platform
