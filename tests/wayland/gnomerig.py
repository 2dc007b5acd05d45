"""A headless GNOME Wayland session for the tests: a private D-Bus session bus,
PipeWire with WirePlumber, and mutter with one 1280x720 virtual monitor and Xwayland
(the receiver's own windows stay on X). Every process is started here and stopped by
its id. `Session.bare()` is the same bus and runtime folder without any compositor."""
import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

MONITOR = (1280, 720)
NEEDED = ("dbus-daemon", "pipewire", "wireplumber", "mutter", "Xwayland")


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


class Session:
    def __init__(self, compositor=True):
        self.compositor = compositor
        self.folder = tempfile.mkdtemp(prefix="tavora-wayland-")
        self.runtime = os.path.join(self.folder, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.procs = []
        self.env = {}

    @classmethod
    def bare(cls):
        return cls(compositor=False)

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
        self._start("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=" + bus], base)
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, "bus")), "the session bus", 20)
        self.env = dict(base)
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
