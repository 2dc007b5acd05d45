"""X helpers of the black-box tests: an X server of a chosen size, a tray host and a
window manager on it, xdotool."""
import contextlib
import os
import subprocess
import time

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


class Xvfb:
    """An X server of its own with the given screen size."""

    def __init__(self, size):
        self.size = size

    def __enter__(self):
        n = subprocess.run([os.path.join(ROOT, "scripts", "free-display.sh")], capture_output=True,
                           text=True).stdout.strip()
        self.display = ":" + n
        self.proc = subprocess.Popen(["Xvfb", self.display, "-screen", "0", self.size + "x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while subprocess.run(["xdpyinfo", "-display", self.display], capture_output=True).returncode != 0:
            assert time.time() < deadline, "Xvfb did not start"
            time.sleep(0.1)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


@contextlib.contextmanager
def tray_panel(display):
    """A system tray (trayer) on the display while the block runs."""
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                             "--width", "120", "--height", "32", "--SetDockType", "false"],
                            env=dict(os.environ, DISPLAY=display),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 10
        while not xdo("search", "--class", "trayer", display=display).split() or not tray_owned(display):
            assert time.time() < deadline, "trayer did not start"
            time.sleep(0.1)
        yield
    finally:
        tray.terminate()
        tray.wait()


def tray_owned(display):
    """Whether a tray host holds the tray selection of screen 0 (trayer takes it only
    after mapping its panel)."""
    import ctypes
    import ctypes.util

    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    assert connection, "no X display " + display
    try:
        return x11.XGetSelectionOwner(connection, x11.XInternAtom(connection, b"_NET_SYSTEM_TRAY_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(connection)


def xdo(*args, display=None):
    env = dict(os.environ)
    if display:
        env["DISPLAY"] = display
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, env=env).stdout


def geometry(window, display):
    """A window's place and size on `display`: (x, y, width, height)."""
    g = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", window, display=display).split())
    return tuple(int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


@contextlib.contextmanager
def window_manager(name, display):
    """`name` (openbox) managing `display` for the block; "none" or None: no window manager."""
    if name in (None, "none"):
        yield
        return
    from stacking import wm_running
    from tavora_rig import wait_for
    wm = subprocess.Popen([name, "--sm-disable"], env=dict(os.environ, DISPLAY=display),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("%s manages the screen" % name, lambda: wm_running(display), 30)
        yield
    finally:
        wm.terminate()
        wm.wait()
