"""Pictures end to end through the real receiver on Xvfb: URL pictures opened over the
control protocol, eviction with multi-screen off (STOP_MIRROR on 52030), pictures
pushed over UDP after "ScreenCap start", and the presence port of the running
receiver (announcement, screen picture)."""
import functools
import http.server
import io
import socket
import struct
import tempfile
import threading
import time

import pytest
from PIL import Image, ImageGrab

from tavora_rig import Receiver, connect, recv_until_quiet, wait_port

CONTROL, STATE, PRESENCE = 8121, 52030, 48689


@pytest.fixture(scope="module")
def files():
    root = tempfile.mkdtemp(prefix="tavora-files-")
    for name, colour in (("red.png", (220, 20, 20)), ("blue.png", (20, 20, 220)),
                         ("set a.png", (200, 200, 20)), ("b.png", (20, 200, 200)), ("c.png", (90, 90, 90)),
                         ("set a+b.png", (90, 20, 90))):
        Image.new("RGB", (1600, 900), colour).save(f"{root}/{name}")

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=root, **k)

        def log_message(self, *a):
            pass

        def do_GET(self):
            REQUESTS.append(self.path)
            super().do_GET()

    server = http.server.ThreadingHTTPServer(("0.0.0.0", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server.server_address[1]
    server.shutdown()


REQUESTS = []


@pytest.fixture(scope="module")
def receiver():
    with Receiver() as r:
        wait_port(CONTROL)
        wait_port(STATE)
        yield r


def command(sock, text):
    sock.sendall(text.encode())
    time.sleep(0.3)


def sender(ip, port):
    s = connect(CONTROL, source=ip)
    command(s, "sayHello phone")
    command(s, f"auth files {port} x")
    return s


def pixel(x=960, y=540, wait=1.5):
    time.sleep(wait)
    return ImageGrab.grab().getpixel((x, y))[:3]


def near(a, b, tolerance=30):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def test_multi_screen_off_evicts_the_sender_that_loses_the_screen(receiver, files):
    a_state = connect(STATE, source="127.0.0.2")
    a = sender("127.0.0.2", files)
    command(a, "setMultiScreenMode 0")
    command(a, "Openfile x /red.png image/png")
    assert near(pixel(), (220, 20, 20)), "A's picture is not on screen"
    b = sender("127.0.0.3", files)
    command(b, "Openfile x /blue.png image/png")
    assert near(pixel(), (20, 20, 220)), "B does not fill the screen"
    assert near(pixel(5, 5, wait=0), (20, 20, 220)) and near(pixel(1914, 1074, wait=0), (20, 20, 220))
    assert recv_until_quiet(a_state, quiet=1.0) == b"STOP_MIRROR"
    command(b, "ImageControl finish")
    assert near(pixel(), (0, 0, 0)), "the last window hid and the screen is empty again"
    for s in (a, b, a_state):
        s.close()


def test_picture_set_prefetches_neighbours_and_reports_the_url(receiver, files):
    d = sender("127.0.0.6", files)
    REQUESTS.clear()
    command(d, "Openfile x /b.png image/png /set%20a.png /c.png")
    assert near(pixel(), (20, 200, 200))
    assert sorted(REQUESTS) == ["/b.png", "/c.png", "/set%20a.png"]
    command(d, "Openfile x /set%20a.png image/png")
    assert near(pixel(), (200, 200, 20))
    assert len(REQUESTS) == 3, "the prefetched picture was downloaded again"
    # The report names the last picture that was downloaded as the first of its list;
    # one shown from the cache keeps the earlier text.
    d.sendall(b"ImageControl imagecurrentpos")
    assert recv_until_quiet(d, quiet=1.0) == f"http://127.0.0.6:{files}/b.png@$".encode()
    REQUESTS.clear()
    command(d, "Openfile x /set%20a%2Bb.png image/png")
    assert near(pixel(), (90, 20, 90))
    d.sendall(b"ImageControl imagecurrentpos")
    assert recv_until_quiet(d, quiet=1.0) == f"http://127.0.0.6:{files}/set a+b.png@$".encode()
    # Zoom and pan arrive without a reply and without harm, odd numbers included.
    command(d, "ImageControl scale 1.5 0.1 0.05")
    command(d, "ImageControl translate x y z")
    command(d, "ImageControl rotate 90")
    assert not near(pixel(), (0, 0, 0))
    command(d, "ImageControl finish")
    assert near(pixel(), (0, 0, 0))
    d.close()


def jpeg(colour):
    out = io.BytesIO()
    Image.new("RGB", (1600, 900), colour).save(out, "JPEG", quality=90)
    return out.getvalue()


def chunks(picture, rotation=0):
    last = (len(picture) - 1) // 1400
    for index in range(last + 1):
        payload = picture[index * 1400:(index + 1) * 1400]
        header = struct.pack(">IIQIIIQII", 1, 1, 0, len(picture), index, last, 0, len(payload), rotation)
        yield (header + payload).ljust(1450, b"\0")


def test_pushed_pictures_show_after_screencap_start(receiver, files):
    c = sender("127.0.0.4", files)
    command(c, "ScreenCap start")
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.4", 0))
    green = jpeg((20, 200, 20))
    for _ in range(3):
        for datagram in chunks(green):
            udp.sendto(datagram, ("127.0.0.1", PRESENCE))
            time.sleep(0.001)
        time.sleep(0.1)
    assert near(pixel(), (20, 200, 20)), "the pushed picture is not on screen"
    command(c, "ScreenCap finish")
    assert near(pixel(), (0, 0, 0))
    c.close()


def test_presence_port_of_the_running_receiver(receiver):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.5", 0))
    udp.settimeout(1.0)
    udp.sendto(struct.pack(">I", 0), ("127.0.0.1", PRESENCE))
    announcement, _ = udp.recvfrom(4096)
    assert len(announcement) == 1024
    text = announcement.split(b"\0")[0].decode()
    fields = text.split(":")
    assert fields[0] == "OstrelBox516" and fields[1].startswith("Tavora-")
    assert fields[2:] == ["8121", "25123", "56789", "sn=0x3f", "8"]
    assert announcement[len(text):] == b"\0" * (1024 - len(text))
    parts, last = {}, None
    deadline = time.time() + 6
    while time.time() < deadline and (last is None or len(parts) != last + 1):
        udp.sendto(struct.pack(">I", 26), ("127.0.0.1", PRESENCE))
        parts = {}
        try:
            while True:
                d, _ = udp.recvfrom(2048)
                assert len(d) == 1450
                _, _, _, total, index, last, _, length, _ = struct.unpack(">IIQIIIQII", d[:44])
                parts[index] = d[44:44 + length]
        except socket.timeout:
            pass
    picture = b"".join(parts[i] for i in sorted(parts))
    assert Image.open(io.BytesIO(picture)).size == (960, 540)
