#pragma once
// The primary screen and the mouse cursor as pictures. Used from the capture
// worker's thread only; each grabber has its own display connection.
#include <QImage>
#include <QPoint>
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
};

// The X11 grabber (XGetImage of the root window, cursor through XFixes); null when no
// display can be opened.
std::unique_ptr<ScreenGrabber> makeX11ScreenGrabber();

// The grabber of the desktop the session runs (X11, or the GNOME compositor's screen
// cast); null when it offers none we can use.
std::unique_ptr<ScreenGrabber> makeDesktopScreenGrabber();
