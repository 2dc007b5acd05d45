// The compositor watch follows the real selection owner on the X server: a second
// client claims _NET_WM_CM_S<screen> the way a compositing manager does, then quits.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <cstdlib>

#include "platform/compositor.h"
#include "shelltest.h"

namespace {
// Owns the selection for as long as it lives. The screen number from xcb_connect picks both the
// atom name, e.g. _NET_WM_CM_S0, and the root under which the owner window is made.
struct FakeCompositor {
    xcb_connection_t* c = nullptr;
    FakeCompositor() {
        int screen = 0;
        c = xcb_connect(nullptr, &screen);
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        auto* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.constData()), nullptr);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen; ++i)
            xcb_screen_next(&it);
        const xcb_window_t w = xcb_generate_id(c);
        // A selection needs a window as its owner; this one is never mapped, so nothing appears on
        // screen.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, it.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, w, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        // xcb buffers requests, so without this the claim might never reach the server.
        xcb_flush(c);
    }
    // Closing the connection makes the server destroy the window, which leaves the selection
    // without an owner.
    ~FakeCompositor() { xcb_disconnect(c); }
};
}  // namespace

TEST(CompositorWatch, FollowsTheSelectionOwner) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs X";
    auto* watch = platform::CompositorWatch::instance();
    ASSERT_FALSE(watch->active()) << "Xvfb runs no compositing manager";
    // Attached before the claim, so that exactly one change is counted for it and a second for the
    // release.
    QSignalSpy changes(watch, &platform::CompositorWatch::activeChanged);
    {
        FakeCompositor compositor;
        ASSERT_TRUE(waitFor([&] { return watch->active(); }));
        ASSERT_EQ(changes.size(), 1);
        EXPECT_TRUE(changes.at(0).at(0).toBool());
    }
    ASSERT_TRUE(waitFor([&] { return !watch->active(); }));
    ASSERT_EQ(changes.size(), 2);
    EXPECT_FALSE(changes.at(1).at(0).toBool());
}
