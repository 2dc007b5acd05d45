"""Receiver CPU per frame of a browser share against a bare libavcodec decode of the
same stream, in the same run. A recorded H.264 stream (what the page's encoder makes:
Annex B, one access unit per chunk, constrained baseline, 1280x720 at 30 per second)
is sent over the share port's TLS WebSocket as a page would, paced in real time, and
the receiver's whole-process CPU is divided by the pictures it painted. The limit is
ffmpeg decoding the same file on one thread with no output, its start-up (a run over the
first picture alone) taken off. The X server's CPU over the share is reported beside
the receiver's, since it does the last copy (or the scaling) of every painted picture."""
import asyncio
import json
import os
import re
import resource
import ssl
import struct
import subprocess
import sys
import tempfile
import time

import websockets

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "rig"))
from tavora_rig import Receiver  # noqa: E402

FRAMES = int(os.environ.get("TAVORA_SHARE_CPU_FRAMES", "450"))
FPS = 30
GOAL = 1.3
PORT = 52443


def record(path):
    # An access unit delimiter starts every access unit, so the file splits into chunks
    # exactly as the page sends them.
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         f"testsrc2=size=1280x720:rate={FPS}", "-frames:v", str(FRAMES), "-c:v", "libx264",
         "-profile:v", "baseline", "-preset", "veryfast", "-tune", "zerolatency",
         "-b:v", "2500k", "-g", "300", "-x264-params", "aud=1", "-f", "h264", path],
        check=True)


def access_units(data):
    starts = [m.start() for m in re.finditer(b"\x00\x00\x00\x01\x09", data)]
    starts.append(len(data))
    return [data[a:b] for a, b in zip(starts, starts[1:])]


def is_key(unit):
    for m in re.finditer(b"\x00\x00\x01(.)", unit, re.S):
        if m.group(1)[0] & 0x1F == 5:
            return True
    return False


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def x_server_pid():
    # The display the receiver paints on, started by the rig.
    display = os.environ.get("DISPLAY", "")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]).startswith(b"Xvfb") and display.encode() in argv:
            return int(entry)
    return None


def decode_cpu(path, frames=None):
    limit = ["-frames:v", str(frames)] if frames else []
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-threads", "1", "-f", "h264", "-i", path]
                   + limit + ["-f", "null", "-"], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def bare_decode_cpu(path, count):
    # Per picture, without the program's start-up: best of three, each less a run that
    # decodes only the first picture.
    runs = [decode_cpu(path) - decode_cpu(path, 1) for _ in range(3)]
    return max(min(runs), 1e-6) / (count - 1)


async def share(units, pid, xpid):
    tls = ssl.create_default_context()
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE  # loopback to the receiver started here
    origin = f"https://127.0.0.1:{PORT}"
    async with websockets.connect(f"wss://127.0.0.1:{PORT}/", ssl=tls, origin=origin,
                                  max_size=1 << 20) as ws:
        await ws.send(json.dumps({"type": "hello", "name": "bench", "password": "", "codec": "h264"}))
        reply = json.loads(await asyncio.wait_for(ws.recv(), 20))
        assert reply["type"] == "welcome", reply
        c0 = cpu_s(pid)
        x0 = cpu_s(xpid) if xpid else 0
        start = time.monotonic()
        for i, unit in enumerate(units):
            delay = start + i / FPS - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            stamp = int(time.time() * 1e6)
            header = struct.pack(">BBBBQ", 1, 1 if is_key(unit) else 0, 1, 0, stamp)
            await ws.send(header + unit)
            if i % (2 * FPS) == 0:
                await ws.send(json.dumps({"type": "ping"}))
        # Let the last pictures be painted before the share ends.
        await asyncio.sleep(1.0)
        c1 = cpu_s(pid)
        x1 = cpu_s(xpid) if xpid else 0
    return c1 - c0, x1 - x0


def main():
    work = tempfile.mkdtemp(prefix="tavora-share-cpu-")
    path = os.path.join(work, "share.h264")
    record(path)
    with open(path, "rb") as f:
        units = access_units(f.read())
    home = os.path.join(work, "home")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    with open(os.path.join(config, "TavoraServer.ini"), "w") as f:
        f.write("[General]\n")
    with Receiver(home=home) as r:
        r.wait_for_log("share port 52443 listening")
        xpid = x_server_pid()
        used, xused = asyncio.run(share(units, r.proc.pid, xpid))
        r.wait_for_log("mirror capture to paint", timeout=30)
        r.wait_for_log(" dropped)", timeout=30)
        log = r.log()
    paint = re.search(r"mirror capture to paint: p50 ([\d.]+) ms, p95 ([\d.]+) ms \((\d+) frames\)", log)
    painted = int(paint.group(3))
    # A chunk dropped because the decoder was behind costs every picture up to the next
    # key frame (the recording answers no key-frame request): such a run is no per-frame
    # figure and says so.
    dropped = int(re.search(r"\((\d+) chunks, (\d+) dropped\)", log).group(2))
    bare = bare_decode_cpu(path, len(units))
    ours = used / max(painted, 1)
    xours = xused / max(painted, 1)
    print(f"H.264 1280x720: {len(units)} chunks sent, {painted} pictures painted; capture to paint "
          f"p50 {paint.group(1)} ms, p95 {paint.group(2)} ms")
    print(f"receiver CPU {ours * 1000:.2f} ms/frame, bare libavcodec decode {bare * 1000:.2f} ms/frame")
    if xpid:
        print(f"X server CPU {xours * 1000:.2f} ms/frame over the same share")
    else:
        print("X server CPU: not found (not an Xvfb display)")
    behind = f"; {dropped} chunks dropped, the receiver fell behind" if dropped else ""
    print(f"ratio cpu-per-frame receiver/bare-decode: {ours / bare:.2f} (goal <= {GOAL}{behind})")
    if xpid:
        print(f"ratio cpu-per-frame receiver+X-server/bare-decode: {(ours + xours) / bare:.2f} "
              f"(reported, not the goal)")


if __name__ == "__main__":
    main()
