/*
 * Tells whether a compositing manager runs on the X11 screen by asking who owns its selection, and
 * signals when the answer changes. The constructor interns the selection's atom, then sets up one
 * trigger: XFixes events through the filter, or a two-second timer. Either trigger ends in
 * recheck, which asks the server afresh instead of trusting the event. Without an X11 connection
 * no filter exists and recheck returns at once.
 */
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>

#include "app/config.h"
#include "platform/compositor.h"

namespace platform {

// Follows ownership changes of the compositing-manager selection through XFixes
// events on the display connection Qt already reads; without XFixes it polls.
class CompositorWatch::EventFilter : public QAbstractNativeEventFilter {
public:
    explicit EventFilter(CompositorWatch* owner) : watch(owner) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (xfixesEventBase < 0 || eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The mask removes the bit that marks events sent by another client. The server assigns
        // extension event numbers at run time, so the type is compared with the base it reported.
        if ((event->response_type & 0x7f) != xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY)
            return false;
        auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection == selection) watch->recheck();
        return false;  // Qt watches the same selection for its own bookkeeping
    }

    CompositorWatch* watch;
    xcb_connection_t* connection = nullptr;
    xcb_atom_t selection = XCB_ATOM_NONE;
    int xfixesEventBase = -1;
};

namespace {
xcb_window_t rootOfScreen(xcb_connection_t* c, int screen) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i)
        if (i == screen) return it.data->root;
    return XCB_WINDOW_NONE;
}
}  // namespace

CompositorWatch* CompositorWatch::instance() {
    // Function-local static: created once, thread-safe, never destroyed before exit.
    static CompositorWatch* watch = new CompositorWatch();
    return watch;
}

CompositorWatch::CompositorWatch(QObject* parent) : QObject(parent) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        TAVORA_LOG("compositor: not an X11 display, translucency assumed");
        return;
    }
    filter = new EventFilter(this);
    filter->connection = x11->connection();
    xcb_connection_t* c = filter->connection;

    int screen = 0;
    char* host = nullptr;
    int display = 0;
    // A null name makes xcb read DISPLAY: ":0.1" gives screen 1 and the atom _NET_WM_CM_S1. On
    // failure the function returns 0, and screen 0 is used.
    if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
    std::free(host);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // The 0 creates the atom if it does not exist yet, so a manager that starts later can still be
    // noticed.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.constData()), nullptr);
    if (atom) filter->selection = atom->atom;
    std::free(atom);

    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    const xcb_window_t root = rootOfScreen(c, screen);
    if (ext && ext->present && root != XCB_WINDOW_NONE) {
        // XFixes expects a client to negotiate the version before its other requests; the reply
        // itself is not needed.
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        xcb_xfixes_select_selection_input(
            c, root, filter->selection,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(c);
        filter->xfixesEventBase = ext->first_event;
        qGuiApp->installNativeEventFilter(filter);
    } else {
        TAVORA_LOG("compositor: no XFixes, polling the selection owner");
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, &CompositorWatch::recheck);
        poll->start(2000);
    }
    // Starting from false makes recheck treat a running manager as a change and log it; if the
    // value is still false afterwards, the line below reports that there is none.
    isActive = false;
    recheck();
    if (!isActive)
        TAVORA_LOG("compositor: none on screen %d, translucent windows drawn opaque", screen);
}

CompositorWatch::~CompositorWatch() {
    // Qt must drop its pointer before the filter is deleted. The application object may already be
    // gone by then, hence the second test.
    if (filter && qGuiApp) qGuiApp->removeNativeEventFilter(filter);
    delete filter;
}

void CompositorWatch::recheck() {
    if (!filter || filter->selection == XCB_ATOM_NONE) return;
    xcb_connection_t* c = filter->connection;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, filter->selection), nullptr);
    // A failed request has a null reply and counts as no owner.
    const bool now = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    if (now == isActive) return;
    isActive = now;
    TAVORA_LOG("compositor: %s", now ? "running" : "gone");
    emit activeChanged(now);
}

}  // namespace platform
