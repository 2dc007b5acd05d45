"""CONTENT typing into a real X client (a Qt line edit under the test display), and what
the rest of the receiver sees meanwhile: its GUI thread (the queued-call probe) and a
second sender's new connection. Characters the keyboard layout lacks are typed through
spare keys; the keyboard map is as before once a text has been typed."""
import ctypes
import ctypes.util
import os
import re
import socket
import subprocess
import threading
import time

import pytest

from tavora_rig import BIN_DIR, Receiver, connect, scaled, wait_port

CONTROL = 8121
TYPIST, BYSTANDER = "127.0.0.30", "127.0.0.31"
HERE = os.path.dirname(os.path.abspath(__file__))


def helper(name):
    """A test program of this build (the receiver under test may be another build)."""
    for folder in (os.environ.get("TAVORA_HELPER_DIR"), BIN_DIR, os.path.join(HERE, "../../build/bin")):
        if folder and os.path.exists(os.path.join(folder, name)):
            return os.path.join(folder, name)
    raise AssertionError("no %s built" % name)


class TypingWindow:
    """A focused line edit; text() is what has arrived in it so far."""

    def __init__(self):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        self.proc = subprocess.Popen([helper("typing_window")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env)
        line = self._line(scaled(20))
        assert line == "ready", "the typing window did not get the focus: %r" % line

    def _line(self, timeout):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.proc.stdout.readline()))
        reader.daemon = True
        reader.start()
        reader.join(timeout)
        assert result, "the typing window did not answer"
        return result[0].decode().strip()

    def _ask(self, command):
        self.proc.stdin.write(command + b"\n")
        self.proc.stdin.flush()
        # A client busy re-reading the keyboard map may take long to answer.
        return bytes.fromhex(self._line(scaled(180))).decode("utf-8")

    def text(self):
        return self._ask(b"text")

    def clear(self):
        self._ask(b"clear")

    def wait_for(self, length, timeout):
        deadline = time.time() + scaled(timeout)
        text = self.text()
        while len(text) < length and time.time() < deadline:
            time.sleep(0.2)
            text = self.text()
        # Nothing more arrives after the expected length (doubled characters would).
        time.sleep(0.3)
        return self.text()

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def keyboard_map():
    """The core keyboard map of the test display, as a list of keysyms."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int)]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
    count = high.value - low.value + 1
    symbols = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
    result = [symbols[i] for i in range(count * per.value)]
    x11.XFree(symbols)
    x11.XCloseDisplay(display)
    return result


def wait_until(condition, timeout, what):
    deadline = time.time() + scaled(timeout)
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def send_content(sock, text):
    sock.sendall(b"CONTENT 0 x " + text.encode("utf-8"))


def answer_time(source, limit=30):
    """Seconds from connecting to the first byte of the answer to getServerName (the
    limit when none came by then)."""
    started = time.monotonic()
    try:
        s = connect(CONTROL, source, timeout=scaled(limit))
    except socket.timeout:
        return scaled(limit)
    try:
        s.sendall(b"getServerName")
        s.settimeout(max(0.1, scaled(limit) - (time.monotonic() - started)))
        assert s.recv(4096), "the connection was closed without an answer"
        return time.monotonic() - started
    except socket.timeout:
        return scaled(limit)
    finally:
        s.close()


@pytest.fixture(scope="module")
def receiver():
    env = {"TAVORA_GUI_PROBE": "1", "TAVORA_GUI_PROBE_REPORT_MS": "1000"}
    with Receiver(env=env) as r:
        wait_port(CONTROL)
        yield r
        assert r.alive(), r.log()


@pytest.fixture
def window(receiver):
    w = TypingWindow()
    yield w
    w.close()


def type_into(window, typist, text, timeout=60):
    """Types `text` as a fresh field from `typist` and returns what arrived."""
    window.clear()
    typist.sendall(b"CONTENT 1 x y")  # a new field: nothing typed yet
    time.sleep(0.1)
    send_content(typist, text)
    return window.wait_for(len(text), timeout)


CASES = {
    "layout only": "Hello,World!0123~",
    "accented": "h\u00e9l\u00e8ne\u00c5\u00df\u00fc\u00f1\u0151\u0163\u20ac",
    "cjk": "\u4f60\u597d\u4e16\u754c\u6c49\u5b57\u8f93\u5165\u6d4b\u8bd5",
    # more different missing characters than there are spare keys, with repeats and
    # layout characters at every place of a batch
    "batch borders": "".join(chr(0x4E00 + (i * 7) % 45) + ("a" if i % 5 == 0 else "") for i in range(120)),
    "astral and mixed": "x\U0001F600y\u00e9\U00020000z\u4e00\u4e00\u4e00",
}


@pytest.mark.parametrize("name", list(CASES))
def test_text_arrives_in_order_and_the_keyboard_map_is_given_back(receiver, window, name):
    before = keyboard_map()
    typist = connect(CONTROL, TYPIST)
    try:
        got = type_into(window, typist, CASES[name])
    finally:
        typist.close()
    assert got == CASES[name]
    wait_until(lambda: keyboard_map() == before, 10, "the keyboard map as before")


def probe_reports(log):
    return [int(m) for m in re.findall(r"gui probe: max wait (\d+) ms", log)]


def test_a_long_cjk_text_leaves_the_gui_and_new_connections_free(receiver, window):
    """4,096 different CJK characters (none of them in the layout): while they are typed,
    the GUI thread answers queued calls within 100 ms (the probe's 1 s report windows)
    and another sender's new connection is answered within 1 s; the text arrives whole
    and in order."""
    text = "".join(chr(0x4E00 + i) for i in range(4096))
    # A report window that starts after start-up.
    seen = len(probe_reports(receiver.log()))
    wait_until(lambda: len(probe_reports(receiver.log())) > seen, 30, "a GUI probe report")
    reports_before = len(probe_reports(receiver.log()))
    window.clear()
    typist = connect(CONTROL, TYPIST)
    typist.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    typist.sendall(b"CONTENT 1 x y")
    time.sleep(0.1)
    started = time.monotonic()
    send_content(typist, text)
    # Another sender connects again and again while the text is typed.
    answers = []
    done = threading.Event()

    def bystander():
        while not done.is_set():
            answers.append(answer_time(BYSTANDER))
            done.wait(0.3)
    asking = threading.Thread(target=bystander)
    asking.start()
    try:
        typed = ""
        deadline = time.time() + scaled(180)
        while time.time() < deadline and len(typed) < len(text):
            time.sleep(0.3)
            typed = window.text()
        typing_time = time.monotonic() - started
    finally:
        done.set()
        asking.join()
    typist.close()
    # The report windows that cover the typing, up to one that began after it.
    reports_done = len(probe_reports(receiver.log()))
    wait_until(lambda: len(probe_reports(receiver.log())) >= reports_done + 2, 30, "GUI probe reports")
    waits = probe_reports(receiver.log())[reports_before:]
    typed = window.wait_for(len(text), 10)
    print("typed %d of %d characters in %.1f s; GUI probe max wait %d ms (reports %s); "
          "bystander answered %d times, slowest after %.3f s"
          % (len(typed), len(text), typing_time, max(waits), waits, len(answers), max(answers)))
    failures = []
    if max(answers) >= 1.0:
        failures.append("a new connection waited %.2f s for its answer" % max(answers))
    # Every report window but one under 100 ms: on a shared machine one window may
    # catch the GUI thread descheduled for a moment, whatever it does.
    if sorted(waits)[-2] >= 100 or max(waits) >= 500:
        failures.append("the GUI thread kept queued calls waiting %s ms" % sorted(waits)[-2:])
    if typed != text:
        failures.append("the text differs from character %d on (%d of %d arrived)" % (next(
            (i for i, (a, b) in enumerate(zip(typed, text)) if a != b), min(len(typed), len(text))),
            len(typed), len(text)))
    assert not failures, "; ".join(failures)
