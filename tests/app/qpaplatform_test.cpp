#include "app/qpaplatform.h"

#include <gtest/gtest.h>

namespace {
struct Case {
    const char* qpa;
    const char* session;
    const char* wayland;
    const char* display;
    const char* want;  // nullptr: Qt's own choice
};

TEST(QpaPlatform, XwaylandOnAWaylandDesktopUnlessTheUserChose) {
    const Case cases[] = {
        {nullptr, "wayland", "wayland-0", ":0", "xcb"},       // GNOME, KDE, sway with Xwayland
        {"", "wayland", "wayland-0", ":0", "xcb"},            // empty is unset
        {nullptr, nullptr, "wayland-0", ":0", "xcb"},         // no session type, a compositor
        {nullptr, "wayland", nullptr, ":1", "xcb"},           // session type alone
        {nullptr, "wayland", "wayland-0", nullptr, nullptr},  // no Xwayland: Wayland it is
        {nullptr, "wayland", "wayland-0", "", nullptr},
        {"wayland", "wayland", "wayland-0", ":0", nullptr},  // the user's choice stands
        {"xcb", "x11", nullptr, ":0", nullptr},
        {nullptr, "x11", nullptr, ":0", nullptr},  // X already
        {nullptr, nullptr, nullptr, ":0", nullptr},
        {nullptr, "tty", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const char* got = tavora::preferredQpaPlatform(c.qpa, c.session, c.wayland, c.display);
        SCOPED_TRACE(testing::Message()
                     << (c.qpa ? c.qpa : "-") << " " << (c.session ? c.session : "-") << " "
                     << (c.wayland ? c.wayland : "-") << " " << (c.display ? c.display : "-"));
        if (c.want) {
            ASSERT_NE(got, nullptr) << "wanted " << c.want;
            EXPECT_STREQ(got, c.want);
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
}
}  // namespace
