// Qt first: the X11 headers define macros (Status, CursorShape) that clash with Qt's.
#include "discovery/screengrabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {
// Xlib reports a failed shared-memory attach asynchronously, and its default handler
// would end the process; only our own display connection uses Xlib.
thread_local bool attachFailed = false;
// Installed only around the attach in prepareShared(). Xlib calls it on the thread that is in
// XSync(), so the thread-local flag is the one that thread reads afterwards.
int recordAttachFailure(Display*, XErrorEvent*) {
    attachFailed = true;
    return 0;
}

// Grabs the root window through a shared memory segment that is reused from one grab to the next,
// and falls back to XGetImage() when that is not possible. It owns the display connection and the
// segment; a non-null shared means that the segment is attached on both sides.
class X11ScreenGrabber : public ScreenGrabber {
public:
    explicit X11ScreenGrabber(Display* d) : display(d) {
        int event = 0, error = 0;
        hasFixes = XFixesQueryExtension(display, &event, &error);
    }
    ~X11ScreenGrabber() override {
        // Detaching needs the connection, so the segment goes before the display is closed.
        releaseShared();
        XCloseDisplay(display);
    }

    QImage grabScreen() override {
        // The window size is asked for on each grab, so prepareShared() notices a changed
        // resolution and builds a new segment.
        const Window root = DefaultRootWindow(display);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, root, &attributes)) return {};
        // Shared memory spares copying the whole screen through the X socket, and the
        // picture is handed out in place (valid until the next grab).
        if (XShmQueryExtension(display) && prepareShared(attributes) &&
            XShmGetImage(display, root, shared, 0, 0, AllPlanes) && shared->bits_per_pixel == 32)
            return QImage(reinterpret_cast<const uchar*>(shared->data), shared->width,
                          shared->height, shared->bytes_per_line, QImage::Format_RGB32);
        XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width),
                                  unsigned(attributes.height), AllPlanes, ZPixmap);
        if (!image) return {};
        QImage result;
        if (image->bits_per_pixel == 32) {
            // 24/32-bit TrueColor: the bytes already are Qt's RGB32 layout.
            result = QImage(reinterpret_cast<const uchar*>(image->data), image->width,
                            image->height, image->bytes_per_line, QImage::Format_RGB32)
                         .copy();
        } else {
            result = QImage(image->width, image->height, QImage::Format_RGB32);
            for (int y = 0; y < image->height; ++y) {
                auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
                for (int x = 0; x < image->width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    // Dividing by the mask scales a channel to 0..255 without shifting it down
                    // first. With a red mask of 0xf800, a masked value of 0xf800 gives 255 and
                    // 0x8000 gives 131.
                    line[x] = qRgb(int((p & image->red_mask) * 255 / image->red_mask),
                                   int((p & image->green_mask) * 255 / image->green_mask),
                                   int((p & image->blue_mask) * 255 / image->blue_mask));
                }
            }
        }
        // This frees the pixels as well, which is why the 32-bit branch above takes a copy()
        // instead of only wrapping them.
        XDestroyImage(image);
        return result;
    }

    CursorPicture cursor() override {
        CursorPicture picture;
        if (!hasFixes) return picture;
        XFixesCursorImage* cursor = XFixesGetCursorImage(display);
        if (!cursor) return picture;
        QImage image(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < cursor->height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // XFixes stores each pixel in an unsigned long, which has 64 bits on 64-bit Linux, so
            // the rows cannot be copied as a block; the ARGB value is in the low 32 bits.
            for (int x = 0; x < cursor->width; ++x)
                line[x] = QRgb(cursor->pixels[y * cursor->width + x] & 0xffffffffu);
        }
        picture.image = image;
        picture.position = QPoint(cursor->x, cursor->y);
        XFree(cursor);
        return picture;
    }

private:
    // Returns true when shared fits the current screen size and is attached, building it anew if
    // needed. On false, grabScreen() takes the XGetImage() path.
    bool prepareShared(const XWindowAttributes& attributes) {
        if (shared && shared->width == attributes.width && shared->height == attributes.height)
            return true;
        releaseShared();
        // One failure is final for this grabber, so later grabs do not repeat the attempt. The
        // returns of the form !(sharedFailed = true) below set this flag and yield false.
        if (sharedFailed) return false;
        shared = XShmCreateImage(display, attributes.visual, unsigned(attributes.depth), ZPixmap,
                                 nullptr, &segment, unsigned(attributes.width),
                                 unsigned(attributes.height));
        if (!shared) return !(sharedFailed = true);
        // XShmCreateImage() allocates no pixels, so the segment is sized from the image: 1920 x
        // 1080 with 7680 bytes per line needs 8294400 bytes. The casts make the product a size_t.
        segment.shmid = shmget(IPC_PRIVATE, size_t(shared->bytes_per_line) * size_t(shared->height),
                               IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            XDestroyImage(shared);
            shared = nullptr;
            return !(sharedFailed = true);
        }
        segment.shmaddr = shared->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        // Marked for removal at once: the segment goes away with the last detach, even
        // when the process dies.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        attachFailed = false;
        auto* previous = XSetErrorHandler(recordAttachFailure);
        // shmat() reports failure as -1, not null, and then the server is not asked to attach.
        const bool attached =
            segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment);
        // Waits until the server has handled the attach, so that an error arrives while our
        // handler is still installed.
        XSync(display, False);
        XSetErrorHandler(previous);
        if (!attached || attachFailed) {
            if (attached) XShmDetach(display, &segment);
            if (segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
            // The memory is already unmapped here, so the image must not keep pointing to it.
            shared->data = nullptr;
            XDestroyImage(shared);
            shared = nullptr;
            return !(sharedFailed = true);
        }
        return true;
    }

    // Does nothing when no segment is held. Pictures that grabScreen() handed out from shared
    // memory must no longer be read after this.
    void releaseShared() {
        if (!shared) return;
        XShmDetach(display, &segment);
        shmdt(segment.shmaddr);
        shared->data = nullptr;
        XDestroyImage(shared);
        shared = nullptr;
    }

    Display* display;
    bool hasFixes = false;
    XImage* shared = nullptr;
    XShmSegmentInfo segment{};
    bool sharedFailed = false;
};
}  // namespace

std::unique_ptr<ScreenGrabber> makeX11ScreenGrabber() {
    // A null name makes Xlib use the DISPLAY variable. The grabber takes over the connection and
    // closes it in its destructor.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::make_unique<X11ScreenGrabber>(display);
}
