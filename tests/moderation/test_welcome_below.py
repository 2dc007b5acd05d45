"""The welcome view, on by default, on a screen of its own with a tray panel, with openbox
and without a window manager: the main window and the panel stay above it at start,
after a share came and went and (the main window) when opened again from the tray; a dialog of the main window keeps the keyboard while the view
goes and comes back (the text typed lands in the dialog and renames the room); the share
is above the view from its first picture. Read from the stacking order, the focus, the
screen's pixels and the room's name the receiver answers."""
import os
import subprocess

import pytest
from PIL import ImageGrab

from test_moderator import BrowserSender, ORANGE, near, start_receiver, wait_for
from stacking import stacking
from test_room import WELCOME_FACE, welcome_windows
from tavora_rig import connect, recv_until_quiet
from xrig import Xvfb, geometry, tray_panel, window_manager, xdo

OUT = os.environ.get("TAVORA_MODERATOR_SHOTS")
CORNER = (20, 1060)  # clear of the main window wherever it is placed


def edit_button(shot, box, home):
    """The centre of the room name's Edit button: on the row OCR reads "Name:" on, at the
    window's right edge (so that a row added to the window does not move the click)."""
    x, y, w, h = box
    path = os.path.join(home, "main.png")
    shot.crop((x, y, x + w, y + h)).resize((w * 2, h * 2)).save(path)
    tsv = subprocess.run(["tesseract", path, "-", "--psm", "11", "tsv"], capture_output=True, text=True).stdout
    words = [line.split("\t") for line in tsv.splitlines()[1:]]
    rows = [int(wd[7]) + int(wd[9]) // 2 for wd in words if len(wd) == 12 and wd[11].strip() == "Name:"]
    return rows and (x + int(w * 0.92), y + rows[0] // 2)


def room_name():
    s = connect(8121)
    try:
        s.sendall(b"getServerName")
        return recv_until_quiet(s).decode()
    finally:
        s.close()


@pytest.mark.parametrize("wm", ["openbox", None], ids=["openbox", "no-window-manager"])
def test_the_pcs_controls_stay_above_the_welcome_view_and_keep_the_keyboard(wm):
    with Xvfb("1920x1080") as x, tray_panel(x.display), window_manager(wm, x.display):
        r = start_receiver("name=Room 101\n", env={"DISPLAY": x.display}, default_welcome=True)
        share = None
        try:
            def shot():
                return ImageGrab.grab(xdisplay=x.display)

            def focused():
                text = xdo("getwindowfocus", display=x.display).strip()
                return int(text) if text.isdigit() else None

            def ours():
                return [int(w) for w in xdo("search", "--all", "--onlyvisible", "--pid", r.proc.pid, "",
                                            display=x.display).split()]

            def main_window():
                found = [int(w) for w in xdo("search", "--all", "--onlyvisible", "--pid", r.proc.pid, "--name",
                                             "^TavoraServer$", display=x.display).split()]
                return [w for w in found if geometry(w, x.display)[2] < 1920]

            panel = [int(w) for w in xdo("search", "--classname", "^panel$", display=x.display).split()]

            def main_above_welcome(main):
                # The main window's own light face at its centre, the view's around it.
                gx, gy, gw, gh = geometry(main, x.display)
                s = shot()
                face = s.getpixel((gx + gw // 2, gy + gh // 2))
                if near(face, WELCOME_FACE, 8) or not near(s.getpixel(CORNER), WELCOME_FACE, 8):
                    return False
                stack = stacking(x.display)
                views = [int(w) for w in welcome_windows(r, display=x.display)]
                return views and all(w in stack and v in stack and stack.index(v) < stack.index(w)
                                     for v in views for w in [main] + panel)

            assert panel, xdo("search", "--class", "trayer", display=x.display)
            main = wait_for("the main window", main_window)[0]
            welcome = int(wait_for("the welcome view", lambda: welcome_windows(r, display=x.display))[0])
            wait_for("the main window above the welcome view at start", lambda: main_above_welcome(main))
            assert focused() != welcome
            if OUT and os.path.isdir(OUT):
                shot().save(os.path.join(OUT, "welcome-below-main-window-%s.png" % (wm or "no-wm")))

            # A dialog of the main window: the room name's Edit.
            before = set(ours())
            button = wait_for("the name's Edit button", lambda: edit_button(shot(), geometry(main, x.display), r.home))
            xdo("mousemove", *button, "click", 1, display=x.display)
            dialog = wait_for("the name dialog", lambda: [w for w in ours() if w not in before])
            # A share comes and goes meanwhile: above the view from its first picture.
            share = BrowserSender("Visitor laptop")

            def share_shown():
                s = shot()
                return all(near(s.getpixel(p), ORANGE) for p in [(100, 150), (1800, 600), CORNER])
            wait_for("the share over the whole screen", share_shown)
            assert not welcome_windows(r, display=x.display), r.log()[-2000:]
            share.close()
            share = None
            wait_for("the welcome view back", lambda: welcome_windows(r, display=x.display) and near(shot().getpixel(CORNER), WELCOME_FACE, 8))
            wait_for("the main window above the welcome view again", lambda: main_above_welcome(main))
            # The keyboard is still the dialog's: what is typed now renames the room.
            xdo("key", "ctrl+a", display=x.display)
            xdo("type", "Hall 7", display=x.display)
            xdo("key", "Return", display=x.display)
            try:
                wait_for("the room renamed from the dialog", lambda: room_name() == "Hall 7")
            except AssertionError:
                shot().save(os.path.join(r.home, "typed.png"))
                raise AssertionError("name %r, focus %s, dialog %s, welcome %s (screen in %s)" % (
                    room_name(), xdo("getwindowfocus", display=x.display).strip(), dialog, welcome, r.home))

            # Opened again from the tray: a click on the icon hides the window, the next one
            # brings it back, above the view.
            icon = wait_for("the tray icon", lambda: [w for w in ours() if geometry(w, x.display)[2] <= 64])[0]
            xdo("mousemove", "--window", icon, 4, 4, "click", 1, display=x.display)
            wait_for("the main window hidden", lambda: main not in ours())
            xdo("mousemove", "--window", icon, 4, 4, "click", 1, display=x.display)
            main = wait_for("the main window back", main_window)[0]
            wait_for("the main window above the welcome view when opened again", lambda: main_above_welcome(main))
            assert focused() != welcome
        finally:
            if share:
                share.close()
            r.stop()
