#pragma once
// A virtual single-contact touchscreen made with uinput; the display server maps its
// range onto the desktop, so contacts land where the pixel coordinates say.
#include <memory>

#include "platform/inputbackend.h"

struct libevdev;
struct libevdev_uinput;

namespace platform {

class UInputTouch {
public:
    // Null when /dev/uinput cannot be written or the device cannot be made.
    static std::unique_ptr<UInputTouch> create(int width, int height);
    ~UInputTouch();
    void inject(TouchPhase phase, int x, int y);

private:
    UInputTouch() = default;
    libevdev* device = nullptr;
    libevdev_uinput* uinput = nullptr;
    int trackingId = 0;
    bool contact = false;
};

}  // namespace platform
