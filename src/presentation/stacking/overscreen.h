#pragma once
// The PC's own small controls over the senders' full-screen window (the password panel,
// the annotation button). "Stay on top" alone does not do it: a window manager puts a
// focused screen-sized window in a layer above every "stay on top" one (openbox, mutter),
// and with no window manager nobody reads the hint at all. A control transient for the
// screen is stacked above it by any window manager, in its layer; where none runs, the
// order of the raises decides (the window manager raises the controls after the screen).
class QWidget;

namespace presentation {

// GUI thread: from now on `control` is made transient for `screen` each time it is shown
// (its native window may be made anew, for example when compositing changes). `screen`
// may go first; the control then stays as it is.
void keepOverScreen(QWidget* control, QWidget* screen);

}  // namespace presentation
