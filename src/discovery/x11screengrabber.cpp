// Qt first: the X11 headers define macros (Status, CursorShape) that clash with Qt's.
#include "discovery/screengrabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace {
class X11ScreenGrabber : public ScreenGrabber {
public:
    explicit X11ScreenGrabber(Display* d) : display(d) {
        int event = 0, error = 0;
        hasFixes = XFixesQueryExtension(display, &event, &error);
    }
    ~X11ScreenGrabber() override { XCloseDisplay(display); }

    QImage grabScreen() override {
        const Window root = DefaultRootWindow(display);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, root, &attributes)) return {};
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
                    line[x] = qRgb(int((p & image->red_mask) * 255 / image->red_mask),
                                   int((p & image->green_mask) * 255 / image->green_mask),
                                   int((p & image->blue_mask) * 255 / image->blue_mask));
                }
            }
        }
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
            for (int x = 0; x < cursor->width; ++x)
                line[x] = QRgb(cursor->pixels[y * cursor->width + x] & 0xffffffffu);
        }
        picture.image = image;
        picture.position = QPoint(cursor->x, cursor->y);
        XFree(cursor);
        return picture;
    }

private:
    Display* display;
    bool hasFixes = false;
};
}  // namespace

std::unique_ptr<ScreenGrabber> makeX11ScreenGrabber() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::make_unique<X11ScreenGrabber>(display);
}
