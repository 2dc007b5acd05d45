"""Sharing from a browser, end to end: Debian's chromium captures a virtual display of
known colour and shares it through the page the receiver serves on its TLS share
port; the receiver's own X screen must show that colour. Grid, eviction with the page
told, the password gate counted with the control protocol's, closing the browser and
VP9 go through the same real path."""
import array
import json
import os
import re
import socket
import ssl
import subprocess
import tempfile
import time

import pytest
from PIL import ImageGrab

from browserrig import SIZES, Browser, SharedDisplay, open_browser, spki_pin
from tavora_rig import Receiver, connect, recv_until_quiet, scaled, wait_port

SHARE, CONTROL = 52443, 8121
BLUE, ORANGE, GREEN, PURPLE = "#3366cc", "#cc6633", "#33aa55", "#8844aa"
BLUE_RGB, ORANGE_RGB, GREEN_RGB, PURPLE_RGB = (51, 102, 204), (204, 102, 51), (51, 170, 85), (136, 68, 170)
# Points of the receiver's screen outside the sharing browser's window (640,360 to
# 1280,720 of a 1920x1080 shared screen, and the same share of a larger one).
ROOT_POINTS = ((1440, 200), (200, 900))


def near(pixel, want, tol=40):
    return all(abs(int(p) - q) <= tol for p, q in zip(pixel[:3], want))


def wait_pixels(points, timeout=60):
    """Until the receiver's screen shows each (x, y) -> colour."""
    deadline = time.time() + scaled(timeout)
    got = None
    while time.time() < deadline:
        shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
        got = {p: shot.getpixel(p)[:3] for p in points}
        if all(near(got[p], c) for p, c in points.items()):
            return
        time.sleep(0.2)
    path = os.path.join(tempfile.gettempdir(), "tavora-share-failed-%d.png" % os.getpid())
    shot.save(path)
    raise AssertionError("screen shows %s, wanted %s (screenshot %s)" % (got, points, path))


def start_receiver(settings=""):
    home = tempfile.mkdtemp(prefix="tavora-home-")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    with open(os.path.join(config, "TavoraServer.ini"), "w") as f:
        f.write("[General]\n" + settings)
    r = Receiver(home=home).start()
    r.wait_for_log("share port %d listening" % SHARE)
    wait_port(SHARE)
    return r, spki_pin(os.path.join(config, "share_certificate.pem"))


def url(query=""):
    return "https://127.0.0.1:%d/?auto=1%s" % (SHARE, query)


def certificate(r):
    return os.path.join(r.home, ".config", "TavoraServer", "share_certificate.pem")


def save_shot(name):
    shots = os.environ.get("TAVORA_SHARE_SHOTS")  # for the documentation
    if shots:
        ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).save(os.path.join(shots, name))


