"""A test sender mirrors to the running receiver: RTSP SETUP on 51040, an ffmpeg-made
H.264 clip of one solid colour on 51030, the input back-channel on 52020. The X
server's screenshot must show the colour with bars, clicks and wheel on the picture
must come back as exact records, and a silent sender must time out."""
import os
import plistlib
import struct
import subprocess
import tempfile
import time

import pytest
from PIL import ImageGrab

from rtsp import Client
from tavora_rig import Receiver, connect, recv_until_quiet, wait_port

SENDER = "127.0.0.2"


def encode(colour, size, frames=30):
    path = tempfile.mktemp(suffix=".h264")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=%s:size=%s:rate=30" % (colour, size), "-frames:v", str(frames),
                    "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                    "-pix_fmt", "yuv420p", "-bsf:v", "h264_metadata=aud=insert", "-f", "h264",
                    path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    os.unlink(path)
    return data


def nal_units(data):
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    for n, s in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
        while end > s and data[end - 1] == 0:
            end -= 1
        yield data[s:end]


def avcc_stream(data):
    """The sender's form: an avcC record, then access units of length-prefixed NALs."""
    sps = pps = None
    units, unit = [], b""
    for nal in nal_units(data):
        kind = nal[0] & 0x1F
        if kind == 9:
            if unit:
                units.append(unit)
            unit = b""
        elif kind == 7:
            sps = sps or nal
        elif kind == 8:
            pps = pps or nal
        else:
            unit += struct.pack(">I", len(nal)) + nal
    if unit:
        units.append(unit)
    config = bytes([1]) + sps[1:4] + b"\xff\xe1" + struct.pack(">H", len(sps)) + sps
    config += b"\x01" + struct.pack(">H", len(pps)) + pps
    return config, units


def packet(kind, payload):
    return struct.pack("<IHH", len(payload), kind, 0) + bytes(120) + payload


def mirror_setup(flag):
    stream = {"type": 110, flag: True, "machine_name": b"Test PC",
              "machine_mac_address": b"AA:BB:CC:DD:EE:01", "machine_ip": SENDER.encode()}
    return plistlib.dumps({"streams": [stream]}, fmt=plistlib.FMT_BINARY)


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def near(pixel, want, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(pixel[:3], want))


@pytest.fixture(scope="module")
def receiver():
    with Receiver() as r:
        for port in (51040, 51030, 52020):
            wait_port(port)
        yield r


def test_mirrored_picture_input_and_keep_alive_expiry(receiver):
    back = connect(52020, source=SENDER)
    receiver.wait_for_log("touch message server new connection " + SENDER)
    rtsp = Client(source=SENDER)
    r = rtsp.call("SETUP", "rtsp://x", 1, mirror_setup("windowStream"))
    assert plistlib.loads(r.body) == {"streams": [{"type": 110, "dataPort": 51030}]}
    r = rtsp.call("OPTIONS", "*", 2)
    assert r.status == "RTSP/1.0 200 OK"
    last_keep_alive = time.time()

    # 4:3 picture on the 16:9 screen: 1440 x 1080 in the middle, bars of 240 each side.
    config, units = avcc_stream(encode("red", "960x720"))
    data = connect(51030, source=SENDER)
    data.sendall(packet(256, config) + b"".join(packet(257, u) for u in units))
    deadline = time.time() + 10
    while True:
        shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
        if near(shot.getpixel((960, 540)), (255, 0, 0)) or time.time() > deadline:
            break
        time.sleep(0.2)
    assert shot.size == (1920, 1080)
    assert near(shot.getpixel((960, 540)), (255, 0, 0)), shot.getpixel((960, 540))
    assert near(shot.getpixel((250, 540)), (255, 0, 0))
    assert near(shot.getpixel((1670, 100)), (255, 0, 0))
    assert near(shot.getpixel((230, 540)), (0, 0, 0))
    assert near(shot.getpixel((1690, 540)), (0, 0, 0))

    # Mouse on the picture: kind 6 records, little-endian, in the 1920 x 1080 space.
    recv_until_quiet(back, quiet=0.3)
    xdotool("mousemove", 960, 540)
    xdotool("click", 1)
    got = recv_until_quiet(back, quiet=0.5)
    assert got == bytes.fromhex("0600c0031c020000" "0601c0031c020000")
    xdotool("mousemove", 240, 0)  # the left edge of the picture, top of the screen
    xdotool("click", 3)
    got = recv_until_quiet(back, quiet=0.5)
    assert got == bytes.fromhex("0604000000000000" "0608000000000000")
    xdotool("mousemove", 960, 540)
    xdotool("click", 4)  # wheel away from the user
    got = recv_until_quiet(back, quiet=0.5)
    assert got == bytes.fromhex("0610c0031c027800")

    # No keep-alive: 10 s after the last OPTIONS the sender is disconnected, 6 s after
    # that the page hides.
    t0 = last_keep_alive
    receiver.wait_for_log("mirror player timeout,exit...", timeout=15)
    assert time.time() - t0 >= 9.5
    receiver.wait_for_log("Server::disconnect", timeout=5)
    receiver.wait_for_log("mirror player ui quit with timeout", timeout=10)
    assert time.time() - t0 >= 15.5
    receiver.wait_for_log("hide layout ................... 4", timeout=5)
    data.settimeout(5)
    assert data.recv(1) == b""  # the mirror-data connection was dropped
    rtsp.close()
    back.close()

    # The next connection from the same address works again. Like a real sender it
    # keeps its session alive with OPTIONS: without them the receiver rightly drops a
    # sender that is silent for 10 s (on a loaded machine that used to happen before
    # the TEARDOWN below was sent, and the page then hid only 6 s later).
    rtsp = Client(source=SENDER)
    r = rtsp.call("SETUP", "rtsp://x", 1, mirror_setup("windowStream"))
    assert r.status == "RTSP/1.0 200 OK"
    cseq = [1]

    def keep_alive():
        cseq[0] += 1
        assert rtsp.call("OPTIONS", "*", cseq[0]).status == "RTSP/1.0 200 OK"

    config, units = avcc_stream(encode("blue", "1280x720", 15))
    keep_alive()
    data = connect(51030, source=SENDER)
    data.sendall(packet(256, config) + b"".join(packet(257, u) for u in units))
    deadline = time.time() + 20
    while time.time() < deadline:
        if near(ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).getpixel((960, 540)), (0, 0, 255)):
            break
        keep_alive()
        time.sleep(0.2)
    assert near(ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).getpixel((960, 540)), (0, 0, 255))

    # TEARDOWN of the mirror stream hides the page; its reply comes after the hide.
    keep_alive()
    cseq[0] += 1
    r = rtsp.call("TEARDOWN", "rtsp://x", cseq[0],
                  plistlib.dumps({"streams": [{"type": 110}]}, fmt=plistlib.FMT_BINARY))
    assert r is not None and r.status == "RTSP/1.0 200 OK"
    deadline = time.time() + 10
    while time.time() < deadline:
        if not near(ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).getpixel((960, 540)), (0, 0, 255)):
            break
        time.sleep(0.2)
    assert not near(ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).getpixel((960, 540)), (0, 0, 255))
    data.close()
    rtsp.close()
