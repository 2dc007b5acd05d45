#pragma once
// The primary screen and the mouse cursor as pictures. Used from the capture
// worker's thread only; each grabber has its own display connection.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <functional>
#include <memory>

struct CursorPicture {
    QImage image;  // premultiplied ARGB, null when unknown
    QPoint position;
};

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // The whole desktop of the primary screen; null on failure. The picture may share
    // the grabber's memory: it is valid until the next grab or the grabber's end.
    virtual QImage grabScreen() = 0;
    virtual CursorPicture cursor() = 0;
    // Grabs and calls `use` with the picture while it may be read (it must not be kept);
    // false when there is none. Grabbers whose frames arrive on their own lend them here
    // instead of copying them.
    virtual bool withScreen(const std::function<void(const QImage&)>& use) {
        const QImage screen = grabScreen();
        if (screen.isNull()) return false;
        use(screen);
        return true;
    }
    // Nothing was drawn since the last grab: a picture now would be the same.
    virtual bool unchanged() { return false; }
    // The part of a grabbed picture that is sent, given the primary screen in desktop
    // coordinates (X grabs the whole desktop, which may hold several screens); an empty
    // rectangle sends the whole picture.
    virtual QRect sentArea(const QRect& primaryScreen) const { return primaryScreen; }
};

// The X11 grabber (XGetImage of the root window, cursor through XFixes); null when no
// display can be opened.
std::unique_ptr<ScreenGrabber> makeX11ScreenGrabber();

// The grabber of the desktop the session runs (X11, or the GNOME compositor's screen
// cast); null when it offers none we can use.
std::unique_ptr<ScreenGrabber> makeDesktopScreenGrabber();
