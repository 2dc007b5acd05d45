#pragma once
// One line at the bottom of the main window saying what the desktop does not let the
// receiver do (screen view, remote control) and why; hidden while everything works.
class QMainWindow;

namespace shell {
void attachDesktopNotice(QMainWindow* window);
}  // namespace shell