def landmarks(shared):
    """Draws an orange and a green rectangle at fixed fractions of the shared display
    and returns the receiver's pixels (on its 1920 x 1080 screen, the picture filling
    it) that tell a picture scaled to fit from one cropped or shown at its own size:
    just inside and just outside each rectangle's edges."""
    w, h = shared.size
    shared.rectangle(w // 8, h // 8, w // 4, h // 4, ORANGE)  # receiver 240..720 x 135..405
    shared.rectangle(0, h * 3 // 4, w // 4, h // 4, GREEN)  # receiver 0..480 x 810..1080
    return {(260, 155): ORANGE_RGB, (700, 385): ORANGE_RGB, (760, 440): BLUE_RGB, (200, 100): BLUE_RGB,
            (20, 1060): GREEN_RGB, (460, 830): GREEN_RGB, (520, 830): BLUE_RGB,
            (460, 770): BLUE_RGB, (1440, 270): BLUE_RGB}


# The page's bounds on the encoder it keeps: frames held, share of frames left out, and
# the smallest size it steps down to (for a 16:9 screen).
MAX_HELD, MAX_LEFT_OUT, SMALLEST = 8, 0.3, "640x360"
ROOM = [(browser, size, "h264", "") for browser in ("chromium", "firefox") for size in SIZES]


# Firefox gives the screen only within a few seconds of the visitor's click: the
# page's password check before the screen is picked must leave it that time.
@pytest.mark.parametrize("browser,size,codec,password",
                         ROOM + [("firefox", "1080p", "vp9", ""), ("firefox", "1440p", "h264", "1234")],
                         ids=lambda v: v or "open")
def test_a_laptop_screen_fills_the_big_screen(browser, size, codec, password):
    # A laptop's whole screen, at the sizes laptops have, from either Debian browser:
    # the receiver shows it scaled to its own screen, edges where they belong.
    r, _ = start_receiver("password=%s\n" % password if password else "")
    try:
        with SharedDisplay(BLUE, SIZES[size]) as shared:
            points = landmarks(shared)
            query = "&name=Laptop" + ("&codec=vp9" if codec == "vp9" else "")
            page = url(query) + ("#password=" + password if password else "")
            with open_browser(browser, shared, page, certificate(r)) as b:
                b.wait_state("sharing")
                # The encoder the page keeps gives each frame's chunk back within a few
                # frames (firefox's H.264 holds more than a second of them: the page
                # leaves it), and keeps up with the screen unless no smaller size is left.
                chosen, held, behind = b.settled_encoder()
                print("%s %s: the page keeps %s (%d frames held, left out %s); it went through %s" % (
                    browser, size, chosen, held, behind, re.findall(r"tavora-share encoder[^:]*: [^\n\"]*", b.log())))
                assert held <= MAX_HELD, (chosen, held)
                assert behind is None or behind <= MAX_LEFT_OUT or chosen.endswith(SMALLEST), (chosen, behind)
                final = re.findall(r"tavora-share codec: (\w+)", b.log())[-1]
                assert final == ("vp9" if chosen.startswith("vp09") else "h264"), (final, chosen)
                # What chromium is asked for it keeps; a VP9 share stays VP9.
                if browser == "chromium" or codec == "vp9":
                    assert final == codec, b.log()[-3000:]
                wait_pixels(points)
                if (browser, size, codec, password) in (("chromium", "1080p", "h264", ""),
                                                        ("firefox", "1440p", "h264", "")):
                    save_shot("receiver-%s-%s.png" % (browser, size))
            deadline = time.time() + scaled(30)
            while r.log().count("closed by the page") < r.log().count("shares with ") and time.time() < deadline:
                time.sleep(0.1)
        assert re.findall(r"shares with (H\.264|VP9)", r.log())[-1] == ("VP9" if final == "vp9" else "H.264")
    finally:
        r.stop()


@pytest.fixture(scope="module")
def displays():
    with SharedDisplay(BLUE) as blue, SharedDisplay(ORANGE) as orange:
        yield blue.display, orange.display


def test_page_and_certificate_over_tls():
    r, pin = start_receiver()
    try:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        with socket.create_connection(("127.0.0.1", SHARE)) as raw, ctx.wrap_socket(raw) as s:
            cert = s.getpeercert(binary_form=True)
            s.sendall(b"GET /?lang=zh HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            reply = recv_until_quiet(s, quiet=1.0)
        assert reply.startswith(b"HTTP/1.1 200 OK\r\n") and b"/share.js" in reply
        import hashlib
        fp = ":".join("%02X" % b for b in hashlib.sha256(cert).digest())
        assert "certificate SHA-256 " + fp in r.log()
        home_config = os.path.join(r.home, ".config", "TavoraServer")
        assert os.stat(os.path.join(home_config, "share_key.pem")).st_mode & 0o777 == 0o600
        # Caps: six connections of one address at once; the seventh is closed at once.
        held = [connect(SHARE, source="127.0.0.5") for _ in range(6)]
        extra = connect(SHARE, source="127.0.0.5")
        extra.settimeout(scaled(5))
        assert extra.recv(1) == b"", "a seventh connection of one address was kept"
        other = connect(SHARE, source="127.0.0.6")
        other.settimeout(0.5)
        with pytest.raises(socket.timeout):
            other.recv(1)  # another address is still served
        for s in held + [extra, other]:
            s.close()
    finally:
        r.stop()


@pytest.mark.parametrize("first,second", [(("chromium", "720p"), ("chromium", "720p")),
                                          (("chromium", "1080p"), ("firefox", "1440p"))],
                         ids=lambda v: "%s-%s" % v)
def test_grid_then_closing_a_browser_frees_its_place(first, second):
    r, _ = start_receiver("multi_screen=true\n")
    try:
        with SharedDisplay(BLUE, SIZES[first[1]]) as blue, SharedDisplay(ORANGE, SIZES[second[1]]) as orange, \
                open_browser(first[0], blue, url("&name=Blue"), certificate(r)) as a:
            a.wait_state("sharing")
            # The captured screen fills the receiver's: its top half is the root colour.
            wait_pixels({(480, 270): BLUE_RGB, (1440, 270): BLUE_RGB})
            with open_browser(second[0], orange, url("&name=Orange"), certificate(r)) as b:
                b.wait_state("sharing")
                # Two windows side by side, each picture letterboxed to 960 x 540 in
                # the middle of its half: the upper halves show the root colours.
                wait_pixels({(240, 400): BLUE_RGB, (1200, 400): ORANGE_RGB})
                save_shot("receiver-grid-%s-%s.png" % (first[0], second[0]))
            # B's browser is gone: A has the whole screen again.
            wait_pixels({(480, 270): BLUE_RGB, (1440, 270): BLUE_RGB})
            assert "closed by the page" in r.log()
            # The closed share's pictures were timed from the page's capture to paint.
            r.wait_for_log("mirror capture to paint: p50 ")
    finally:
        r.stop()


def test_multi_screen_off_stops_the_first_share_and_vp9_works(displays):
    r, pin = start_receiver()
    blue, orange = displays
    try:
        with Browser(blue, url(), pin) as a:
            a.wait_state("sharing")
            wait_pixels({(960, 270): BLUE_RGB})
            with Browser(orange, url("&codec=vp9"), pin) as b:
                b.wait_state("sharing")
                assert "tavora-share codec: vp9" in b.log()
                a.wait_state("stoppedByReceiver")
                wait_pixels({(480, 270): ORANGE_RGB, (1440, 270): ORANGE_RGB})
                assert "shares with VP9" in r.log()
    finally:
        r.stop()


def test_password_gate_counts_with_the_control_protocol(displays):
    r, pin = start_receiver("password=1234\n")
    blue, _ = displays
    try:
        with Browser(blue, url() + "#password=1234", pin) as a:
            a.wait_state("sharing")
            wait_pixels({(480, 270): BLUE_RGB})
        with Browser(blue, url() + "#password=9999", pin) as a:
            a.wait_state("wrongPassword")
            assert "sharing" not in a.states()
        r.wait_for_log("wrong password")
        # Four more wrong checks over the control protocol from the same address make
        # five: the lock-out starts, so the browser's failure was counted with them.
        c = connect(CONTROL, source="127.0.0.1")
        c.sendall(b"sayHello phone")
        recv_until_quiet(c)
        for _ in range(4):
            c.sendall(b"CHECKPASSWORD 0000")
            assert b"check falied" in recv_until_quiet(c, quiet=1.0)
        c.close()
        r.wait_for_log("CHECKPASSWORD: 5 failed checks from 127.0.0.1")
        # Locked out: even the right password is refused now, and the page says so.
        with Browser(blue, url() + "#password=1234", pin) as a:
            a.wait_state("locked")
        assert "password check refused while locked out" in r.log()
    finally:
        r.stop()


TONE_PAGE = """<!doctype html><html><head><title>tavora-tone</title></head><body>tone<script>
const ctx = new AudioContext();
const tone = ctx.createOscillator();
tone.frequency.value = 1000;
const gain = ctx.createGain();
gain.gain.value = 0.5;
tone.connect(gain).connect(ctx.destination);
tone.start();
</script></body></html>"""


def monitor_tone(seconds=1.0):
    """(peak, frequency in Hz) of what the default sink played for `seconds`, left channel."""
    raw = subprocess.run(["timeout", str(seconds), "parec", "-d", "@DEFAULT_MONITOR@", "--format=s16le",
                          "--rate=48000", "--channels=2", "--raw"], capture_output=True).stdout
    left = array.array("h", raw[: len(raw) // 4 * 4])[0::2]
    if len(left) < 4800:
        return 0, 0.0
    peak = max(abs(v) for v in left)
    crossings = sum(1 for a, b in zip(left, left[1:]) if (a < 0) != (b < 0))
    return peak, crossings / 2 / (len(left) / 48000)


def test_tab_audio_is_played_by_the_receiver(displays, tmp_path):
    # The page shares another tab that plays a 1 kHz tone. Chromium plays its own sound
    # into a null sink of its own, so the default sink carries only what the receiver plays.
    (tmp_path / "tone.html").write_text(TONE_PAGE)
    pages = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", "8765", "--bind", "127.0.0.1", "-d",
                              str(tmp_path)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    module = subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=tavora_browser"],
                            check=True, capture_output=True, text=True).stdout.strip()
    r, pin = start_receiver()
    try:
        wait_port(8765)
        peak, _ = monitor_tone()
        assert peak < 100, "the sink is not silent before the share"
        with Browser(displays[0], ["http://127.0.0.1:8765/tone.html", url()], pin,
                     extra_args=["--auto-select-tab-capture-source-by-title=tavora-tone"],
                     extra_env={"PULSE_SINK": "tavora_browser"}) as b:
            b.wait_state("sharing")
            assert "tavora-share audio: Tab audio" in b.log()
            deadline = time.time() + scaled(60)
            heard = (0, 0.0)
            while time.time() < deadline:
                heard = monitor_tone()
                if heard[0] > 4000 and abs(heard[1] - 1000) < 30:
                    break
            assert heard[0] > 4000 and abs(heard[1] - 1000) < 30, "receiver played %s (peak, Hz)" % (heard,)
        r.wait_for_log("audio: ")
        assert " 0 refused" in r.log()
    finally:
        r.stop()
        pages.terminate()
        pages.wait()
        subprocess.run(["pactl", "unload-module", module])


@pytest.mark.parametrize("size", ["1920x1080", "2560x1440"])
def test_a_laptop_screen_of_full_hd_or_larger_shows_on_the_big_screen(size):
    r, pin = start_receiver()
    try:
        with SharedDisplay(GREEN, size) as shared, Browser(shared.display, url(), pin) as b:
            b.wait_state("sharing")
            wait_pixels({p: GREEN_RGB for p in ROOT_POINTS})
            # H.264 at a level that admits 1920x1088 at 30 frames a second; a larger
            # screen is scaled down to fit.
            assert re.search(r"tavora-share encoder: avc1\.[0-9A-F]{4}(28|2A) 1920x1080", b.log()), b.log()[-3000:]
            r.wait_for_log("picture on screen")
            shown_ms = int(re.search(r"picture on screen (\d+) ms after the start", r.log()).group(1))
            assert shown_ms < 5000, r.log()
            assert "encoderFailed" not in b.states() and "noPicture" not in b.states()
            save_shot("receiver-chromium-%s.png" % size)
    finally:
        r.stop()


SLIDE_PAGE = """<!doctype html><html><head><title>tavora-slide</title><style>
html, body { margin: 0; height: 100%%; background: %s; }</style></head><body></body></html>""" % PURPLE


def test_a_still_slide_shows_at_once_also_on_a_receiver_started_again(tmp_path):
    # A tab of a page that never changes: its capture delivers a frame or two at the
    # start, then none. The receiver starts again meanwhile (its certificate kept), so
    # the page's new connection gets no new frame from the capture at all.
    (tmp_path / "slide.html").write_text(SLIDE_PAGE)
    pages = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", "8766", "--bind", "127.0.0.1", "-d",
                              str(tmp_path)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    r, pin = start_receiver()
    try:
        wait_port(8766)
        with SharedDisplay(BLUE) as shared, Browser(
                shared.display, ["http://127.0.0.1:8766/slide.html", url()], pin,
                extra_args=["--auto-select-tab-capture-source-by-title=tavora-slide"]) as b:
            b.wait_state("sharing")
            wait_pixels({(960, 540): PURPLE_RGB})
            r.stop()
            b.wait_state("retrying")
            r = Receiver(home=r.home).start()
            deadline = time.time() + scaled(30)
            while b.states().count("sharing") < 2 and time.time() < deadline:
                time.sleep(0.05)
            assert b.states().count("sharing") >= 2, b.states()
            started = time.time()
            wait_pixels({(960, 540): PURPLE_RGB}, timeout=20)
            print("still slide on the receiver's screen %.2f s after the page said sharing again" %
                  (time.time() - started))
            r.wait_for_log("picture on screen")
            print(re.findall(r"picture on screen \d+ ms after the start", r.log())[-1])
    finally:
        r.stop()
        pages.terminate()
        pages.wait()


def test_an_encoder_error_is_recovered_from_with_a_key_frame():
    r, pin = start_receiver()
    try:
        with SharedDisplay(GREEN, "1920x1080") as shared, Browser(
                shared.display, url(), pin, extra_args=["--remote-debugging-port=0"]) as b:
            b.wait_state("sharing")
            wait_pixels({p: GREEN_RGB for p in ROOT_POINTS})
            # The running encoder gets a configuration it cannot encode this size with
            # (level 3.1 admits at most 1280x720): it fails and closes.
            b.evaluate("encoder.configure(Object.assign({}, config, {codec: 'avc1.42E01F'})); true")
            deadline = time.time() + scaled(20)
            while "tavora-share encoder error" not in b.log() and time.time() < deadline:
                time.sleep(0.1)
            assert "tavora-share encoder error" in b.log(), b.log()[-3000:]
            # A still screen after the error: only the page's own new encoder and its key
            # frame can bring the new colour.
            subprocess.run(["xsetroot", "-display", shared.display, "-solid", PURPLE], check=True)
            wait_pixels({p: PURPLE_RGB for p in ROOT_POINTS}, timeout=30)
            assert b.log().count("tavora-share encoder: ") >= 2
            # "shown": the receiver also says the share is on its screen.
            assert b.states()[-1] in ("sharing", "shown"), b.states()
    finally:
        r.stop()


def moderator_login(password):
    """(status, JSON body) of the JSON interface's login from 127.0.0.1."""
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    body = json.dumps({"password": password}).encode()
    with socket.create_connection(("127.0.0.1", SHARE)) as raw, ctx.wrap_socket(raw) as s:
        s.sendall(b"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: https://127.0.0.1:%d\r\n"
                  b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (SHARE, SHARE, len(body), body))
        reply = recv_until_quiet(s, quiet=1.0)
    head, _, payload = reply.partition(b"\r\n\r\n")
    return int(head.split()[1]), json.loads(payload or b"{}")


def page_text(browser):
    return browser.evaluate("document.getElementById('state').textContent")


def test_a_lock_out_says_how_long_and_ends(displays):
    r, pin = start_receiver("password=1234\n")
    blue, _ = displays
    try:
        # A typo: the page says so before any screen is picked.
        with Browser(blue, url() + "#password=9999", pin) as a:
            a.wait_state("wrongPassword")
            assert "tavora-share codec" not in a.log() and "sharing" not in a.states()
        # Four more failures over the control protocol from the same address: locked out.
        c = connect(CONTROL, source="127.0.0.1")
        c.sendall(b"sayHello phone")
        recv_until_quiet(c)
        for _ in range(4):
            c.sendall(b"CHECKPASSWORD 0000")
            assert b"check falied" in recv_until_quiet(c, quiet=1.0)
        c.close()
        r.wait_for_log("CHECKPASSWORD: 5 failed checks from 127.0.0.1")
        # The right password now: both languages say for how long, not "wrong password".
        with Browser(blue, url("&lang=zh") + "#password=1234", pin, extra_args=["--remote-debugging-port=0"]) as z:
            z.wait_state("locked")
            assert re.fullmatch(r"已锁定 — 请在 ([1-9]|[12]\d|30) 秒后重试", page_text(z)), page_text(z)
        status, body = moderator_login("1234")
        assert status == 429 and body.get("error") == "locked" and 0 < body.get("seconds", 0) <= 30, (status, body)
        with Browser(blue, url() + "#password=1234", pin, extra_args=["--remote-debugging-port=0"]) as a:
            a.wait_state("locked")
            text = page_text(a)
            m = re.fullmatch(r"locked — try again in (\d+) s", text)
            assert m and 0 < int(m.group(1)) <= 30, text
            assert "wrongPassword" not in a.states()
            # The page counts down and offers Share again when the lock-out is over; the
            # right password then works from the same address.
            deadline = time.time() + scaled(45)
            while a.states().count("ready") < 2 and time.time() < deadline:
                time.sleep(0.2)
            assert a.states().count("ready") >= 2, a.states()
            a.evaluate("document.getElementById('share').click(); true")
            a.wait_state("sharing")
            wait_pixels({(480, 270): BLUE_RGB})
        assert moderator_login("1234")[0] == 200
    finally:
        r.stop()


def test_a_window_of_1400x900_is_shared_at_its_own_size():
    # A window larger than 1280x720 under a window manager: the codec level follows
    # its size (1400x900 needs level 3.2), and the picture reaches the big screen.
    r, pin = start_receiver()
    helpers = []
    try:
        with SharedDisplay(BLUE, "1920x1080") as shared:
            env = dict(os.environ, DISPLAY=shared.display)
            helpers.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            helpers.append(subprocess.Popen(["xlogo", "-geometry", "1400x900+0+0", "-bg", ORANGE, "-fg", ORANGE],
                                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            with Browser(shared.display, url(), pin, extra_args=["--auto-select-desktop-capture-source=xlogo"]) as b:
                b.wait_state("sharing")
                assert re.search(r"tavora-share encoder: avc1\.[0-9A-F]{4}20 1400x900", b.log()), b.log()[-3000:]
                # 1400x900 letterboxed on 1920x1080: 1680x1080 in the middle.
                wait_pixels({(960, 540): ORANGE_RGB, (300, 100): ORANGE_RGB})
    finally:
        for h in helpers:
            h.terminate()
            h.wait()
        r.stop()


@pytest.mark.parametrize("browser", ["chromium", "firefox"])
def test_a_moving_picture_is_encoded_at_a_size_the_encoder_keeps_up_with(browser):
    # A full-HD screen with a video playing on a quarter of it: the encoder the page
    # keeps gives chunks back within a few frames and leaves few frames out (firefox's
    # VP9 cannot keep up at full HD here: the page steps down), and the share goes on.
    r, _ = start_receiver()
    play = None
    try:
        with SharedDisplay(BLUE, SIZES["1080p"]) as shared:
            play = subprocess.Popen(["ffplay", "-loglevel", "quiet", "-x", "960", "-y", "540", "-left", "0", "-top",
                                     "540", "-f", "lavfi", "testsrc2=size=960x540:rate=30"],
                                    env=dict(os.environ, DISPLAY=shared.display, SDL_AUDIODRIVER="dummy"),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open_browser(browser, shared, url(), certificate(r)) as b:
                b.wait_state("sharing")
                chosen, held, behind = b.settled_encoder()
                print("%s: the page keeps %s (%d frames held, left out %s): %s" % (
                    browser, chosen, held, behind, re.findall(r"tavora-share encoder[^:]*: [^\n\"]*", b.log())))
                assert held <= MAX_HELD, (chosen, held)
                assert behind is None or behind <= MAX_LEFT_OUT or chosen.endswith(SMALLEST), (chosen, behind)
                if browser == "chromium":
                    assert chosen.startswith("avc1"), chosen
                wait_pixels({(1440, 270): BLUE_RGB})
    finally:
        if play:
            # ffplay can hang in its own exit after SIGTERM (seen here): kill it then.
            play.terminate()
            try:
                play.wait(scaled(10))
            except subprocess.TimeoutExpired:
                play.kill()
                play.wait()
        r.stop()
