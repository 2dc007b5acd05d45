#pragma once
// Puts pictures straight into a native window from the thread that made them: the
// picture is written once, into memory the display server reads, with no copy into the
// toolkit's backing store and no work on the GUI thread per picture. Any thread; the
// calls are serialised inside.
#include <QImage>
#include <QPoint>
#include <QSize>
#include <memory>

namespace platform {

class IPicturePresenter {
public:
    virtual ~IPicturePresenter() = default;
    // A 32-bit RGB picture of `size` to write into, the caller's alone while any copy
    // of it lives. Null when no memory can be had for it just now.
    virtual QImage picture(QSize size) = 0;
    // Puts `picture` (from picture()) at `at` in the window and makes it the shown one;
    // the rest of `area` is painted black when the picture's place changed. False when
    // the display is gone: the caller then paints through the toolkit.
    virtual bool present(const QImage& picture, QPoint at, QSize area) = 0;
    // Paints the window again: the shown picture and black around it (all black with
    // none). For exposures; everything the window shows goes over one connection, so
    // nothing painted earlier can land on top of a newer picture.
    virtual bool repaint(QSize area) = 0;
    // Forgets the shown picture (the next repaint is all black) and gives back the
    // memory no picture holds.
    virtual void clear() = 0;
    // The window the pictures go to (it changes when the toolkit recreates it).
    virtual void setWindow(quintptr window) = 0;
};

// For a native window of the application's display. Null when the display cannot take
// pictures this way (not X, no shared memory extension, pixels not 32-bit RGB). GUI
// thread.
std::unique_ptr<IPicturePresenter> makePicturePresenter(quintptr window);

}  // namespace platform
