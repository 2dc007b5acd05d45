"""What the statistics overlay costs: the receiver's whole-process CPU with the overlay
on minus with it off, four mirroring senders on screen at once (each a paced 30 per
second H.264 stream of its own size), in the same run. The phases alternate (off, on,
off, on, ...) so that a drift of the machine's load falls on both alike; the overlay is
switched the way an operator's change elsewhere is, through the stored setting, which
the receiver takes up within two seconds. The limit: 1 % of one core."""
import os
import re
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "rig"))
sys.path.insert(0, os.path.join(here, "..", "..", "tools", "sender"))
from mirrorstream import avcc_stream, encode, mirror_setup, packet  # noqa: E402
from rtsp import Client  # noqa: E402
from tavora_rig import Receiver, connect, wait_port  # noqa: E402

FPS = 30
PHASE_S = float(os.environ.get("TAVORA_OVERLAY_PHASE_S", "10"))
ROUNDS = int(os.environ.get("TAVORA_OVERLAY_ROUNDS", "3"))
LIMIT = 0.01  # of one core
SENDERS = [("127.0.0.2", "red", "640x360"), ("127.0.0.3", "green", "800x600"),
           ("127.0.0.4", "blue", "960x540"), ("127.0.0.5", "yellow", "720x480")]


class Sender(threading.Thread):
    def __init__(self, source, clip):
        super().__init__(daemon=True)
        self.source = source
        self.config, self.units = clip
        self.halt = threading.Event()
        self.error = None

    def run(self):
        try:
            rtsp = Client(source=self.source)
            assert rtsp.call("SETUP", "rtsp://x", 1, mirror_setup("windowStream", self.source)).status.endswith("200 OK")
            data = connect(51030, source=self.source)
            data.sendall(packet(256, self.config))
            start = time.monotonic()
            sent, cseq, keep_alive = 0, 1, start
            while not self.halt.is_set():
                delay = start + sent / FPS - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                data.sendall(packet(257, self.units[sent % len(self.units)]))
                sent += 1
                if time.monotonic() >= keep_alive:
                    cseq += 1
                    rtsp.call("OPTIONS", "*", cseq)
                    keep_alive += 2
            data.close()
            rtsp.close()
        except Exception as e:
            self.error = e


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def set_overlay(ini, on):
    with open(ini) as f:
        text = f.read()
    text = re.sub(r"^stats_overlay=.*\n", "", text, flags=re.M)
    text = text.replace("[General]\n", "[General]\nstats_overlay=%s\n" % ("true" if on else "false"), 1)
    with open(ini, "w") as f:
        f.write(text)


def quadrants_with_plate():
    """How many of the four grid cells show an overlay plate (checked after a phase, so
    the grab costs the receiver nothing that is counted)."""
    from PIL import ImageGrab

    shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).convert("RGB")
    folder = os.environ.get("TAVORA_EVIDENCE_DIR")
    if folder:
        shot.save(os.path.join(folder, "overlay-four-windows.png"))
    small = shot.resize((shot.width // 8, shot.height // 8))
    found = set()
    for y in range(small.height):
        for x in range(small.width):
            p = small.getpixel((x, y))
            if all(abs(a - 24) <= 4 for a in p):
                found.add((2 * x // small.width, 2 * y // small.height))
    return len(found)


def overlay_state(log):
    states = re.findall(r"statistics overlay (on|off)", log)
    return states[-1] == "on" if states else False  # off until switched


def switch(r, ini, on):
    set_overlay(ini, on)
    deadline = time.time() + 20
    while overlay_state(r.log()) != on:
        assert time.time() < deadline, "the receiver did not take up the setting"
        time.sleep(0.1)
    time.sleep(1.5)  # the overlays' first refresh after the switch is part of neither phase


def main():
    home = tempfile.mkdtemp(prefix="tavora-overlay-bench-")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    ini = os.path.join(config, "TavoraServer.ini")
    with open(ini, "w") as f:
        f.write("[General]\nmulti_screen=true\nstats_overlay=false\n")
    clips = {size: avcc_stream(encode(colour, size, 2 * FPS)) for _, colour, size in SENDERS}
    with Receiver(home=home) as r:
        for port in (51040, 51030):
            wait_port(port)
        senders = [Sender(ip, clips[size]) for ip, _, size in SENDERS]
        for s in senders:
            s.start()
        try:
            deadline = time.time() + 60
            while r.log().count("updateWindows count: 4") == 0:
                assert time.time() < deadline, "four windows never showed:\n" + r.log()
                time.sleep(0.2)
            time.sleep(3)  # the streams settle before the first phase
            used = {False: [], True: []}
            for _ in range(ROUNDS):
                for on in (False, True):
                    switch(r, ini, on)
                    c0, t0 = cpu_s(r.proc.pid), time.monotonic()
                    time.sleep(PHASE_S)
                    used[on].append((cpu_s(r.proc.pid) - c0) / (time.monotonic() - t0))
                    plates = quadrants_with_plate()
                    assert plates == (4 if on else 0), "%d overlays on screen with the overlay %s" % (
                        plates, "on" if on else "off")
        finally:
            for s in senders:
                s.halt.set()
            for s in senders:
                s.join(10)
        errors = [s.error for s in senders if s.error]
        assert not errors, errors
    off = sum(used[False]) / len(used[False])
    on = sum(used[True]) / len(used[True])
    cost = on - off
    print("four mirror windows, %d rounds of %.0f s: receiver CPU overlay off %s, on %s (cores)"
          % (ROUNDS, PHASE_S, ", ".join("%.3f" % v for v in used[False]),
             ", ".join("%.3f" % v for v in used[True])))
    print("overlay cost %.4f of a core (mean on %.4f - mean off %.4f)" % (cost, on, off))
    print("ratio overlay-cost/limit: %.2f (limit %.2f of one core, goal <= 1)" % (cost / LIMIT, LIMIT))


if __name__ == "__main__":
    main()
