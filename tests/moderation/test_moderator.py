"""The moderator page end to end: the real receiver with a mirroring sender (RTSP,
H.264 on the mirror-data port, the stop channel on 52030) and a browser sender (the
share page's WebSocket protocol spoken by a Python client). Its JSON interface must
list both with thumbnails, each action must change what the receiver's screen shows
and what the sender is told, and sessions, origins and the password lock-out must
hold. Real chromium renders the page in both languages."""
import asyncio
import http.client
import json
import os
import plistlib
import re
import ssl
import struct
import subprocess
import tempfile
import threading
import time

import pytest
import websockets
from PIL import ImageGrab

from mirrorstream import ENCODER_ARGS, avcc_stream, encode, mirror_setup, packet
from rtsp import Client
import tavora_rig
from tavora_rig import Receiver, connect, pass_password, recv_until_quiet, scaled, wait_port

SHARE, STATE = 52443, 52030
ORIGIN = "https://127.0.0.1:%d" % SHARE
MIRROR_IP = "127.0.0.2"
RED, ORANGE = (255, 0, 0), (204, 102, 51)
EVIDENCE = os.environ.get("TAVORA_MODERATOR_SHOTS")  # a folder for screenshots, for the documentation


def tls():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # loopback to the receiver started here
    return ctx


def api(path, body=None, cookie=None, origin=ORIGIN, source="127.0.0.1", method=None):
    """(status, JSON body, Set-Cookie) of one request to the moderator interface."""
    conn = http.client.HTTPSConnection("127.0.0.1", SHARE, context=tls(), timeout=scaled(10),
                                       source_address=(source, 0))
    headers = {"Host": "127.0.0.1:%d" % SHARE}
    if origin:
        headers["Origin"] = origin
    if cookie:
        headers["Cookie"] = "tavora_moderator=" + cookie
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    conn.request(method or ("POST" if body is not None else "GET"), path, body=data, headers=headers)
    r = conn.getresponse()
    raw = r.read()
    conn.close()
    return r.status, (json.loads(raw) if raw else {}), r.getheader("Set-Cookie") or ""


def login(password, source="127.0.0.1"):
    status, body, cookie = api("/api/login", {"password": password}, source=source)
    assert status == 200, (status, body)
    for attribute in ("Secure", "HttpOnly", "SameSite=Strict"):
        assert attribute in cookie, cookie
    return re.match(r"tavora_moderator=([0-9a-f]+);", cookie).group(1)


def wait_for(what, check, timeout=30):
    """The rig's wait with the moderator tests' longer deadline."""
    return tavora_rig.wait_for(what, check, timeout, every=0.2)


def state(cookie):
    status, body, _ = api("/api/state", cookie=cookie)
    assert status == 200, (status, body)
    return body


def near(pixel, want, tol=40):
    return all(abs(int(p) - q) <= tol for p, q in zip(pixel[:3], want))


def wait_pixels(points, timeout=30):
    def shows():
        shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
        return all(near(shot.getpixel(p), c) for p, c in points.items()) or None
    try:
        wait_for("screen shows %s" % points, shows, timeout)
    except AssertionError:
        shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
        raise AssertionError("screen shows %s, wanted %s" % ({p: shot.getpixel(p) for p in points}, points))


def start_receiver(settings, env=None, default_welcome=False):
    home = tempfile.mkdtemp(prefix="tavora-home-")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    with open(os.path.join(config, "TavoraServer.ini"), "w") as f:
        f.write("[General]\n" + settings)
    r = Receiver(home=home, env=env, default_welcome=default_welcome).start()
    r.wait_for_log("share port %d listening" % SHARE)
    wait_port(SHARE)
    return r


class MirrorSender:
    """A mirroring sender from MIRROR_IP: RTSP session kept alive, a red H.264 clip on
    the mirror-data port, and the stop channel the receiver tells STOP_MIRROR on."""

    def __init__(self, password=None):
        if password:
            wait_port(8121)
            pass_password(MIRROR_IP, password)
        self.stop_channel = connect(STATE, source=MIRROR_IP)
        self.rtsp = Client(source=MIRROR_IP)
        r = self.rtsp.call("SETUP", "rtsp://x", 1, mirror_setup("windowStream", MIRROR_IP, name=b"Lecturer PC"))
        assert r.status == "RTSP/1.0 200 OK"
        self.cseq = 1
        config, self.units = avcc_stream(encode("red", "1280x720", 30))
        self.data = connect(51030, source=MIRROR_IP)
        self.data.sendall(packet(256, config))
        self.running = True
        self.thread = threading.Thread(target=self._send, daemon=True)
        self.thread.start()

    def _send(self):
        # Pictures keep coming, 10 a second, like a screen being mirrored; OPTIONS
        # keep the session alive. Ends when the receiver drops the sender.
        i = 0
        while self.running:
            try:
                self.data.sendall(packet(257, self.units[i % len(self.units)]))
                if i % 10 == 0:
                    self.cseq += 1
                    self.rtsp.call("OPTIONS", "*", self.cseq)
            except OSError:
                return
            i += 1
            time.sleep(0.1)

    def told(self):
        return recv_until_quiet(self.stop_channel, quiet=1.0)

    def close(self):
        self.running = False
        self.thread.join(5)
        for s in (self.data, self.stop_channel):
            s.close()
        self.rtsp.close()


