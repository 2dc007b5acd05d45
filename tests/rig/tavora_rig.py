"""Shared helpers of the black-box tests: start the real receiver with a home of its
own, wait for its ports, talk to it from loopback addresses of our choosing.

Tests run in a private network namespace (see tests/CMakeLists.txt), under the
Xvfb display and PulseAudio server that scripts/test-inside.sh started."""
import os
import re
import signal
import socket
import subprocess
import tempfile
import time

BIN_DIR = os.environ.get("TAVORA_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/bin"))
# Sanitizer builds run several times slower (scripts/sanitize.sh sets the factor).
TIME_FACTOR = float(os.environ.get("TAVORA_TIME_FACTOR", "1"))


def scaled(seconds):
    """A deadline stretched for slow (sanitized) builds."""
    return seconds * TIME_FACTOR


def program(name):
    return os.path.join(BIN_DIR, name)


WELCOME_KEY = re.compile(r"^\s*welcome_screen\s*=", re.M)


def keep_welcome_off(env):
    """The receiver's full-screen welcome view (on by default) would stand where most
    tests read the desktop's or a share's pixels: a receiver under test gets
    welcome_screen=false in its user settings unless the test's own settings or the PC's
    presets it gives name the key. A test of the default starts with
    Receiver(default_welcome=True) instead."""
    presets = [os.path.join(d, "TavoraServer", "TavoraServer.ini")
               for d in env.get("XDG_CONFIG_DIRS", "/etc/xdg").split(":") if d]
    path = os.path.join(env["XDG_CONFIG_HOME"], "TavoraServer", "TavoraServer.ini")
    for f in presets + [path]:
        if os.path.exists(f):
            with open(f, encoding="utf-8", errors="replace") as text:
                if WELCOME_KEY.search(text.read()):
                    return
    text = ""
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
    else:
        os.makedirs(os.path.dirname(path), exist_ok=True)
    general = re.search(r"^\[General\][ \t]*\n", text, re.M)
    if general:
        text = text[:general.end()] + "welcome_screen=false\n" + text[general.end():]
    else:
        text = "[General]\nwelcome_screen=false\n" + text
    # As private as the receiver keeps it: the file may hold the room's password.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)


class Receiver:
    """A running TavoraServer. Use as a context manager; `home` may be shared between
    two receivers to test the single-instance guard."""

    def __init__(self, home=None, env=None, wait=True, executable=None, preexec=None, cwd=None,
                 default_welcome=False):
        self._own_home = home is None
        self.default_welcome = default_welcome  # True: welcome_screen left as the test wrote it
        self.executable = executable or program("TavoraServer")
        self.preexec = preexec  # run in the child before the program (resource limits)
        self.cwd = cwd  # the folder it is started in (default: the test's own)
        self.home = home or tempfile.mkdtemp(prefix="tavora-home-")
        self.extra_env = env or {}
        self.wait = wait
        self.proc = None
        self.log_path = None
        self.executable_args = []

    def environment(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local/state"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_DOCUMENTS_DIR": os.path.join(self.home, "Documents"),
            "LANG": "en_US.UTF-8",
            "QT_QPA_PLATFORM": "xcb",
        })
        # Test machines run as root, which the receiver refuses unless told.
        if os.geteuid() == 0:
            env.setdefault("TAVORA_ALLOW_ROOT", "1")
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
        env.update(self.extra_env)
        return env

    def start(self):
        if not self.default_welcome:
            keep_welcome_off(self.environment())
        self.log_path = os.path.join(self.home, "stderr-%d.log" % time.monotonic_ns())
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([self.executable] + self.executable_args, env=self.environment(),
                                     stdout=self._log, stderr=subprocess.STDOUT, preexec_fn=self.preexec,
                                     cwd=self.cwd)
        if self.wait:
            self.wait_for_log("App run over....")
        return self

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_log(self, text, timeout=20):
        deadline = time.time() + scaled(timeout)
        while time.time() < deadline:
            if text in self.log():
                return
            if self.proc.poll() is not None:
                raise AssertionError("receiver ended (%s) before %r:\n%s" % (self.proc.returncode, text, self.log()))
            time.sleep(0.05)
        raise AssertionError("no %r in the receiver's output:\n%s" % (text, self.log()))

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.alive():
            started = time.monotonic()
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(scaled(10))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            # How each receiver ended, for runs that look for unclean exits.
            record = os.environ.get("TAVORA_EXIT_LOG")
            if record:
                with open(record, "a") as f:
                    f.write("%s status %s after %.1f s\n" % (os.environ.get("PYTEST_CURRENT_TEST", "?"),
                                                          self.proc.returncode, time.monotonic() - started))
        if self.proc is not None:
            self._log.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def wait_port(port, host="127.0.0.1", timeout=10):
    deadline = time.time() + scaled(timeout)
    while time.time() < deadline:
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError("port %d not listening" % port)


def connect(port, source="127.0.0.1", host="127.0.0.1", timeout=5):
    """A TCP connection from a loopback address of our choosing (127.0.0.2, ... stand
    for different senders)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect((host, port))
    return s


def recv_until_quiet(sock, quiet=0.3, limit=1 << 20):
    """Everything the peer sends until it stays silent for `quiet` seconds (stretched
    for slow builds: a sanitized receiver takes longer to answer)."""
    data = b""
    sock.settimeout(scaled(quiet))
    try:
        while len(data) < limit:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    return data


def close_window(window_id):
    """Asks an X window to close the way a window manager's close button does
    (WM_DELETE_WINDOW), so the toolkit sees a real close request."""
    import ctypes
    import ctypes.util

    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window_id)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XSendEvent(display, int(window_id), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def visible_windows(pid):
    """The ids of the visible top-level X windows of a process."""
    import subprocess

    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), ""],
                         capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def wait_for(what, check, timeout=20, every=0.1):
    """check()'s first true value within the (stretched) deadline."""
    deadline = time.time() + scaled(timeout)
    last = None
    while time.time() < deadline:
        last = check()
        if last:
            return last
        time.sleep(every)
    raise AssertionError("never: %s (last %r)" % (what, last))


def pass_password(source, password, port=8121):
    """What a mirroring sender does first when the receiver has a password: the control
    protocol's CHECKPASSWORD from its own address. Until then its mirroring waits for
    the moderator."""
    s = connect(port, source=source)
    try:
        s.sendall(b"CHECKPASSWORD " + password.encode())
        answer = recv_until_quiet(s)
    finally:
        s.close()
    assert answer == b"check success\r\n\r\n", answer
