"""The PC's own controls stay above a full-screen share, with a window manager (openbox)
and without one (bare X, where nobody honours "stay on top" and the receiver must stack
its windows itself): the main window brought back by a second start or by a click on the
tray icon (a panel's StatusNotifier host on the session bus), the on-screen password
panel, the annotation board's button. Read from the stacking order and the pixels. The
same check runs on GNOME (tests/wayland/test_wayland_on_top.py)."""
import contextlib
import os
import re
import subprocess

import pytest
from PIL import ImageGrab

from stacking import above, stacking
from test_moderator import EVIDENCE, BrowserSender, ORANGE, near, start_receiver, wait_for
from tavora_rig import Receiver, program, scaled
from xrig import Xvfb, geometry, window_manager, xdo

SCREEN = (1920, 1080)
# Where the share is seen before a control comes up (on a 1920x1080 screen; scaled to
# others).
SHARE_POINTS = ((100, 1000), (960, 540))
# The shares stay on screen around the control (two letterboxed tiles side by side): a
# few of these lie outside it.
AROUND = ((480, 540), (1440, 540), (300, 700), (1600, 400), (1600, 700))


class SessionBus:
    """A session bus of its own."""

    def __enter__(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        self.address = self.bus.stdout.readline().strip()
        assert self.address, "no session bus"
        return self

    def __exit__(self, *exc):
        self.bus.terminate()
        self.bus.wait()


class TrayHost:
    """A desktop panel's StatusNotifier host on the session bus of `env`."""

    def __init__(self, env):
        self.env = env
        self.proc = subprocess.Popen([program("tray_host")], env=env, stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "watching"

    def item(self):
        """The first item that registered: (service, path)."""
        line = self.proc.stdout.readline().split()
        assert line and line[0] == "item", line
        return line[1], line[2]

    def activate(self, item):
        """A click on the item, as a panel passes it on."""
        called = subprocess.run(["gdbus", "call", "--session", "--dest", item[0], "--object-path", item[1],
                                 "--method", "org.kde.StatusNotifierItem.Activate", "1900", "10"],
                                env=self.env, capture_output=True, text=True, timeout=scaled(20))
        assert called.returncode == 0, called.stderr

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Desk:
    """Where the receiver runs: its X display, the environment it is started with (a
    session bus in it), the screen's size and a picture of what the screen shows; `admit`
    (the receiver's password) lets the picture's viewer in where the receiver serves it."""

    def __init__(self, name, display, env, size, grab, admit=None):
        self.name, self.display, self.env, self.size, self.grab = name, display, env, size, grab
        self.admit = admit or (lambda password: None)


@contextlib.contextmanager
def x_desk(wm):
    """Xvfb at 1920x1080 with a session bus, and openbox or no window manager."""
    with Xvfb("%dx%d" % SCREEN) as x, SessionBus() as bus, window_manager(wm, x.display):
        yield Desk(wm, x.display, {"DISPLAY": x.display, "DBUS_SESSION_BUS_ADDRESS": bus.address}, SCREEN,
                   lambda: ImageGrab.grab(xdisplay=x.display))


# control: (settings, the shares' password)
CONTROLS = {
    "second start": ("", ""),
    # With a panel's tray the second start still says the receiver runs, and the window
    # comes up all the same.
    "second start with a tray": ("", ""),
    "tray": ("", ""),
    "password panel": ("password=1234\n", "1234"),
    "annotation button": ("pen=true\n", ""),
}


# The main window with openbox has tests of its own that call this too (test_room.py,
# test_tray_above_share.py).
@pytest.mark.parametrize("wm, control", [(wm, c) for wm in ("openbox", "none") for c in CONTROLS
                                         if wm == "none" or c not in ("second start", "tray")])
def test_control_is_above_a_full_screen_share(wm, control):
    check_above_share(wm, control)


def check_above_share(wm, control):
    with x_desk(wm) as desk:
        above_share(desk, control)


def above_share(desk, control):
    """A full-screen share, then the control; it must come above the share, and stay
    there when a second share re-arranges the screen."""
    settings, password = CONTROLS[control]
    d = desk.display
    scale = desk.size[0] / SCREEN[0]

    def at(points):
        return [(int(x * scale), int(y * scale)) for x, y in points]

    def orange_at(shot, points):
        return all(near(shot.getpixel(p), ORANGE) for p in points)
    # The panel is there before the program, as on a desktop.
    tray = TrayHost(dict(os.environ, **desk.env)) if "tray" in control else None
    r = None
    shares = []
    try:
        # Pixels where the desktop would be must be the shares' or the control's.
        r = start_receiver("welcome_screen=false\nmulti_screen=true\n" + settings, env=desk.env)
        def ours():
            found = [int(w) for w in xdo("search", "--onlyvisible", "--pid", r.proc.pid, "", display=d).split()]
            order = stacking(d)
            return [w for w in found if w in order]

        def full_screen():
            return [w for w in ours() if geometry(w, d)[2:] == desk.size]

        def main_windows():
            # The largest of the others (the annotation button bears the same name).
            found = [w for w in ours() if w not in full_screen()
                     and xdo("getwindowname", w, display=d).strip() == "TavoraServer"]
            return sorted(found, key=lambda w: -geometry(w, d)[2] * geometry(w, d)[3])[:1]
        main = wait_for("the main window", main_windows)[0]
        if password:
            desk.admit(password)
        item = tray.item() if tray else None
        if item:
            assert "no system tray" not in r.log()

        shares.append(BrowserSender("Visitor laptop", password=password))
        wait_for("the share fills the screen", lambda: orange_at(desk.grab(), at(SHARE_POINTS)))
        senders = wait_for("the share's window stacked", full_screen)
        before = "before: stacking %s, main %s, senders %s" % (stacking(d), main, senders)
        print(before)

        if control.startswith("second start") or control == "tray":
            assert not above(d, main, senders), before
            if control == "tray":
                tray.activate(item)
            else:
                second = Receiver(home=r.home, env=desk.env, wait=False).start()
                if tray:
                    refusal = wait_for("the second start's refusal", lambda: [
                        w for w in xdo("search", "--all", "--onlyvisible", "--pid", second.proc.pid, "--name",
                                       "^TavoraServer$", display=d).split()])
                    r.wait_for_log("a second start asked to raise the window (declined)")
                    xdo("windowfocus", "--sync", refusal[0], "key", "Return", display=d)
                assert second.proc.wait(scaled(20)) == 255, second.log()

            def target():
                # Kept on top, the window may have been made anew: found again by its name.
                return [w for w in main_windows() if above(d, w, senders)]
        else:
            def target():
                return [w for w in ours() if w not in senders and w != main and above(d, w, senders)]

        def on_top(when):
            try:
                return wait_for("the %s above the share %s" % (control, when), target)[0]
            except AssertionError:
                shot = os.path.join(r.home, "on-top.png")
                desk.grab().save(shot)
                raise AssertionError("%s\n%s: stacking %s, ours %s, screenshot %s\n%s" % (
                    before, when, stacking(d), ours(), shot, r.log()[-2500:]))
        window = on_top("at first")
        print("after: stacking %s, %s %s" % (stacking(d), control, window))
        # A second share re-arranges the screen into a grid; the control stays above.
        shares.append(BrowserSender("Second laptop", password=password, source="127.0.0.2"))
        # Its first picture is painted after the GUI thread arranged and restacked.
        wait_for("the second share on screen", lambda: re.search(
            r"updateWindows count: 2(.|\n)*share 127\.0\.0\.2 \S+ \d+: picture on screen", r.log()))
        window = on_top("after a second share")
        print("with two shares: stacking %s, %s %s" % (stacking(d), control, window))

        gx, gy, gw, gh = geometry(window, d)
        wait_for("the %s painted above the shares" % control, lambda: not near(
            desk.grab().getpixel((gx + gw // 2, gy + gh // 2)), ORANGE))
        shot = desk.grab()
        around = [p for p in at(AROUND) if not (gx <= p[0] < gx + gw and gy <= p[1] < gy + gh)]
        assert len(around) >= 3 and orange_at(shot, around), "the shares left"
        if EVIDENCE and os.path.isdir(EVIDENCE):
            shot.save(os.path.join(EVIDENCE, "above-share-%s-%s.png" % (desk.name, control.replace(" ", "-"))))
    finally:
        for share in shares:
            share.close()
        if r:
            r.stop()
        if tray:
            tray.close()
