#include "app/qpaplatform.h"

#include <cstring>

namespace tavora {
namespace {
bool set(const char* value) { return value && *value; }
}  // namespace

const char* preferredQpaPlatform(const char* qpaPlatform, const char* sessionType,
                                 const char* waylandDisplay, const char* display) {
    if (set(qpaPlatform)) return nullptr;
    const bool wayland =
        (sessionType && std::strcmp(sessionType, "wayland") == 0) || set(waylandDisplay);
    return wayland && set(display) ? "xcb" : nullptr;
}

}  // namespace tavora
