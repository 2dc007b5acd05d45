/*
 * Creates a virtual touchscreen through libevdev and turns touch phases into its kernel events.
 * The factory describes the device and registers it; inject() then writes one event group per
 * phase, remembering between calls whether a contact is down. Positions must lie in the range
 * given at creation, as they are passed on unchanged.
 */
#include "platform/linux/uinputtouch.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include "app/config.h"

namespace platform {

std::unique_ptr<UInputTouch> UInputTouch::create(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    if (access("/dev/uinput", W_OK) != 0) return nullptr;
    std::unique_ptr<UInputTouch> touch(new UInputTouch);
    touch->device = libevdev_new();
    libevdev_set_name(touch->device, "TavoraServer touchscreen");
    libevdev_enable_property(touch->device, INPUT_PROP_DIRECT);
    libevdev_enable_event_type(touch->device, EV_KEY);
    libevdev_enable_event_code(touch->device, EV_KEY, BTN_TOUCH, nullptr);
    libevdev_enable_event_type(touch->device, EV_ABS);
    // The second and third fields are the minimum and maximum, both inclusive: a width of 1920
    // gives 0 to 1919.
    input_absinfo x{0, 0, width - 1, 0, 0, 0};
    input_absinfo y{0, 0, height - 1, 0, 0, 0};
    // A slot range of 0 to 0 announces a single contact.
    input_absinfo slot{0, 0, 0, 0, 0, 0};
    input_absinfo id{0, 0, 65535, 0, 0, 0};
    libevdev_enable_event_code(touch->device, EV_ABS, ABS_X, &x);
    libevdev_enable_event_code(touch->device, EV_ABS, ABS_Y, &y);
    libevdev_enable_event_code(touch->device, EV_ABS, ABS_MT_SLOT, &slot);
    libevdev_enable_event_code(touch->device, EV_ABS, ABS_MT_TRACKING_ID, &id);
    libevdev_enable_event_code(touch->device, EV_ABS, ABS_MT_POSITION_X, &x);
    libevdev_enable_event_code(touch->device, EV_ABS, ABS_MT_POSITION_Y, &y);
    int rc = libevdev_uinput_create_from_device(touch->device, LIBEVDEV_UINPUT_OPEN_MANAGED,
                                                &touch->uinput);
    if (rc != 0) {
        TAVORA_LOG("touch input: cannot create the uinput device (%d)", rc);
        // The destructor frees the description here, with uinput still null.
        return nullptr;
    }
    return touch;
}

UInputTouch::~UInputTouch() {
    if (uinput) libevdev_uinput_destroy(uinput);
    if (device) libevdev_free(device);
}

void UInputTouch::inject(TouchPhase phase, int x, int y) {
    auto write = [this](unsigned type, unsigned code, int value) {
        libevdev_uinput_write_event(uinput, type, code, value);
    };
    write(EV_ABS, ABS_MT_SLOT, 0);
    switch (phase) {
        case TouchPhase::Down:
            // Each contact gets a new id that wraps from 65535 to 0, staying in the declared range
            // and clear of -1, which means lifted.
            trackingId = (trackingId + 1) & 0xffff;
            contact = true;
            write(EV_ABS, ABS_MT_TRACKING_ID, trackingId);
            write(EV_ABS, ABS_MT_POSITION_X, x);
            write(EV_ABS, ABS_MT_POSITION_Y, y);
            // The touch key and plain axes repeat the contact for readers that don't follow the
            // multitouch events.
            write(EV_KEY, BTN_TOUCH, 1);
            write(EV_ABS, ABS_X, x);
            write(EV_ABS, ABS_Y, y);
            break;
        case TouchPhase::Update:
            // A move without a contact is dropped, since there is no tracking id it could belong
            // to.
            if (!contact) return;
            write(EV_ABS, ABS_MT_POSITION_X, x);
            write(EV_ABS, ABS_MT_POSITION_Y, y);
            write(EV_ABS, ABS_X, x);
            write(EV_ABS, ABS_Y, y);
            break;
        case TouchPhase::Up:
            if (!contact) return;
            contact = false;
            write(EV_ABS, ABS_MT_TRACKING_ID, -1);
            write(EV_KEY, BTN_TOUCH, 0);
            break;
    }
    // The report ends the group, so readers take the events above as one change.
    write(EV_SYN, SYN_REPORT, 0);
}

}  // namespace platform
