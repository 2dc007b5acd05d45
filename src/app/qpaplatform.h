#pragma once
// Which windowing platform the receiver asks Qt for. Its windows must stack (the senders'
// screen above ordinary windows, the PC's controls above that screen), sit at chosen
// places and be raised from a second start; Wayland's window protocol lets a client do
// none of that. On a Wayland desktop that also runs Xwayland the receiver's windows go
// there; whoever starts it may still say otherwise with QT_QPA_PLATFORM.

namespace tavora {

// The platform name to set, or nullptr to leave Qt's own choice: "xcb" when
// QT_QPA_PLATFORM is unset or empty, the session is Wayland (XDG_SESSION_TYPE "wayland"
// or WAYLAND_DISPLAY set) and an X display (DISPLAY) is there.
const char* preferredQpaPlatform(const char* qpaPlatform, const char* sessionType,
                                 const char* waylandDisplay, const char* display);

}  // namespace tavora
