#include "platform/linux/xshmpresenter.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <QGuiApplication>
#include <QRegion>
#include <cstdlib>
#include <vector>

#include "app/config.h"

// After Qt: its macros (None, Bool, ...) clash with Qt's names.
#include <X11/Xlib.h>

namespace platform {

namespace {
constexpr int kSegments = 3;  // shown, being written, and one the server may still read
constexpr int kErrorsLogged = 5;

template <typename T>
struct Reply {
    T* p;
    explicit Reply(T* r) : p(r) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The visual's pixels must be QImage's RGB32 as they lie in memory: 32 bits, blue in
// the lowest byte, least significant byte first.
bool pixelsAreRgb32(xcb_connection_t* c, uint8_t depth, xcb_visualid_t visual) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool format = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
        if (it.data->depth == depth)
            format = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    if (!format) return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem > 0; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem > 0; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                           v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                           v.data->blue_mask == 0xff;
    return false;
}
}  // namespace

struct XShmPresenter::State {
    struct Segment {
        xcb_shm_seg_t id = 0;
        uchar* data = nullptr;
        size_t capacity = 0;
        int holders = 0;        // images of it alive
        uint64_t putIndex = 0;  // its last put, 0 for none
    };

    std::mutex mutex;
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    uint8_t depth = 24;
    Segment segments[kSegments];
    int shown = -1;
    QSize shownSize;
    QPoint shownAt;
    QRect lastPlace;
    QSize lastArea;
    uint64_t puts = 0;
    uint64_t drawn = 0;  // every put up to this one is drawn
    int errors = 0;
    bool broken = false;

    ~State() {
        for (Segment& s : segments)
            release(s);
        if (c) {
            if (gc) xcb_free_gc(c, gc);
            xcb_flush(c);
            xcb_disconnect(c);
        }
    }

    void release(Segment& s) {
        if (s.data) {
            xcb_shm_detach(c, s.id);
            munmap(s.data, s.capacity);
        }
        s = Segment();
    }

    bool allocate(Segment& s, size_t bytes) {
        release(s);
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t capacity = (bytes + page - 1) / page * page;
        const int fd = memfd_create("tavora-picture", MFD_CLOEXEC);
        if (fd < 0) return false;
        void* data = MAP_FAILED;
        if (ftruncate(fd, off_t(capacity)) == 0)
            data =
                mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            return false;
        }
        const xcb_shm_seg_t id = xcb_generate_id(c);
        // xcb owns the descriptor from here and closes it once sent.
        xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, id, fd, 1));
        if (error) {
            std::free(error);
            munmap(data, capacity);
            return false;
        }
        s.id = id;
        s.data = static_cast<uchar*>(data);
        s.capacity = capacity;
        return true;
    }

    // A round trip: the server handles requests in order, so once it answers, every
    // picture put before has been copied out of its segment.
    bool sync() {
        Reply<xcb_get_input_focus_reply_t> r(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!r) {
            broken = true;
            return false;
        }
        drawn = puts;
        drainErrors();
        return true;
    }

    // Only errors arrive on this connection (it selects no events); the round trips read
    // them in, so taking them from xcb's queue needs no system call.
    void drainErrors() {
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) {
            if (e->response_type == 0 && errors++ < kErrorsLogged) {
                const auto* err = reinterpret_cast<xcb_generic_error_t*>(e);
                TAVORA_LOG("picture output: X error %d (request %d.%d)", int(err->error_code),
                           int(err->major_code), int(err->minor_code));
            }
            std::free(e);
        }
    }

    // Puts segment `index` at `at` (black around it in `area` when its place changed)
    // and makes it the shown one.
    void put(int index, QSize size, QPoint at, QSize area) {
        const QRect place(at, size);
        if (place != lastPlace || area != lastArea) {
            std::vector<xcb_rectangle_t> bars;
            for (const QRect& r : QRegion(QRect(QPoint(0, 0), area)) - QRegion(place))
                bars.push_back(
                    {int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
            if (!bars.empty())
                xcb_poly_fill_rectangle(c, window, gc, uint32_t(bars.size()), bars.data());
            lastPlace = place;
            lastArea = area;
        }
        const auto w = uint16_t(size.width()), h = uint16_t(size.height());
        xcb_shm_put_image(c, window, gc, w, h, 0, 0, w, h, int16_t(at.x()), int16_t(at.y()), depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segments[index].id, 0);
        segments[index].putIndex = ++puts;
        shown = index;
        shownSize = size;
        shownAt = at;
        xcb_flush(c);
    }

    bool checkConnection() {
        if (!broken && xcb_connection_has_error(c)) {
            broken = true;
            TAVORA_LOG("picture output: the display connection failed");
        }
        return !broken;
    }
};

namespace {
struct Lease {
    std::shared_ptr<XShmPresenter::State> state;
    int index;
};

void giveBack(void* p) {
    auto* lease = static_cast<Lease*>(p);
    {
        std::lock_guard lock(lease->state->mutex);
        --lease->state->segments[lease->index].holders;
    }
    delete lease;
}

// Called with the state's lock held; the segment is already counted as held.
QImage imageOf(const std::shared_ptr<XShmPresenter::State>& state, int index, QSize size) {
    auto* lease = new Lease{state, index};
    QImage image(state->segments[index].data, size.width(), size.height(), size.width() * 4,
                 QImage::Format_RGB32, &giveBack, lease);
    if (image.isNull()) {
        --state->segments[index].holders;
        delete lease;
    }
    return image;
}
}  // namespace

std::unique_ptr<XShmPresenter> XShmPresenter::create(quintptr window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->display()) return nullptr;
    xcb_connection_t* c = xcb_connect(XDisplayString(x11->display()), nullptr);
    auto state = std::make_shared<State>();
    state->c = c;
    if (xcb_connection_has_error(c)) return nullptr;  // the state disconnects
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (!ext || !ext->present) return nullptr;
    Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    // Segments are passed as descriptors (1.2), so none outlives the process.
    if (!version || (version->major_version == 1 && version->minor_version < 2)) return nullptr;
    const auto w = xcb_window_t(window);
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    if (!geometry || !attributes || !pixelsAreRgb32(c, geometry->depth, attributes->visual))
        return nullptr;
    state->window = w;
    state->depth = geometry->depth;
    state->gc = xcb_generate_id(c);
    const uint32_t values[] = {0 /* foreground: black */, 0 /* no graphics exposures */};
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_create_gc_checked(c, state->gc, w, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES,
                                 values));
    if (error) {
        std::free(error);
        state->gc = 0;
        return nullptr;
    }
    return std::unique_ptr<XShmPresenter>(new XShmPresenter(std::move(state)));
}

