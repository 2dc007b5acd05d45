"""The PC's own controls stay above a full-screen share, with a window manager (openbox)
and without one (bare X, where nobody honours "stay on top" and the receiver must stack
its windows itself): the main window brought back by a second start or by a click on the
tray icon (a panel's StatusNotifier host on the session bus), the on-screen password
panel, the annotation board's button. Read from the stacking order and the pixels."""
import contextlib
import os
import re
import subprocess

import pytest
from PIL import ImageGrab

from stacking import above, stacking
from test_moderator import EVIDENCE, BrowserSender, ORANGE, near, start_receiver, wait_for
from tavora_rig import Receiver, program, scaled
from xrig import Xvfb, xdo

SCREEN = (1920, 1080)
# Where the share is seen before a control comes up.
SHARE_POINTS = ((100, 1000), (960, 540))
# The shares stay on screen around the control (two letterboxed tiles side by side): a
# few of these lie outside it.
AROUND = ((480, 540), (1440, 540), (300, 700), (1600, 400), (1600, 700))


def geometry(window, display):
    g = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", window, display=display).split())
    return tuple(int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


class SessionBus:
    """A session bus of its own, with a panel's tray host on it when asked."""

    def __init__(self, tray):
        self.tray = tray
        self.host = None

    def __enter__(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        self.address = self.bus.stdout.readline().strip()
        assert self.address, "no session bus"
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        if self.tray:
            self.host = subprocess.Popen([program("tray_host")], env=self.env, stdout=subprocess.PIPE, text=True)
            assert self.host.stdout.readline().strip() == "watching"
        return self

    def item(self):
        """The first item that registered: (service, path)."""
        line = self.host.stdout.readline().split()
        assert line and line[0] == "item", line
        return line[1], line[2]

    def activate(self, item):
        """A click on the item, as a panel passes it on."""
        called = subprocess.run(["gdbus", "call", "--session", "--dest", item[0], "--object-path", item[1],
                                 "--method", "org.kde.StatusNotifierItem.Activate", "1900", "10"],
                                env=self.env, capture_output=True, text=True, timeout=scaled(20))
        assert called.returncode == 0, called.stderr

    def __exit__(self, *exc):
        for p in (self.host, self.bus):
            if p:
                p.terminate()
                p.wait()


@contextlib.contextmanager
def window_manager(name, display):
    if name == "none":
        yield
        return
    wm = subprocess.Popen([name, "--sm-disable"], env=dict(os.environ, DISPLAY=display),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("%s manages the screen" % name, lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True,
            env=dict(os.environ, DISPLAY=display)).stdout)
        yield
    finally:
        wm.terminate()
        wm.wait()


# control: (settings, the shares' password)
CONTROLS = {
    "second start": ("", ""),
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
    """A full-screen share, then the control; it must come above the share, and stay
    there when a second share re-arranges the screen."""
    settings, password = CONTROLS[control]
    with Xvfb("%dx%d" % SCREEN) as x, SessionBus(tray=control == "tray") as bus, window_manager(wm, x.display):
        d = x.display
        env = {"DISPLAY": d, "DBUS_SESSION_BUS_ADDRESS": bus.address}
        # Pixels where the desktop would be must be the shares' or the control's.
        r = start_receiver("welcome_screen=false\nmulti_screen=true\n" + settings, env=env)
        shares = []
        try:
            def ours():
                found = [int(w) for w in xdo("search", "--onlyvisible", "--pid", r.proc.pid, "", display=d).split()]
                order = stacking(d)
                return [w for w in found if w in order]

            def full_screen():
                return [w for w in ours() if geometry(w, d)[2:] == SCREEN]

            def main_windows():
                # The largest of the others (the annotation button bears the same name).
                found = [w for w in ours() if w not in full_screen()
                         and xdo("getwindowname", w, display=d).strip() == "TavoraServer"]
                return sorted(found, key=lambda w: -geometry(w, d)[2] * geometry(w, d)[3])[:1]
            main = wait_for("the main window", main_windows)[0]
            item = bus.item() if control == "tray" else None
            if item:
                assert "no system tray" not in r.log()

            shares.append(BrowserSender("Visitor laptop", password=password))

            def covered():
                shot = ImageGrab.grab(xdisplay=d)
                return all(near(shot.getpixel(p), ORANGE) for p in SHARE_POINTS)
            wait_for("the share fills the screen", covered)
            senders = wait_for("the share's window stacked", full_screen)
            before = "before: stacking %s, main %s, senders %s" % (stacking(d), main, senders)
            print(before)

            if control in ("second start", "tray"):
                assert not above(d, main, senders), before
                if control == "tray":
                    bus.activate(item)
                else:
                    second = Receiver(home=r.home, env=env, wait=False).start()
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
                    ImageGrab.grab(xdisplay=d).save(shot)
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
                ImageGrab.grab(xdisplay=d).getpixel((gx + gw // 2, gy + gh // 2)), ORANGE))
            shot = ImageGrab.grab(xdisplay=d)
            around = [p for p in AROUND if not (gx <= p[0] < gx + gw and gy <= p[1] < gy + gh)]
            assert len(around) >= 3 and all(near(shot.getpixel(p), ORANGE) for p in around), "the shares left"
            if EVIDENCE and os.path.isdir(EVIDENCE):
                shot.save(os.path.join(EVIDENCE, "above-share-%s-%s.png" % (wm, control.replace(" ", "-"))))
        finally:
            for share in shares:
                share.close()
            r.stop()
