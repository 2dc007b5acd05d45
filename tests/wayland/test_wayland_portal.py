"""The receiver on a Wayland desktop it reaches only through the desktop portal
(gnomerig.Session.portal(): the real xdg-desktop-portal frontend, a test backend behind
it that casts and injects through the headless mutter). Consent is only asked when the
operator presses the main window's button: then the screen picture shows the native
window and input reaches it; a restart with the stored restore token opens the screen
session without a dialog; a refusal or a revoked session gives the notice and the
receiver keeps answering; a phone's requests before consent start no dialog."""
import io
import os
import socket
import struct
import subprocess
import time

import pytest
from PIL import Image

import gnomerig
from tavora_rig import Receiver, connect, scaled, wait_port
from test_wayland_gnome import Probe, near, screen_picture, send

CONTROL, PRESENCE = 8121, 48689
OUT = os.environ.get("TAVORA_WAYLAND_OUT")
NEED = "desktop: Screen view and remote control need your consent"
REFUSED = ("desktop: Screen view and remote control do not work: the desktop's consent was "
           "refused or cancelled.")
REVOKED = "desktop: Screen view and remote control stopped: the desktop ended the shared session."
INPUT_NEEDS = "desktop: Remote control needs your consent"
BUTTON_BLUE = (0x1a, 0x73, 0xe8)
# Probe colours in the 960x540 picture of the 1280x720 desktop.
COLOURS = {(150, 300): (255, 0, 0), (480, 270): (0, 255, 0), (810, 300): (0, 0, 255)}


@pytest.fixture(scope="module")
def desktop():
    missing = gnomerig.missing_programs()
    if not os.path.exists(gnomerig.PORTAL_FRONTEND):
        missing.append("xdg-desktop-portal")
    if missing:
        pytest.skip("the portal rig cannot start: %s not installed (scripts/setup.sh)" % ", ".join(missing))
    with gnomerig.Session.portal() as session:
        probe = Probe(session.env)
        try:
            yield session, probe
        finally:
            probe.close()


def receiver(session, home=None):
    return Receiver(home=home, env=dict(session.env, QT_QPA_PLATFORM="xcb"))


def xwd_image(window, env):
    """The X window's picture (xwd's 32-bit TrueColor dump) as RGB."""
    raw = subprocess.run(["xwd", "-silent", "-id", window], env=env, capture_output=True).stdout
    header = struct.unpack(">25I", raw[:100])
    size, width, height, order, bpp, line, colours = (header[0], header[4], header[5], header[7],
                                                      header[11], header[12], header[19])
    assert bpp == 32, header
    data = raw[size + colours * 12:]
    image = Image.frombuffer("RGBX", (width, height), data, "raw", "BGRX" if order == 0 else "XRGB", line, 1)
    return image.convert("RGB")


def main_window(receiver, env):
    found = gnomerig.wait_for(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(receiver.proc.pid), "--class", "TavoraServer"],
        env=env, capture_output=True, text=True).stdout.split(), "the main window", scaled(30))
    return max(found, key=lambda w: len(subprocess.run(["xwd", "-silent", "-id", w], env=env,
                                                        capture_output=True).stdout))


def button_centre(receiver, env):
    """Where the consent button is shown in the main window; None while it is not."""
    window = main_window(receiver, env)
    image = xwd_image(window, env)
    xs, ys = [], []
    pixels = image.load()
    for y in range(0, image.height, 2):
        for x in range(0, image.width, 2):
            if near(pixels[x, y], BUTTON_BLUE, 8):
                xs.append(x)
                ys.append(y)
    if len(xs) < 50:
        return window, None
    return window, ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)


def press_consent_button(receiver, env):
    def shown():
        window, centre = button_centre(receiver, env)
        return (window, centre) if centre else None

    window, (x, y) = gnomerig.wait_for(shown, "the consent button", scaled(30))
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"],
                   env=env, check=True)
    return window


def picture_matches(receiver, env, timeout=30):
    # The receiver's own main window (shown at start, no tray here) is put aside so that
    # the picture shows the native window under it.
    subprocess.run(["xdotool", "windowminimize", main_window(receiver, env)], env=env)
    deadline = time.time() + scaled(timeout)
    while True:
        picture = Image.open(io.BytesIO(screen_picture())).convert("RGB")
        got = {p: picture.getpixel(p) for p in COLOURS}
        if all(near(got[p], COLOURS[p]) for p in COLOURS) or time.time() > deadline:
            return picture, got


def server_name(ip="127.0.0.9"):
    s = connect(CONTROL, ip)
    s.settimeout(scaled(30))
    try:
        s.sendall(b"getServerName")
        return s.recv(4096)
    finally:
        s.close()


def ask_picture_and_input():
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.7", 0))
    for _ in range(3):
        udp.sendto(struct.pack(">I", 26), ("127.0.0.1", PRESENCE))
    udp.close()
    send("MIRRORTOUCHEVENT 0 {100,100}", "MIRRORTOUCHEVENT 1 {100,100}", "CONTENT 0 x hello")