def orange_units():
    """A solid orange H.264 stream cut into access units as the share page sends them."""
    data = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0xcc6633:size=1280x720:rate=30", "-frames:v", "60",
         "-x264-params", "keyint=30"] + ENCODER_ARGS + ["-"], check=True, capture_output=True).stdout
    starts = [m.start() for m in re.finditer(b"\x00\x00\x00\x01\x09", data)] + [len(data)]
    return [data[a:b] for a, b in zip(starts, starts[1:])]


def is_key(unit):
    return any(m.group(1)[0] & 0x1F == 5 for m in re.finditer(b"\x00\x00\x01(.)", unit, re.S))


class BrowserSender:
    """The share page's protocol from a Python client: hello, then orange pictures at
    10 a second with pings, until the receiver stops it; what it is told is kept."""

    def __init__(self, name, password="", source="127.0.0.1"):
        self.name, self.password, self.source = name, password, source
        self.units = orange_units()
        self.told = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=lambda: asyncio.run(self._run()), daemon=True)
        self.thread.start()

    async def _run(self):
        try:
            async with websockets.connect("wss://127.0.0.1:%d/" % SHARE, ssl=tls(), origin=ORIGIN,
                                          local_addr=(self.source, 0), max_size=1 << 20) as ws:
                await ws.send(json.dumps({"type": "hello", "name": self.name, "password": self.password,
                                          "codec": "h264"}))
                self.told.append(json.loads(await ws.recv())["type"])
                if self.told[-1] != "welcome":
                    return
                reader = asyncio.ensure_future(self._read(ws))
                i = 0
                try:
                    while not self.done.is_set() and not reader.done():
                        unit = self.units[i % len(self.units)]
                        header = struct.pack(">BBBBQ", 1, 1 if is_key(unit) else 0, 1, 0, int(time.time() * 1e6))
                        await ws.send(header + unit)
                        if i % 10 == 0:
                            await ws.send(json.dumps({"type": "ping"}))
                        i += 1
                        await asyncio.sleep(0.1)
                except websockets.ConnectionClosed:
                    pass
                # What the receiver said before it closed is still read.
                await asyncio.wait_for(reader, 10) if not self.done.is_set() else reader.cancel()
        except (websockets.ConnectionClosed, asyncio.TimeoutError, asyncio.CancelledError):
            pass
        finally:
            self.told.append("closed")

    async def _read(self, ws):
        try:
            async for msg in ws:
                self.told.append(json.loads(msg)["type"])
        except websockets.ConnectionClosed:
            pass

    def close(self):
        self.done.set()
        self.thread.join(10)


def by_kind(s, kind):
    return [x for x in s["senders"] if x["kind"] == kind]


