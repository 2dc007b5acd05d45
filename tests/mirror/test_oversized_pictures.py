"""Streams declaring pictures far beyond what any sender sends (black H.264 at
12288x12288 and 8192x8192 made by ffmpeg, a VP9 key frame claiming 12288x12288), sent
to the real receiver as browser shares and as a mirror stream, one and three at once:
the receiver's memory must stay bounded, each must be refused with a log line, and a
normal 1920x1080 share afterwards must still show."""
import asyncio
import json
import os
import ssl
import struct
import subprocess
import tempfile
import threading
import time

import pytest
import websockets
from PIL import ImageGrab

from mirrorstream import avcc_stream, mirror_setup, packet
from rtsp import Client
from tavora_rig import Receiver, connect, scaled, wait_port

SHARE = 52443
ORIGIN = "https://127.0.0.1:%d" % SHARE
GROWTH_LIMIT_KB = 300 * 1024
ORANGE = (204, 102, 51)


def ffmpeg(size, codec_args, fmt, colour="black", frames=1):
    return subprocess.Popen(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=%s:size=%s:rate=30" % (colour, size),
         "-frames:v", str(frames), "-pix_fmt", "yuv420p"] + codec_args + ["-f", fmt, "-"],
        stdout=subprocess.PIPE)


X264 = ["-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency"]


def vp9_claiming(width, height):
    """A real libvpx key frame whose header claims width x height (encoding one at that
    size takes libvpx gigabytes; the receiver reads only the header to size itself)."""
    ivf = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=black:size=64x64:rate=30",
                          "-frames:v", "1", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-f", "ivf", "-"],
                         check=True, capture_output=True).stdout
    (n,) = struct.unpack_from("<I", ivf, 32)
    frame = bytearray(ivf[44:44 + n])
    # Profile 0 key frame: 8 bits of flags, 24 of sync code, 4 of colour, then the size.
    assert frame[0] >> 4 == 0b1000 and frame[1:4] == b"\x49\x83\x42"
    bits = int.from_bytes(frame[:9], "big")
    mask = ((1 << 32) - 1) << 4
    bits = (bits & ~mask) | ((((width - 1) << 16) | (height - 1)) << 4)
    frame[:9] = bits.to_bytes(9, "big")
    return bytes(frame)


@pytest.fixture(scope="module")
def bombs():
    jobs = {"h264_12k": ffmpeg("12288x12288", X264, "h264"), "h264_8k": ffmpeg("8192x8192", X264, "h264"),
            "orange": ffmpeg("1920x1080", X264 + ["-g", "10"], "h264", colour="0xcc6633", frames=20)}
    out = {k: p.communicate()[0] for k, p in jobs.items()}
    assert all(out.values()) and all(p.returncode == 0 for p in jobs.values())
    out["vp9_12k"] = vp9_claiming(12288, 12288)
    return out


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


class Watch:
    """Samples the receiver's resident memory; past the limit it ends the receiver (a
    receiver without the limit would otherwise take the machine's memory)."""

    def __init__(self, receiver):
        self.receiver, self.base = receiver, rss_kb(receiver.proc.pid)
        self.peak, self.stop = self.base, threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set() and self.receiver.alive():
            try:
                self.peak = max(self.peak, rss_kb(self.receiver.proc.pid))
            except (OSError, StopIteration):
                return
            if self.peak - self.base > GROWTH_LIMIT_KB:
                self.receiver.proc.kill()
                return
            time.sleep(0.02)

    def growth_mb(self):
        return (self.peak - self.base) / 1024


def tls():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # loopback to the receiver started here
    return ctx


def key_units(data):
    """Access units of an Annex-B stream, cut before each SPS or non-IDR slice run."""
    starts = []
    i = data.find(b"\x00\x00\x00\x01")
    while i >= 0:
        kind = data[i + 4] & 0x1F
        if kind in (7, 1) and (not starts or kind == 7 or data[starts[-1] + 4] & 0x1F != 7):
            starts.append(i)
        i = data.find(b"\x00\x00\x00\x01", i + 4)
    starts.append(len(data))
    return [data[a:b] for a, b in zip(starts, starts[1:]) if b > a]


