"""A headless GNOME Wayland session for the tests: a private D-Bus session bus,
PipeWire with WirePlumber, and mutter with one 1280x720 virtual monitor and Xwayland
(the receiver's own windows stay on X). Every process is started here and stopped by
its id. `Session.bare()` is the same bus and runtime folder without any compositor.
`Session.portal()` is a desktop the receiver reaches only through the desktop portal:
the compositor and PipeWire answer on a bus of their own, and the receiver's bus has
the real xdg-desktop-portal frontend with the test backend (portal_backend.py) behind
it, which drives the compositor on its bus."""
import glob
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

MONITOR = (1280, 720)
NEEDED = ("dbus-daemon", "pipewire", "wireplumber", "mutter", "Xwayland")
PORTAL_FRONTEND = "/usr/libexec/xdg-desktop-portal"
HERE = os.path.dirname(os.path.abspath(__file__))


def missing_programs():
    return [p for p in NEEDED if not shutil.which(p)]


def wait_for(condition, what, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Backend:
    """The test portal backend (portal_backend.py): its lines, and commands to it."""

    def __init__(self, session):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "portal_backend.py"),
                                      session.compositor_bus], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=session.env)
        session.procs.append(self.proc)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").strip())

    def wait(self, matches, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append(line)
            if matches(line):
                return line
        raise AssertionError("the portal backend never printed the line wanted; it printed:\n" +
                             "\n".join(self.seen[-30:]))

    def drain(self):
        """Lines printed so far and not yet waited for."""
        while True:
            try:
                self.seen.append(self.lines.get_nowait())
            except queue.Empty:
                return self.seen

    def send(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        self.wait(lambda l: l == "OK " + command, 30)


class Session:
    def __init__(self, compositor=True, portal=False):
        self.compositor = compositor
        self.with_portal = portal
        self.folder = tempfile.mkdtemp(prefix="tavora-wayland-")
        self.runtime = os.path.join(self.folder, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.procs = []
        self.env = {}

    @classmethod
    def bare(cls):
        return cls(compositor=False)

    @classmethod
    def portal(cls):
        return cls(portal=True)

    def log(self, name):
        path = os.path.join(self.folder, name + ".log")
        return open(path).read() if os.path.exists(path) else ""

    def _start(self, name, argv, env):
        out = open(os.path.join(self.folder, name + ".log"), "w")
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env,
                                start_new_session=True)
        self.procs.append(proc)
        return proc

    def __enter__(self):
        base = dict(os.environ)
        # A bare session keeps the test display for the receiver's own windows.
        for name in ("DISPLAY", "XAUTHORITY") if self.compositor else ():
            base.pop(name, None)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            base.pop(name, None)
        bus = "unix:path=" + os.path.join(self.runtime, "bus")
        base.update({"XDG_RUNTIME_DIR": self.runtime, "DBUS_SESSION_BUS_ADDRESS": bus,
                     "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME",
                     "NO_AT_BRIDGE": "1", "GTK_A11Y": "none"})
        session_env = dict(base)
        if self.with_portal:
            # The portal frontend picks the test backend by the desktop's name, and the
            # permission store it starts keeps its tables in this folder.
            portals = os.path.join(self.folder, "portals")
            os.makedirs(portals)
            with open(os.path.join(portals, "tavoratest.portal"), "w") as f:
                f.write("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.tavoratest\n"
                        "Interfaces=org.freedesktop.impl.portal.ScreenCast;"
                        "org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=tavoratest\n")
            session_env.update({"XDG_CURRENT_DESKTOP": "tavoratest", "XDG_DESKTOP_PORTAL_DIR": portals,
                                "XDG_DATA_HOME": os.path.join(self.folder, "data")})
            compositor_bus = "unix:path=" + os.path.join(self.runtime, "compositor-bus")
            self._start("compositor-dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                            "--address=" + compositor_bus], base)
            wait_for(lambda: os.path.exists(os.path.join(self.runtime, "compositor-bus")),
                     "the compositor's bus", 20)
            base["DBUS_SESSION_BUS_ADDRESS"] = self.compositor_bus = compositor_bus
        self._start("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=" + bus], session_env)
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, "bus")), "the session bus", 20)
        self.env = dict(session_env)
        if not self.compositor:
            self.env["WAYLAND_DISPLAY"] = "wayland-none"
            return self
        self._start("pipewire", ["pipewire"], base)
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), "PipeWire", 20)
        self._start("wireplumber", ["wireplumber"], base)
        self.mutter = self._start("mutter", [
            "mutter", "--headless", "--wayland", "--wayland-display=wayland-tavora",
            "--virtual-monitor", "%dx%d" % MONITOR], base)
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, "wayland-tavora")),
                 "mutter's Wayland socket", 30)
        display = wait_for(lambda: re.search(r"Using public X11 display (:\d+)", self.log("mutter")),
                           "mutter's X display", 30).group(1)
        self.env.update({"WAYLAND_DISPLAY": "wayland-tavora", "DISPLAY": display})
        # Xwayland's cookie file appears once mutter starts it.
        auth = wait_for(lambda: glob.glob(os.path.join(self.runtime, ".mutter-Xwaylandauth.*")),
                        "the Xwayland cookie", 30)
        self.env["XAUTHORITY"] = auth[0]
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env, capture_output=True).returncode == 0,
                 "Xwayland", 30)
        if self.with_portal:
            self.backend = Backend(self)
            self.backend.wait(lambda l: l == "READY", 30)
            self._start("portal", [PORTAL_FRONTEND], self.env)
            ask = ["gdbus", "call", "--session", "-d", "org.freedesktop.portal.Desktop", "-o",
                   "/org/freedesktop/portal/desktop", "-m", "org.freedesktop.DBus.Properties.Get",
                   "org.freedesktop.portal.ScreenCast", "version"]
            wait_for(lambda: subprocess.run(ask, env=self.env, capture_output=True).returncode == 0,
                     "the portal's screen cast", 30)
        return self

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for proc in reversed(self.procs):
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        return False

    def mutter_cpu_seconds(self):
        with open("/proc/%d/stat" % self.mutter.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