def test_room_is_listed_and_every_action_reaches_screen_and_senders():
    r = start_receiver("multi_screen=true\npassword=1234\n")
    mirror = browser = second = None
    try:
        # Nothing without a session; a wrong password gets nothing either.
        assert api("/api/state")[0] == 401
        assert api("/api/grid", {})[0] == 401
        assert api("/api/login", {"password": "9999"})[0] == 401
        cookie = login("1234")

        mirror = MirrorSender(password="1234")
        wait_pixels({(960, 540): RED})
        browser = BrowserSender("Visitor laptop", password="1234")
        # Two senders side by side, mirror first: red left, orange right.
        wait_pixels({(480, 540): RED, (1440, 540): ORANGE})
        s = wait_for("both senders listed with thumbnails", lambda: (
            lambda s: s if len(s["senders"]) == 2 and all(x["thumbnail"] for x in s["senders"]) else None)(
            state(cookie)))
        m, b = by_kind(s, "mirror")[0], by_kind(s, "browser")[0]
        assert m["name"] == "Lecturer PC" and m["address"] == MIRROR_IP and m["shown"]
        assert b["name"] == "Visitor laptop" and b["address"] == "127.0.0.1" and b["shown"]
        assert abs(b["since"] / 1000 - time.time()) < 120
        for x in (m, b):
            assert x["thumbnail"].startswith("data:image/jpeg;base64,")
        # Each window's own figures come along: the mirror's decoded size is what it sends,
        # and pictures are being shown.
        s = wait_for("the windows' figures", lambda: (
            lambda s: s if all(x["stats"] and x["stats"]["shownFps"] > 0 for x in s["senders"]) else None)(
            state(cookie)))
        m, b = by_kind(s, "mirror")[0], by_kind(s, "browser")[0]
        assert (m["stats"]["width"], m["stats"]["height"]) == (1280, 720), m["stats"]
        assert m["stats"]["kind"] == "mirror" and b["stats"]["kind"] == "browser"
        assert m["stats"]["latencyP95Ms"] is not None and m["stats"]["bitrateKbps"] > 0
        assert s["layout"] == "grid" and s["multiScreen"] is True and s["password"] == "1234"
        assert s["room"].startswith("Tavora-")

        # A request from another site is refused even with the session.
        assert api("/api/show", {"sender": b["id"]}, cookie=cookie, origin="https://evil.example")[0] == 403
        assert api("/api/show", {"sender": b["id"]}, cookie=cookie, origin=None)[0] == 403
        wait_pixels({(480, 540): RED, (1440, 540): ORANGE})

        # The browser share alone: it fills the screen, the mirror stays connected, hidden.
        assert api("/api/show", {"sender": b["id"]}, cookie=cookie)[0] == 200
        wait_pixels({(480, 540): ORANGE, (1440, 540): ORANGE})
        s = wait_for("alone", lambda: (lambda s: s if s["layout"] == "alone" else None)(state(cookie)))
        assert s["alone"] == b["id"] and not by_kind(s, "mirror")[0]["shown"]
        assert mirror.told() == b"", "the hidden sender was told to stop"
        assert "moderator 127.0.0.1: show %s alone" % b["id"] in r.log()

        save_screen("receiver-one-alone.png")

        # Back to the grid: both again.
        assert api("/api/grid", {}, cookie=cookie)[0] == 200
        wait_pixels({(480, 540): RED, (1440, 540): ORANGE})
        save_screen("receiver-grid.png")

        # Stop the browser share: its page is told, the mirror fills the screen.
        assert api("/api/stop", {"sender": b["id"]}, cookie=cookie)[0] == 200
        wait_for("the share ended", lambda: "closed" in browser.told)
        assert "stopped" in browser.told, browser.told
        wait_pixels({(480, 540): RED, (1440, 540): RED})
        wait_for("one sender left", lambda: len(state(cookie)["senders"]) == 1)
        assert "moderator 127.0.0.1: stop %s" % b["id"] in r.log()

        # Several at once off: only the sender whose turn it is stays (the newest share),
        # the mirror is told to stop over its stop channel.
        second = BrowserSender("Second laptop", password="1234", source="127.0.0.3")
        wait_pixels({(480, 540): RED, (1440, 540): ORANGE})
        assert api("/api/multiscreen", {"on": False}, cookie=cookie)[0] == 200
        wait_pixels({(480, 540): ORANGE, (1440, 540): ORANGE})
        assert mirror.told() == b"STOP_MIRROR"
        s = wait_for("several at once off", lambda: (lambda s: s if not s["multiScreen"] else None)(state(cookie)))
        assert api("/api/multiscreen", {"on": True}, cookie=cookie)[0] == 200
        wait_for("several at once on", lambda: state(cookie)["multiScreen"])

        # Mute and unmute the receiver's sound output.
        def sink_muted():
            return subprocess.run(["pactl", "get-sink-mute", "@DEFAULT_SINK@"], capture_output=True,
                                  text=True).stdout.strip()
        assert api("/api/mute", {"on": True}, cookie=cookie)[0] == 200
        wait_for("muted", lambda: sink_muted() == "Mute: yes" and state(cookie)["muted"] is True)
        assert api("/api/mute", {"on": False}, cookie=cookie)[0] == 200
        wait_for("unmuted", lambda: sink_muted() == "Mute: no" and state(cookie)["muted"] is False)
        assert api("/api/mute", {"on": "yes"}, cookie=cookie)[0] == 400

        # The live view pushes the room with the receiver's CPU and memory, only to a
        # session from this port's own page.
        async def live(cookie, origin):
            async with websockets.connect("wss://127.0.0.1:%d/api/live" % SHARE, ssl=tls(), origin=origin,
                                          extra_headers={"Cookie": "tavora_moderator=" + cookie}) as ws:
                return json.loads(await asyncio.wait_for(ws.recv(), scaled(10)))
        pushed = asyncio.run(live(cookie, ORIGIN))
        assert pushed["type"] == "state" and pushed["memory"] > 10 << 20 and pushed["cpu"] >= 0
        second_view = [x for x in pushed["senders"] if x["name"] == "Second laptop"]
        assert second_view and second_view[0]["shown"] and second_view[0]["thumbnail"], pushed["senders"]
        for bad_cookie, bad_origin in (("00", ORIGIN), (cookie, "https://evil.example")):
            with pytest.raises((websockets.ConnectionClosed, websockets.InvalidHandshake, asyncio.TimeoutError)):
                asyncio.run(live(bad_cookie, bad_origin))

        # A new password: shown in the room, the session from before it is refused,
        # and the sender's side needs the new one.
        assert api("/api/password", {}, cookie=cookie)[0] == 200
        r.wait_for_log("moderator 127.0.0.1: new password")
        wait_for("old session refused", lambda: api("/api/state", cookie=cookie)[0] == 401)
        fresh = wait_for("login with the new password", lambda: (
            lambda ini: login(ini) if ini and ini != "1234" else None)(read_password(r)))
        save_screen("receiver-new-password.png")  # the panel at the top shows the new one
        # A sender with the old password is refused now.
        late = BrowserSender("Late laptop", password="1234", source="127.0.0.7")
        wait_for("the late share refused", lambda: "closed" in late.told)
        assert late.told[0] == "password", late.told
        assert re.fullmatch(r"[2-9a-hjkmnp-z]{10}", state(fresh)["password"])
        # Log out: the session is gone.
        assert api("/api/logout", {}, cookie=fresh)[0] == 200
        assert api("/api/state", cookie=fresh)[0] == 401
    finally:
        for s in (browser, second, mirror):
            if s:
                s.close()
        r.stop()