async def share(source, codec, chunks, hold, told):
    """One share: hello, then `chunks` (bytes, key), then pings until `hold` is set."""
    async with websockets.connect("wss://127.0.0.1:%d/" % SHARE, ssl=tls(), origin=ORIGIN,
                                  local_addr=(source, 0), max_size=1 << 20) as ws:
        await ws.send(json.dumps({"type": "hello", "name": "share " + source, "password": "", "codec": codec}))
        told.append(json.loads(await ws.recv())["type"])
        number = 1 if codec == "h264" else 2
        i = 0
        while not hold.is_set():
            data, key = chunks[i % len(chunks)]
            await ws.send(struct.pack(">BBBBQ", 1, 1 if key else 0, number, 0, int(time.time() * 1e6)) + data)
            if i % 10 == 0:
                await ws.send(json.dumps({"type": "ping"}))
            i += 1
            await asyncio.sleep(0.1)


class Shares:
    def __init__(self, specs):
        self.hold, self.told = threading.Event(), []

        async def all_of():
            await asyncio.gather(*(share(s, c, ch, self.hold, self.told) for s, c, ch in specs),
                                 return_exceptions=True)

        self.thread = threading.Thread(target=lambda: asyncio.run(all_of()), daemon=True)
        self.thread.start()

    def close(self):
        self.hold.set()
        self.thread.join(scaled(20))


def mirror_stream(source, stream):
    """A mirroring sender's session (RTSP SETUP) and the stream on the mirror-data port."""
    rtsp = Client(source=source)
    assert rtsp.call("SETUP", "rtsp://x", 1, mirror_setup("windowStream", source)).status == "RTSP/1.0 200 OK"
    config, units = avcc_stream(stream)
    data = connect(51030, source=source)
    data.sendall(packet(256, config) + b"".join(packet(257, u) for u in units))
    return rtsp, data


def start_receiver():
    home = tempfile.mkdtemp(prefix="tavora-home-")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    with open(os.path.join(config, "TavoraServer.ini"), "w") as f:
        f.write("[General]\nmulti_screen=true\n")
    r = Receiver(home=home).start()
    r.wait_for_log("share port %d listening" % SHARE)
    for port in (SHARE, 51040, 51030):
        wait_port(port)
    return r


def wait_refusals(receiver, watch, count, timeout=30):
    deadline = time.time() + scaled(timeout)
    while time.time() < deadline and receiver.alive():
        if receiver.log().count("video refused: picture") >= count:
            return
        time.sleep(0.1)
    assert receiver.alive(), "receiver ended: grew by %.0f MB" % watch.growth_mb()
    raise AssertionError("%d refusals logged, wanted %d:\n%s" % (
        receiver.log().count("video refused: picture"), count, receiver.log()[-3000:]))


def shows_orange(timeout=30):
    deadline = time.time() + scaled(timeout)
    while time.time() < deadline:
        shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
        px = shot.getpixel((shot.width // 2, shot.height // 2))[:3]
        if all(abs(a - b) <= 40 for a, b in zip(px, ORANGE)):
            return True
        time.sleep(0.2)
    return False


CASES = {
    "share_h264_12288": [("share", "127.0.0.3", "h264_12k")],
    "share_h264_8192": [("share", "127.0.0.3", "h264_8k")],
    "share_vp9_12288": [("share", "127.0.0.3", "vp9_12k")],
    "mirror_h264_12288": [("mirror", "127.0.0.4", "h264_12k")],
    "three_at_once": [("share", "127.0.0.3", "h264_12k"), ("share", "127.0.0.5", "h264_12k"),
                      ("mirror", "127.0.0.4", "h264_8k")],
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_oversized_pictures_are_refused_with_bounded_memory(bombs, case):
    r = start_receiver()
    watch = Watch(r)
    senders, mirrors = [], []
    try:
        specs = []
        for kind, source, name in CASES[case]:
            if kind == "mirror":
                mirrors.append(mirror_stream(source, bombs[name]))
            elif name.startswith("vp9"):
                specs.append((source, "vp9", [(bombs[name], True)]))
            else:
                specs.append((source, "h264", [(bombs[name], True)]))
        if specs:
            senders.append(Shares(specs))
        wait_refusals(r, watch, len(CASES[case]))
        for s in senders:
            s.close()
        for rtsp, data in mirrors:
            data.close()
            rtsp.close()
        assert r.alive(), "receiver ended: grew by %.0f MB" % watch.growth_mb()
        assert watch.growth_mb() * 1024 <= GROWTH_LIMIT_KB, "grew by %.0f MB" % watch.growth_mb()

        # A normal share still shows on the same receiver.
        units = key_units(bombs["orange"])
        normal = Shares([("127.0.0.6", "h264", [(u, (u[4] & 0x1F) == 7) for u in units])])
        try:
            assert shows_orange(), "the normal share after the refused ones does not show"
        finally:
            normal.close()
        print("%s: receiver grew by %.0f MB at most" % (case, watch.growth_mb()))
    finally:
        watch.stop.set()
        r.stop()
