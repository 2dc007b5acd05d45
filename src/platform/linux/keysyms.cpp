/*
 * Translates keys to X keysyms through one switch, with 0 left for values outside the enumerators.
 */
#include "platform/linux/keysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace platform {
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
            // Prior and Next are the X names of Page Up and Page Down.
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
            // The lowercase symbol is the unshifted one, so a shortcut with D does not imply
            // Shift.
            return XK_d;
    }
    return 0;  // NoSymbol
}
}  // namespace platform