def save_screen(name):
    """The receiver's screen as evidence for the documentation, when asked for."""
    if EVIDENCE and os.path.isdir(EVIDENCE):
        ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).save(os.path.join(EVIDENCE, name))


def read_password(r):
    with open(os.path.join(r.home, ".config", "TavoraServer", "TavoraServer.ini")) as f:
        m = re.search(r"^password=(.*)$", f.read(), re.M)
    return m.group(1).strip() if m else None


def test_lock_out_expiry_and_no_password():
    r = start_receiver("password=1234\n", env={"TAVORA_MODERATOR_IDLE_S": "3"})
    try:
        # Five wrong passwords lock the address out: even the right one is refused then,
        # while another address may still log in.
        for _ in range(5):
            assert api("/api/login", {"password": "0000"}, source="127.0.0.4")[0] == 401
        r.wait_for_log("moderator: 5 failed checks from 127.0.0.4")
        assert api("/api/login", {"password": "1234"}, source="127.0.0.4")[0] == 429
        cookie = login("1234", source="127.0.0.5")
        # A session idle longer than the limit has expired.
        assert api("/api/state", cookie=cookie, source="127.0.0.5")[0] == 200
        time.sleep(4)  # the idle limit itself is what is tested
        assert api("/api/state", cookie=cookie, source="127.0.0.5")[0] == 401
    finally:
        r.stop()
    # Without a password the PC itself logs in without one (other machines are refused:
    # every address here is the PC's own, so the unit test covers that).
    r = start_receiver("")
    try:
        status, body, _ = api("/api/state")
        assert (status, body["passwordSet"]) == (401, False)
        cookie = login("", source="127.0.0.1")
        assert api("/api/state", cookie=cookie)[0] == 200
        # Bounds: a body over the limit is not read, the connection is cut.
        with pytest.raises((http.client.HTTPException, OSError)):
            api("/api/login", {"password": "x" * 5000})
    finally:
        r.stop()


def test_chromium_renders_the_page_in_both_languages():
    from browserrig import Browser, SharedDisplay, spki_pin
    r = start_receiver("password=1234\n")
    pin = spki_pin(os.path.join(r.home, ".config", "TavoraServer", "share_certificate.pem"))
    mirror = None
    try:
        mirror = MirrorSender(password="1234")
        wait_pixels({(960, 540): RED})
        with SharedDisplay("#202020") as screen:
            for lang, title in (("en", "Moderate the room"), ("zh", "会议室管理")):
                url = "https://127.0.0.1:%d/moderate?lang=%s#password=1234" % (SHARE, lang)
                with Browser(screen.display, url, pin,
                             extra_args=("--window-position=0,0", "--window-size=1280,720")) as b:
                    wait_for("page rendered", lambda: "tavora-moderate shown: %s / 1" % title in b.log(), 60)
                    # Painted: the page's panel grew down past the room's facts and the
                    # sender's row with its thumbnail (a dark picture box inside the panel).
                    def painted():
                        shot = ImageGrab.grab(xdisplay=screen.display)
                        return near(shot.getpixel((640, 420)), (39, 48, 64), 6) and shot
                    shot = wait_for("the room painted", painted, 30)
                    if EVIDENCE and os.path.isdir(EVIDENCE):
                        shot.save(os.path.join(EVIDENCE, "moderate-%s.png" % lang))
        assert "moderator 127.0.0.1: login" in r.log()
    finally:
        if mirror:
            mirror.close()
        r.stop()
