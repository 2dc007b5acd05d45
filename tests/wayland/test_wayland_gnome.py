"""The receiver on a headless GNOME Wayland desktop (tests/wayland/gnomerig.py): the
screen picture a phone asks for over UDP shows a native Wayland window, and pointer,
wheel, keys, text and touch from the control protocol reach that window at the right
places, and a mirrored screen fills the monitor on top. The receiver's own windows stay on
Xwayland. One compositor session and one receiver serve every test of the file (the
mirror test comes last: its window covers the probe)."""
import io
import os
import plistlib
import queue
import re
import socket
import struct
import subprocess
import threading
import time

import pytest
from PIL import Image

import gnomerig
from mirrorstream import avcc_stream, encode, mirror_setup, packet
from rtsp import Client
from tavora_rig import BIN_DIR, Receiver, connect, scaled, wait_port

CONTROL, PRESENCE = 8121, 48689
HERE = os.path.dirname(os.path.abspath(__file__))
# Screenshots and the probe's log for a human to look at (optional).
OUT = os.environ.get("TAVORA_WAYLAND_OUT")


def helper(name):
    """A test program of this build (the receiver under test may be another build)."""
    for folder in (os.environ.get("TAVORA_HELPER_DIR"), BIN_DIR, os.path.join(HERE, "../../build/bin")):
        if folder and os.path.exists(os.path.join(folder, name)):
            return os.path.join(folder, name)
    raise AssertionError("no %s built" % name)


