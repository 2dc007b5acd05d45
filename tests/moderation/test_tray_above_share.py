"""With a window manager (openbox) and a desktop panel's tray on the session bus (the
StatusNotifier host tray_host), the main window opened by clicking the tray icon during a
full-screen share comes above the share: read from the window manager's stacking order and
from the screen's pixels. The panel itself is under the share, as openbox stacks a focused
screen-sized window above docks; the click is the one a panel sends (Activate)."""
from test_controls_on_top import check_above_share


def test_main_window_from_the_tray_comes_above_a_full_screen_share_with_openbox():
    check_above_share("openbox", "tray")