XShmPresenter::~XShmPresenter() = default;

QImage XShmPresenter::picture(QSize size) {
    if (size.isEmpty()) return QImage();
    const size_t bytes = size_t(size.width()) * 4 * size_t(size.height());
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.checkConnection()) return QImage();
    // The free segment put longest ago, which the server most likely has drawn.
    int best = -1;
    for (int i = 0; i < kSegments; ++i) {
        const State::Segment& seg = s.segments[i];
        if (seg.holders == 0 && i != s.shown &&
            (best < 0 || seg.putIndex < s.segments[best].putIndex))
            best = i;
    }
    if (best < 0) return QImage();
    State::Segment& seg = s.segments[best];
    if (seg.putIndex > s.drawn && !s.sync()) return QImage();
    if (seg.capacity < bytes && !s.allocate(seg, bytes)) {
        TAVORA_LOG("picture output: no memory for a %dx%d picture", size.width(), size.height());
        return QImage();
    }
    ++seg.holders;
    return imageOf(state_, best, size);
}

bool XShmPresenter::present(const QImage& picture, QPoint at, QSize area) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.checkConnection()) return false;
    int index = -1;
    for (int i = 0; i < kSegments; ++i)
        if (s.segments[i].data && s.segments[i].data == picture.constBits()) index = i;
    Q_ASSERT(index >= 0);  // only pictures from picture() come here
    if (index < 0 || picture.bytesPerLine() != picture.width() * 4) return false;
    if (!s.window) return true;  // the toolkit is making the window again
    s.put(index, picture.size(), at, area);
    return s.checkConnection();
}

bool XShmPresenter::repaint(QSize area) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.checkConnection()) return false;
    if (!s.window) return true;  // the toolkit is making the window again
    s.lastPlace = QRect();       // the bars are painted again with the picture
    if (s.shown < 0) {
        const xcb_rectangle_t all{0, 0, uint16_t(area.width()), uint16_t(area.height())};
        xcb_poly_fill_rectangle(s.c, s.window, s.gc, 1, &all);
        s.lastArea = area;
        xcb_flush(s.c);
        return s.checkConnection();
    }
    s.put(s.shown, s.shownSize, s.shownAt, area);
    return s.checkConnection();
}

void XShmPresenter::clear() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.shown = -1;
    s.lastPlace = QRect();
    // Nothing to show: the segments no picture holds go back until a stream comes
    // again (the server handles the detach after any put still queued).
    for (State::Segment& segment : s.segments)
        if (segment.holders == 0) s.release(segment);
    if (s.c) xcb_flush(s.c);
}

void XShmPresenter::setWindow(quintptr window) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.window = xcb_window_t(window);
    s.lastPlace = QRect();
}

}  // namespace platform
