/*
 * Turns a key into its fixed English name through one switch; the results are string literals, so
 * callers never free them.
 */
#include "platform/inputbackend.h"

namespace platform {

const char* keyName(Key key) {
    switch (key) {
        case Key::Left:
            return "Left";
        case Key::Right:
            return "Right";
        case Key::Up:
            return "Up";
        case Key::Down:
            return "Down";
        case Key::Super:
            return "Super";
        case Key::VolumeMute:
            return "VolumeMute";
        case Key::PageUp:
            return "PageUp";
        case Key::PageDown:
            return "PageDown";
        case Key::Enter:
            return "Enter";
        case Key::Escape:
            return "Escape";
        case Key::Backspace:
            return "Backspace";
        case Key::D:
            return "D";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer, so
    // callers never get null.
    return "?";
}

}  // namespace platform