class Probe:
    """The native Wayland window; lines() are the input events it logged."""

    def __init__(self, env):
        self.proc = subprocess.Popen([helper("wayland_probe")], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL,
                                     env=dict(env, QT_QPA_PLATFORM="wayland"))
        self.queue = queue.Queue()
        self.seen = []
        reader = threading.Thread(target=self._read, daemon=True)
        reader.start()
        self.wait(lambda l: l.startswith("SHOWN"), 30)
        assert "PLATFORM wayland" in self.seen[0]

    def _read(self):
        for raw in self.proc.stdout:
            self.queue.put(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait(self, matches, timeout):
        deadline = time.time() + scaled(timeout)
        while time.time() < deadline:
            try:
                line = self.queue.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append(line)
            if matches(line):
                return line
        raise AssertionError("the probe never logged the line wanted; it logged:\n" +
                             "\n".join(self.seen[-30:]))

    def mark(self):
        return len(self.seen)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


@pytest.fixture(scope="module")
def desktop():
    missing = gnomerig.missing_programs()
    if missing:
        pytest.skip("the Wayland rig cannot start: %s not installed (scripts/setup.sh)" % ", ".join(missing))
    with gnomerig.Session() as session:
        with Receiver(env=dict(session.env, QT_QPA_PLATFORM="xcb")) as receiver:
            wait_port(CONTROL)
            # Started after the receiver so that it is on top and has the focus.
            probe = Probe(session.env)
            try:
                yield session, receiver, probe
            finally:
                probe.close()
                if OUT:
                    with open(os.path.join(OUT, "probe.log"), "w") as f:
                        f.write("\n".join(probe.seen) + "\n")
                    with open(os.path.join(OUT, "receiver.log"), "w") as f:
                        f.write(receiver.log())
            assert receiver.alive(), receiver.log()


def send(*commands, source="127.0.0.2"):
    s = connect(CONTROL, source)
    try:
        for c in commands:
            s.sendall(c.encode("utf-8"))
            # Separate chunks: each command is one message.
            time.sleep(0.05)
    finally:
        s.close()


def screen_picture(source="127.0.0.5"):
    """The JPEG a phone gets for "screen picture" (26) on the presence port."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((source, 0))
    udp.settimeout(1.0)
    try:
        deadline = time.time() + scaled(30)
        while time.time() < deadline:
            udp.sendto(struct.pack(">I", 26), ("127.0.0.1", PRESENCE))
            parts, last = {}, None
            try:
                while True:
                    d, _ = udp.recvfrom(2048)
                    _, _, _, _, index, last, _, length, _ = struct.unpack(">IIQIIIQII", d[:44])
                    parts[index] = d[44:44 + length]
            except socket.timeout:
                pass
            if last is not None and len(parts) == last + 1:
                return b"".join(parts[i] for i in sorted(parts))
        raise AssertionError("no complete screen picture")
    finally:
        udp.close()


def near(a, b, tolerance=40):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def test_screen_picture_shows_the_native_window(desktop):
    session, receiver, probe = desktop
    # 960x540 of a 1280x720 desktop: red left, green centre, blue right.
    wanted = {(150, 300): (255, 0, 0), (480, 270): (0, 255, 0), (810, 300): (0, 0, 255)}
    deadline = time.time() + scaled(30)
    while True:
        picture = Image.open(io.BytesIO(screen_picture())).convert("RGB")
        got = {p: picture.getpixel(p) for p in wanted}
        if all(near(got[p], wanted[p]) for p in wanted) or time.time() > deadline:
            break
    if OUT:
        picture.save(os.path.join(OUT, "screen-picture.png"))
    assert picture.size == (960, 540)
    assert all(near(got[p], wanted[p]) for p in wanted), (got, receiver.log()[-3000:])


def test_touch_reaches_the_window_where_the_phone_touched(desktop):
    _, _, probe = desktop
    # Phone coordinates are 1280x720, the same as this monitor.
    send("MIRRORTOUCHEVENT 0 {200,300}", "MIRRORTOUCHEVENT 2 {260,320}", "MIRRORTOUCHEVENT 1 {260,320}")
    probe.wait(lambda l: l == "TOUCH BEGIN pos=200,300", 20)
    probe.wait(lambda l: l.startswith("TOUCH UPDATE pos=260,320") or l == "TOUCH END pos=260,320", 20)
    probe.wait(lambda l: l.startswith("TOUCH END"), 20)


def test_touchpad_moves_and_clicks_at_the_pointer(desktop):
    _, _, probe = desktop
    # Far up-left twice (strokes without a lift: no tap) pins the pointer to the corner,
    # then a known way right-down and a lift: the click lands where the pointer went
    # (the touchpad moves at half speed).
    for _ in range(2):
        send("TOUCHEVENT 0 {1270,710}", "TOUCHEVENT 2 {0,0}", source="127.0.0.3")
    send("TOUCHEVENT 0 {0,0}", "TOUCHEVENT 2 {800,600}", "TOUCHEVENT 1 {800,600}", source="127.0.0.3")
    press = probe.wait(lambda l: l.startswith("PRESS"), 20)
    assert press == "PRESS pos=400,300 button=0x1", press
    probe.wait(lambda l: l.startswith("RELEASE pos=400,300"), 20)


def test_wheel_and_keys_reach_the_window(desktop):
    _, _, probe = desktop
    # A slide along either axis scrolls vertically, as on X: up or left away from the
    # user. The probe logs both axes.
    for axis, down, move, wheel in (("1", "100,300", "100,200", "WHEEL x=0 y=120"),
                                    ("1", "100,200", "100,300", "WHEEL x=0 y=-120"),
                                    ("0", "300,100", "200,100", "WHEEL x=0 y=120"),
                                    ("0", "200,100", "300,100", "WHEEL x=0 y=-120")):
        send("SLIDEEVENT %s 0 {%s}" % (axis, down), "SLIDEEVENT %s 2 {%s}" % (axis, move))
        assert probe.wait(lambda l: l.startswith("WHEEL"), 20) == wheel, (axis, down, move)
    for code, key in ((21, "0x1000012"), (22, "0x1000014"), (66, "0x1000004"), (67, "0x1000003")):
        send("KEYEVENT %d" % code)
        line = probe.wait(lambda l: l.startswith("KEYPRESS"), 20)
        assert line.startswith("KEYPRESS key=%s " % key), (code, line)


# Words are blank-separated in the protocol: a text has no blanks.
@pytest.mark.parametrize("text", ["Hello,Tavora42!", "café_crème_à_Noël", "日本語のテキスト", "mixé中文ok"])
def test_text_reaches_the_focused_window(desktop, text):
    _, _, probe = desktop
    start = probe.mark()
    send("CONTENT 1 x y", "CONTENT 0 x " + text)  # a new field, then its text
    typed = []

    def collect(line):
        m = re.match(r"(?:KEYPRESS key=0x[0-9a-f]+|PASTE) text='(.*)'$", line)
        if m:
            typed.append(m.group(1))
        return "".join(typed) == text or len("".join(typed)) >= len(text)

    probe.wait(collect, 30)
    assert "".join(typed) == text, (typed, probe.seen[start:])


def test_mirror_fills_the_monitor_on_top(desktop):
    """A sender mirrors a 4:3 red screen: the compositor's own picture of the monitor
    (the screen cast the phone's pictures come from) shows it over the native probe
    window that had the focus, as tall as the monitor with black bars of equal width
    left and right, so the mirror window is exactly the monitor."""
    _, receiver, _ = desktop
    sender = "127.0.0.20"
    for port in (51040, 51030):
        wait_port(port)
    rtsp = Client(source=sender)
    assert rtsp.call("SETUP", "rtsp://x", 1, mirror_setup("windowStream", sender)).status == "RTSP/1.0 200 OK"
    config, units = avcc_stream(encode("red", "960x720", 15))
    data = connect(51030, source=sender)
    cseq = 1
    try:
        data.sendall(packet(256, config) + b"".join(packet(257, u) for u in units))
        # 960x720 on 1280x720 is 960x540 on the 960x540 picture, bars of 120 each side;
        # the probe shows red left, blue right and green in the middle.
        black, red = (0, 0, 0), (255, 0, 0)
        wanted = {(60, 270): black, (900, 270): black, (60, 100): black, (900, 520): black,
                  (140, 20): red, (480, 270): red, (820, 520): red}
        deadline = time.time() + scaled(30)
        while True:
            cseq += 1  # the sender's keep-alive
            assert rtsp.call("OPTIONS", "*", cseq).status == "RTSP/1.0 200 OK"
            picture = Image.open(io.BytesIO(screen_picture())).convert("RGB")
            got = {p: picture.getpixel(p) for p in wanted}
            if all(near(got[p], wanted[p]) for p in wanted) or time.time() > deadline:
                break
        if OUT:
            picture.save(os.path.join(OUT, "mirror-full-screen.png"))
        assert all(near(got[p], wanted[p]) for p in wanted), (got, receiver.log()[-3000:])
    finally:
        cseq += 1
        rtsp.call("TEARDOWN", "rtsp://x", cseq,
                  plistlib.dumps({"streams": [{"type": 110}]}, fmt=plistlib.FMT_BINARY))
        data.close()
        rtsp.close()
