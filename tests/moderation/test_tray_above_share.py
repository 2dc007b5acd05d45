"""With a window manager (openbox) and a desktop panel's tray on the session bus (the
StatusNotifier host tray_host), the main window opened by clicking the tray icon during a
full-screen share comes above the share: read from the window manager's stacking order and
from the screen's pixels. The panel itself is under the share, as openbox stacks a focused
screen-sized window above docks; the click is the one a panel sends (Activate)."""
import os
import re
import subprocess

from PIL import ImageGrab

from test_moderator import BrowserSender, ORANGE, near, start_receiver, wait_for
from test_room import stacking
from tavora_rig import program, scaled
from xrig import Xvfb, xdo

OUT = os.environ.get("TAVORA_MODERATOR_SHOTS")


def geometry(window, display):
    g = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", window, display=display).split())
    return tuple(int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


class SessionBus:
    """A session bus of its own with a panel's tray host on it."""

    def __enter__(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        self.address = self.bus.stdout.readline().strip()
        assert self.address, "no session bus"
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.host = subprocess.Popen([program("tray_host")], env=self.env, stdout=subprocess.PIPE, text=True)
        assert self.host.stdout.readline().strip() == "watching"
        return self

    def item(self):
        """The first item that registered: (service, path)."""
        line = self.host.stdout.readline().split()
        assert line and line[0] == "item", line
        return line[1], line[2]

    def call(self, service, path, method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", path, "--method",
                               method, *map(str, args)], env=self.env, capture_output=True, text=True,
                              timeout=scaled(20))

    def __exit__(self, *exc):
        for p in (self.host, self.bus):
            p.terminate()
            p.wait()


def test_main_window_from_the_tray_comes_above_a_full_screen_share_with_openbox():
    with Xvfb("1920x1080") as x, SessionBus() as bus:
        env = dict(os.environ, DISPLAY=x.display)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        share = None
        try:
            wait_for("openbox manages the screen", lambda: "window id" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True, env=env).stdout)
            r = start_receiver("", env={"DISPLAY": x.display, "DBUS_SESSION_BUS_ADDRESS": bus.address})
            try:
                def named(name):
                    return [int(w) for w in xdo("search", "--onlyvisible", "--pid", r.proc.pid, "--name", name,
                                                display=x.display).split()]

                def managed_main():
                    # The managed window of that name that is not the full-screen one.
                    return [w for w in named("^TavoraServer$")
                            if w in stacking(x.display) and geometry(w, x.display)[2] < 1920]
                main = wait_for("the main window", managed_main)[0]
                service, path = bus.item()
                assert "no system tray" not in r.log()

                share = BrowserSender("Visitor laptop")

                def covered():
                    shot = ImageGrab.grab(xdisplay=x.display)
                    return all(near(shot.getpixel(p), ORANGE) for p in ((100, 1000), (960, 540)))
                wait_for("the share fills the screen, over the main window", covered)
                senders = wait_for("the share's window managed", lambda: [
                    w for w in named("^TavoraServer$") if w in stacking(x.display)
                    and geometry(w, x.display)[2] == 1920])
                order = stacking(x.display)
                assert order.index(main) < max(order.index(s) for s in senders), order
                before = "stacking before the click: %s (main %s, senders %s)" % (order, main, senders)
                print(before)

                # A click on the tray icon, as the panel passes it on.
                called = bus.call(service, path, "org.kde.StatusNotifierItem.Activate", 1900, 10)
                assert called.returncode == 0, called.stderr

                def main_on_top():
                    order = stacking(x.display)
                    mains = managed_main()
                    return mains and order.index(mains[0]) > max(order.index(s) for s in senders if s in order) \
                        and mains[0]
                try:
                    main = wait_for("the main window above the share", main_on_top)
                except AssertionError:
                    shot = os.path.join(r.home, "tray-click.png")
                    ImageGrab.grab(xdisplay=x.display).save(shot)
                    raise AssertionError("%s\nafter: stacking %s, main %s, screenshot %s\n%s" % (
                        before, stacking(x.display), managed_main(), shot, r.log()[-2000:]))
                print("stacking after the click: %s (main %s)" % (stacking(x.display), main))
                mx, my, mw, mh = geometry(main, x.display)
                wait_for("the main window painted above", lambda: not near(
                    ImageGrab.grab(xdisplay=x.display).getpixel((mx + mw // 2, my + mh // 2)), ORANGE))
                if OUT and os.path.isdir(OUT):
                    ImageGrab.grab(xdisplay=x.display).save(os.path.join(OUT, "main-window-from-tray-openbox.png"))
                # The share is still on screen around it.
                assert near(ImageGrab.grab(xdisplay=x.display).getpixel((100, 1000)), ORANGE)
                assert re.search(r"TavoraServer", xdo("getwindowname", main, display=x.display))
            finally:
                if share:
                    share.close()
                r.stop()
        finally:
            wm.terminate()
            wm.wait()
