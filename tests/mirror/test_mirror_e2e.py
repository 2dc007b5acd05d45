"""A test sender mirrors to the running receiver: RTSP SETUP on 51040, an ffmpeg-made
H.264 clip of one solid colour on 51030, the input back-channel on 52020. The X
server's screenshot must show the colour with bars, clicks and wheel on the picture
must come back as exact records, and a silent sender must time out."""
import os
import plistlib
import subprocess
import time

import pytest
from PIL import ImageGrab

from mirrorstream import avcc_stream, encode, packet
from mirrorstream import mirror_setup as sender_setup
from rtsp import Client
from tavora_rig import Receiver, connect, recv_until_quiet, wait_port

SENDER = "127.0.0.2"


def mirror_setup(flag):
    return sender_setup(flag, SENDER)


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
