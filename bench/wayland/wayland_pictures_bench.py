"""Screen pictures on a headless GNOME Wayland desktop (tests/wayland/gnomerig.py) with
an animated native window: the receiver's CPU per picture (stream frame, scale, JPEG)
against a bare libjpeg-turbo encode (Pillow) of the same 960x540 pictures, and mutter's
CPU while a phone asks for 8 pictures a second, against the same desktop with nobody
asking. Goals: at most 2x the bare encode, at most 20 % of a core for the compositor."""
import io
import os
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tests/wayland"))
sys.path.insert(0, os.path.join(HERE, "../../tests/rig"))

from PIL import Image  # noqa: E402

import gnomerig  # noqa: E402
from tavora_rig import BIN_DIR, Receiver, wait_port  # noqa: E402

CONTROL, PRESENCE = 8121, 48689
SECONDS = float(os.environ.get("TAVORA_BENCH_SECONDS", "20"))
RATE = 8


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ask_pictures(seconds):
    """Asks 8 times a second; returns the complete pictures received."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.5", 0))
    udp.settimeout(0.02)
    pictures, parts = [], {}
    end = time.time() + seconds
    next_ask = time.time()
    while time.time() < end:
        if time.time() >= next_ask:
            udp.sendto(struct.pack(">I", 26), ("127.0.0.1", PRESENCE))
            next_ask += 1.0 / RATE
        try:
            d, _ = udp.recvfrom(2048)
        except socket.timeout:
            continue
        _, _, _, _, index, last, _, length, _ = struct.unpack(">IIQIIIQII", d[:44])
        if index == 0:
            parts = {}
        parts[index] = d[44:44 + length]
        if len(parts) == last + 1:
            pictures.append(b"".join(parts[i] for i in sorted(parts)))
            parts = {}
    udp.close()
    return pictures


def main():
    missing = gnomerig.missing_programs()
    if missing:
        print("wayland bench skipped: %s not installed" % ", ".join(missing))
        return 0
    with gnomerig.Session() as session:
        with Receiver(env=dict(session.env, QT_QPA_PLATFORM="xcb")) as receiver:
            wait_port(CONTROL)
            probe = subprocess.Popen([os.path.join(BIN_DIR, "wayland_probe")], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL,
                                     env=dict(session.env, QT_QPA_PLATFORM="wayland", TAVORA_PROBE_ANIMATE="1"))
            try:
                time.sleep(3)  # the probe's window up and animating (a benchmark, not a test)
                m0, t0 = session.mutter_cpu_seconds(), time.time()
                time.sleep(SECONDS / 2)
                idle = (session.mutter_cpu_seconds() - m0) / (time.time() - t0)
                ask_pictures(2)  # capture started and settled
                m0, r0, t0 = session.mutter_cpu_seconds(), cpu_seconds(receiver.proc.pid), time.time()
                pictures = ask_pictures(SECONDS)
                wall = time.time() - t0
                mutter = (session.mutter_cpu_seconds() - m0) / wall
                receiver_cpu = cpu_seconds(receiver.proc.pid) - r0
            finally:
                probe.terminate()
                probe.wait(10)
    if not pictures:
        print("wayland bench: no pictures received")
        return 1
    frames = [Image.open(io.BytesIO(p)).convert("RGB") for p in pictures]
    started = time.process_time()
    for frame in frames:
        frame.save(io.BytesIO(), "JPEG", quality=65)
    bare = (time.process_time() - started) / len(frames)
    # The capture worker makes a picture every 125 ms while asked, whatever the rate
    # limit of one destination lets through; the whole process's CPU counts.
    made = wall * RATE
    per_picture = receiver_cpu / made
    print("pictures received: %d in %.1f s (%.1f/s; one destination is limited), made: %.0f"
          % (len(pictures), wall, len(pictures) / wall, made))
    print("receiver CPU per picture made %.2f ms (whole process), per picture received %.2f ms, "
          "bare JPEG encode %.2f ms" % (per_picture * 1e3, receiver_cpu / len(pictures) * 1e3, bare * 1e3))
    print("ratio wayland picture / bare encode: %.2f (goal <= 2)" % (per_picture / bare))
    print("ratio mutter CPU at %d pictures/s: %.1f %% of a core (goal <= 20 %%; %.1f %% with nobody asking)"
          % (RATE, mutter * 100, idle * 100))
    return 0


if __name__ == "__main__":
    sys.exit(main())
