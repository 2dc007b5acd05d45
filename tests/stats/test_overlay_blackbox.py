"""The statistics overlay on the real receiver: a test sender mirrors a paced H.264
stream of a known size and frame rate. The overlay is off on a fresh install; switched
on from the tray menu it shows, in a corner of the sender's window, figures that match
what was sent (read back from the screen by OCR), it stays clear of the on-screen
password panel, and the choice survives a restart."""
import os
import plistlib
import re
import shutil
import subprocess
import tempfile
import threading
import time

from PIL import Image, ImageGrab, ImageOps

from mirrorstream import avcc_stream, encode, packet
from mirrorstream import mirror_setup
from rtsp import Client
from tavora_rig import Receiver, connect, pass_password, scaled, wait_port
from xrig import Xvfb, tray_panel, xdo

SENDER = "127.0.0.2"
FPS = 30
SIZE = (1280, 720)
BLUE = (0, 0, 255)
PLATE = (24, 24, 24)  # the overlay's background


class PacedSender(threading.Thread):
    """A mirroring sender: SETUP, then a clip sent over and over at FPS pictures a second,
    with the RTSP keep-alive a real sender sends."""

    def __init__(self, units_config, source=SENDER):
        super().__init__(daemon=True)
        self.config, self.units = units_config
        self.source = source
        self.halt = threading.Event()
        self.sent = 0
        self.error = None

    def run(self):
        try:
            rtsp = Client(source=self.source)
            reply = rtsp.call("SETUP", "rtsp://x", 1, mirror_setup("windowStream", self.source))
            assert reply.status == "RTSP/1.0 200 OK", reply.status
            data = connect(51030, source=self.source)
            data.sendall(packet(256, self.config))
            start = time.monotonic()
            cseq = 1
            next_keep_alive = start
            while not self.halt.is_set():
                delay = start + self.sent / FPS - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                data.sendall(packet(257, self.units[self.sent % len(self.units)]))
                self.sent += 1
                if time.monotonic() >= next_keep_alive:
                    cseq += 1
                    rtsp.call("OPTIONS", "*", cseq)
                    next_keep_alive += 2
            # The sender stops mirroring: its page hides at once.
            cseq += 1
            rtsp.call("TEARDOWN", "rtsp://x", cseq,
                      plistlib.dumps({"streams": [{"type": 110}]}, fmt=plistlib.FMT_BINARY))
            data.close()
            rtsp.close()
        except Exception as e:  # reported by the test
            self.error = e

    def stop(self):
        self.halt.set()
        self.join(10)
        assert self.error is None, self.error


def near(pixel, want, tol=12):
    return all(abs(a - b) <= tol for a, b in zip(pixel[:3], want))


def plate_box(shot):
    """The bounding box of the overlay's plate on the screen, or None: the rows and
    columns that hold a run of its colour (anti-aliased text elsewhere has stray pixels
    of that grey, never runs of it)."""
    small = shot.convert("RGB").resize((shot.width // 4, shot.height // 4), Image.NEAREST)
    rows, columns = {}, {}
    for y in range(small.height):
        for x in range(small.width):
            if near(small.getpixel((x, y)), PLATE, 6):
                rows[y] = rows.get(y, 0) + 1
                columns[x] = columns.get(x, 0) + 1
    ys = [y for y, n in rows.items() if n >= 8]
    xs = [x for x, n in columns.items() if n >= 4]
    if not ys or not xs:
        return None
    return 4 * min(xs), 4 * min(ys), 4 * max(xs) + 4, 4 * max(ys) + 4


def white_box(shot):
    """Where the password panel's white plate is, from the top rows of the screen (left
    of the tray host in the top right corner)."""
    xs, ys = [], []
    for y in range(0, 120, 2):
        for x in range(0, shot.width - 120, 2):
            if near(shot.getpixel((x, y)), (255, 255, 255), 30):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 2, max(ys) + 2


def read_text(shot, box, light_on_dark=True):
    crop = shot.crop(box).convert("L")
    if light_on_dark:
        crop = ImageOps.invert(crop)
    crop = crop.resize((crop.width * 3, crop.height * 3), Image.LANCZOS)
    path = tempfile.mktemp(suffix=".png")
    crop.save(path)
    try:
        return subprocess.run(["tesseract", path, "stdout", "--psm", "6"], capture_output=True,
                              text=True).stdout
    finally:
        os.unlink(path)


def figures(text):
    """The numbers of the overlay's lines, as far as they were read."""
    out = {}
    m = re.search(r"(\d{3,4})\s*[xX×]\s*(\d{3,4})", text)
    if m:
        out["size"] = (int(m.group(1)), int(m.group(2)))
    m = re.search(r"in\s+([\d.]+)\s+decoded\s+([\d.]+)\s+shown\s+([\d.]+)\s+dropped\s+([\d.]+)", text)
    if m:
        out["in"], out["decoded"], out["shown"], out["dropped"] = map(float, m.groups())
    m = re.search(r"p50\s+([\d.]+)\s*ms\s+p95\s+([\d.]+)", text)
    if m:
        out["p50"], out["p95"] = map(float, m.groups())
    m = re.search(r"Age\s+(\d+):(\d\d):(\d\d)", text)
    if m:
        out["age"] = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3))
    m = re.search(r"Bit rate\s+(\d+)", text)
    if m:
        out["kbps"] = int(m.group(1))
    return out


def screen(display):
    return ImageGrab.grab(xdisplay=display).convert("RGB")


def wait_for(predicate, timeout, what):
    deadline = time.time() + scaled(timeout)
    while time.time() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(0.3)
    raise AssertionError("timed out waiting for " + what)