def test_phone_requests_start_no_dialog_and_a_refusal_gives_the_notice(desktop):
    session, probe = desktop
    backend = session.backend
    with receiver(session) as r:
        wait_port(CONTROL)
        r.wait_for_log(NEED, timeout=30)
        if OUT:
            gnomerig.wait_for(lambda: button_centre(r, session.env)[1], "the button", scaled(30))
            xwd_image(main_window(r, session.env), session.env).save(
                os.path.join(OUT, "portal-main-window.png"))
        ask_picture_and_input()
        r.wait_for_log("input: no remote-desktop session of the desktop portal is open; input dropped")
        assert server_name()
        assert not [l for l in backend.drain() if l.startswith("DIALOG")], backend.seen[-20:]
        # The operator asks, the desktop's dialog is refused.
        backend.send("answer refuse")
        press_consent_button(r, session.env)
        backend.wait(lambda l: l == "REFUSED", 30)
        r.wait_for_log(REFUSED, timeout=30)
        assert server_name("127.0.0.10")
        ask_picture_and_input()
        # The button is offered again; the refusal is said once.
        gnomerig.wait_for(lambda: button_centre(r, session.env)[1], "the button again", scaled(30))
        assert r.log().count(REFUSED) == 1, r.log()[-3000:]
        assert r.alive()


def test_consent_gives_picture_and_input_and_a_restart_needs_no_dialog(desktop):
    session, probe = desktop
    backend = session.backend
    backend.send("answer grant")
    home = None
    with receiver(session) as r:
        home = r.home
        wait_port(CONTROL)
        r.wait_for_log(NEED, timeout=30)
        press_consent_button(r, session.env)
        backend.wait(lambda l: l.startswith("DIALOG"), 30)
        r.wait_for_log("desktop portal: screen-cast session", timeout=30)
        picture, got = picture_matches(r, session.env)
        if OUT:
            picture.save(os.path.join(OUT, "portal-screen-picture.png"))
        assert all(near(got[p], COLOURS[p]) for p in COLOURS), (got, r.log()[-3000:])
        r.wait_for_log("desktop portal: remote-desktop session", timeout=30)
        # The window may take the warm-up contact as the start of this one (a new
        # virtual touch device): a second tap then lands as a tap.
        for attempt in range(4):
            send("MIRRORTOUCHEVENT 0 {200,300}", "MIRRORTOUCHEVENT 1 {200,300}")
            try:
                probe.wait(lambda l: l == "TOUCH BEGIN pos=200,300", 5)
                break
            except AssertionError:
                assert attempt < 3, probe.seen[-20:]
        # Touchpad strokes pin the pointer to the corner, then move it and click there.
        for _ in range(2):
            send("TOUCHEVENT 0 {1270,710}", "TOUCHEVENT 2 {0,0}", source="127.0.0.3")
        send("TOUCHEVENT 0 {0,0}", "TOUCHEVENT 2 {800,600}", "TOUCHEVENT 1 {800,600}", source="127.0.0.3")
        assert probe.wait(lambda l: l.startswith("PRESS"), 20) == "PRESS pos=400,300 button=0x1"
        send("SLIDEEVENT 1 0 {100,300}", "SLIDEEVENT 1 2 {100,200}")
        assert probe.wait(lambda l: l.startswith("WHEEL"), 20) == "WHEEL x=0 y=120"
        send("KEYEVENT 66")
        assert probe.wait(lambda l: l.startswith("KEYPRESS"), 20).startswith("KEYPRESS key=0x1000004 ")
        send("CONTENT 1 x y", "CONTENT 0 x Hi5")
        typed = []

        def collect(line):  # modifiers (Shift for the capital) type nothing
            text = line.split("text='", 1)[1].rstrip("'") if line.startswith("KEYPRESS") else ""
            if text:
                typed.append(text)
            return len(typed) == 3

        probe.wait(collect, 20)
        assert typed == ["H", "i", "5"], typed
    backend.drain()
    start = len(backend.seen)
    # The stored token opens the screen session at start: no dialog, the picture works.
    with receiver(session, home=home) as r:
        wait_port(CONTROL)
        backend.wait(lambda l: l.startswith("RESTORED"), 30)
        r.wait_for_log("desktop portal: screen-cast session", timeout=30)
        picture, got = picture_matches(r, session.env)
        assert all(near(got[p], COLOURS[p]) for p in COLOURS), (got, r.log()[-3000:])
        # This portal cannot restore remote control: that alone still asks.
        r.wait_for_log(INPUT_NEEDS, timeout=30)
        assert not [l for l in backend.drain()[start:] if l.startswith("DIALOG")], backend.seen[start:]
        # The desktop revokes the session: the notice says so once, the receiver answers.
        backend.send("revoke")
        r.wait_for_log("stopped: the desktop ended the shared session", timeout=30)
        assert server_name("127.0.0.11")
        ask_picture_and_input()
        assert r.alive(), r.log()[-3000:]
        if OUT:
            with open(os.path.join(OUT, "portal-receiver.log"), "w") as f:
                f.write(r.log())
            with open(os.path.join(OUT, "portal-backend.log"), "w") as f:
                f.write("\n".join(backend.drain()) + "\n")
            with open(os.path.join(OUT, "portal-probe.log"), "w") as f:
                f.write("\n".join(probe.seen) + "\n")