def tray_icon(receiver, display, main):
    def find():
        for w in xdo("search", "--onlyvisible", "--pid", receiver.proc.pid, "", display=display).split():
            out = xdo("getwindowgeometry", "--shell", w, display=display)
            values = dict(line.split("=") for line in out.split())
            if int(w) != main and 8 <= int(values["WIDTH"]) <= 64:
                return int(w)
        return None
    return wait_for(find, 15, "the tray icon")


def main_window(receiver, display):
    def find():
        found = xdo("search", "--all", "--onlyvisible", "--pid", receiver.proc.pid, "--name", "^TavoraServer$",
                    display=display).split()
        return int(found[0]) if found else None
    return wait_for(find, 20, "the main window")


def evidence(shot, name):
    folder = os.environ.get("TAVORA_EVIDENCE_DIR")
    if folder:
        os.makedirs(folder, exist_ok=True)
        shot.save(os.path.join(folder, name))


def test_overlay_off_by_default_on_from_the_tray_true_figures_clear_of_the_panel_and_kept():
    clip = avcc_stream(encode("blue", "%dx%d" % SIZE, 2 * FPS))
    home = tempfile.mkdtemp(prefix="tavora-home-")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    # A password, so that the on-screen panel shows over the mirrored screen.
    with open(os.path.join(config, "TavoraServer.ini"), "w") as f:
        f.write("[General]\npassword=4321\n")
    try:
        with Xvfb("1920x1080") as x, tray_panel(x.display):
            with Receiver(home=home, env={"DISPLAY": x.display}) as r:
                for port in (51040, 51030, 8121):
                    wait_port(port)
                pass_password(SENDER, "4321")
                main = main_window(r, x.display)
                sender = PacedSender(clip)
                sender.start()
                try:
                    wait_for(lambda: near(screen(x.display).getpixel((960, 540)), BLUE), 20, "the mirrored picture")
                    # Off on a fresh install: the picture fills the screen, no plate on it
                    # after two of the overlay's refresh periods' worth of pictures.
                    mark = sender.sent
                    wait_for(lambda: sender.sent >= mark + 2 * FPS, 10, "two seconds of pictures")
                    shot = screen(x.display)
                    assert plate_box(shot) is None
                    assert near(shot.getpixel((40, 1040)), BLUE)
                finally:
                    sender.stop()
                # The full-screen picture covers the tray: switch once it has gone.
                wait_for(lambda: not near(screen(x.display).getpixel((960, 540)), BLUE), 20, "the page to hide")

                # On from the tray menu: its second entry. The menu takes keys only once it
                # has grabbed the keyboard, which shows nowhere: keys sent too early are
                # lost, and the menu is opened again.
                icon = tray_icon(r, x.display, main)
                for attempt in range(3):
                    before = set(xdo("search", "--onlyvisible", "--pid", r.proc.pid, "", display=x.display).split())
                    xdo("mousemove", "--window", icon, 4, 4, "click", 3, display=x.display)
                    wait_for(lambda: set(xdo("search", "--onlyvisible", "--pid", r.proc.pid, "",
                                             display=x.display).split()) - before, 5, "the tray menu")
                    xdo("key", "Down", "Down", "Return", display=x.display)
                    try:
                        r.wait_for_log("statistics overlay on", timeout=3)
                        break
                    except AssertionError:
                        xdo("key", "Escape", display=x.display)
                        if attempt == 2:
                            raise

                sender = PacedSender(clip)
                sender.start()
                try:

                    def steady_figures():
                        shot = screen(x.display)
                        box = plate_box(shot)
                        if not box:
                            return None
                        got = figures(read_text(shot, box))
                        # Past the first seconds, whose rates count a stream only starting.
                        if {"size", "in", "decoded", "shown", "p50", "kbps", "age"} <= set(got) and got["age"] >= 3:
                            return shot, box, got
                        return None

                    shot, box, got = wait_for(steady_figures, 30, "the overlay's figures")
                    evidence(shot, "overlay-mirror.png")
                    assert got["size"] == SIZE, got
                    assert abs(got["in"] - FPS) <= 4, got
                    assert abs(got["decoded"] - FPS) <= 4, got
                    assert abs(got["shown"] - FPS) <= 4, got
                    assert got["p95"] >= got["p50"] >= 0, got
                    assert got["kbps"] > 0, got
                    # In a lower corner of the sender's window (here the whole screen)...
                    assert box[0] < 100 and box[3] > 1080 - 100, box
                    # ...and clear of the password panel, which still shows whole.
                    panel = white_box(shot)
                    assert panel is not None, "no password panel"
                    assert panel[1] == 0
                    assert box[1] > panel[3] or box[0] > panel[2] or box[2] < panel[0], (box, panel)
                    assert "4321" in read_text(shot, panel, light_on_dark=False).replace(" ", "")
                finally:
                    sender.stop()
                # Nothing shows: no plate either.
                wait_for(lambda: plate_box(screen(x.display)) is None, 30, "the overlay to go with the stream")
            with open(os.path.join(config, "TavoraServer.ini")) as f:
                assert re.search(r"^stats_overlay=true$", f.read(), re.M)

            # The choice is kept: after a restart the overlay shows without being asked.
            with Receiver(home=home, env={"DISPLAY": x.display}) as r:
                for port in (51040, 51030, 8121):
                    wait_port(port)
                # A new process knows no verified sender: unverified, the mirror would wait
                # in the lobby, and nothing would carry a plate.
                pass_password(SENDER, "4321")
                sender = PacedSender(clip)
                sender.start()
                try:
                    box = wait_for(lambda: plate_box(screen(x.display)), 30, "the overlay after the restart")
                    # On the sender's picture, in its lower corner as before the restart.
                    assert box[0] < 100 and box[3] > 1080 - 100, box
                finally:
                    sender.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)
