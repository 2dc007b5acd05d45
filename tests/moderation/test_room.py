"""Who shows, end to end with the real receiver: a moderator password of its own (the
room password no longer opens the page, the moderator stays logged in across a new room
password, the plain value in the settings file is kept only as a digest), the lobby
(ask before showing, an unverified mirroring sender waiting with a password set, Show
from the page and from the room window at the PC), a stop that holds, Allow again and
End all. What is on the receiver's screen is read from its pixels."""
import json
import os
import re
import subprocess
import time

import pytest
from PIL import ImageGrab

from test_moderator import (BrowserSender, MirrorSender, ORANGE, RED, api, login, near, read_password,
                            save_screen, start_receiver, state, wait_for, wait_pixels, EVIDENCE)
from tavora_rig import recv_until_quiet, scaled
from test_controls_on_top import check_above_share

BLACK = (0, 0, 0)
OUT = EVIDENCE


def settings_text(r):
    with open(os.path.join(r.home, ".config", "TavoraServer", "TavoraServer.ini")) as f:
        return f.read()


def sender(cookie, kind, field=None):
    found = [x for x in state(cookie)["senders"] if x["kind"] == kind]
    return found[0] if found else None


class RecordingShare(BrowserSender):
    """A browser share that keeps every message the receiver sent, whole."""

    async def _read(self, ws):
        self.messages = getattr(self, "messages", [])
        try:
            async for msg in ws:
                m = json.loads(msg)
                self.messages.append(m)
                self.told.append(m["type"])
        except Exception:
            pass

    def standing(self):
        states = [m["state"] for m in getattr(self, "messages", []) if m["type"] == "standing"]
        return states[-1] if states else None


def test_moderator_password_is_its_own_and_survives_a_new_room_password():
    r = start_receiver("password=1234\nmoderator_password=teach-42\n")
    try:
        # Kept as a salted digest from the first start on, never as written.
        text = wait_for("the digest stored", lambda: (lambda t: t if "pbkdf2-sha256$" in t else None)(settings_text(r)))
        assert "teach-42" not in text
        status, body, _ = api("/api/state")
        assert status == 401 and body["moderatorPassword"] is True
        # The room password, on the big screen for everyone, opens nothing now.
        assert api("/api/login", {"password": "1234"})[0] == 401
        cookie = login("teach-42")
        s = state(cookie)
        assert s["moderatorPassword"] is True and s["password"] == "1234"
        # A new room password: shown in the answer at once, the moderator stays in.
        status, body, _ = api("/api/password", {}, cookie=cookie)
        assert status == 200 and re.fullmatch(r"[23456789abcdefghjkmnpqrstuvwxyz]{10}", body["password"]), body
        assert state(cookie)["password"] == body["password"] == read_password(r)
        # A sender knowing the room password still cannot moderate.
        assert api("/api/login", {"password": body["password"]})[0] == 401
    finally:
        r.stop()


def test_new_room_password_keeps_the_moderator_logged_in():
    # Without a moderator password the page says anyone who reads the screen can moderate,
    # and "New password" keeps the moderator logged in under the new one.
    r = start_receiver("password=1234\n")
    try:
        cookie = login("1234")
        status, body, set_cookie = api("/api/password", {}, cookie=cookie)
        assert status == 200, body
        fresh = re.match(r"tavora_moderator=([0-9a-f]+);", set_cookie).group(1)
        s = state(fresh)
        assert s["password"] == body["password"] != "1234"
        assert api("/api/state", cookie=cookie)[0] == 401  # the old session went with the old password
        assert s["moderatorPassword"] is False
    finally:
        r.stop()


def room_window_click(r, word, click=True):
    """Clicks the button labelled `word` in the receiver's room window, found by OCR;
    whether it is there at all."""
    display = os.environ["DISPLAY"]
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Room$"], capture_output=True,
                         text=True, env=dict(os.environ, DISPLAY=display)).stdout.split()
    assert ids, "no room window"
    geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[-1]], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=display)).stdout
    g = dict(line.split("=") for line in geo.split())
    x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    shot = ImageGrab.grab(xdisplay=display).crop((x, y, x + w, y + h)).resize((w * 2, h * 2))
    path = os.path.join(r.home, "room-window.png")
    shot.save(path)
    if OUT and os.path.isdir(OUT):
        shot.save(os.path.join(OUT, "lobby-room-window.png"))
    tsv = subprocess.run(["tesseract", path, "-", "--psm", "11", "tsv"], capture_output=True, text=True).stdout
    for line in tsv.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) == 12 and cols[11].strip() == word:
            left, top, width, height = (int(c) for c in cols[6:10])
            cx, cy = x + (left + width // 2) // 2, y + (top + height // 2) // 2
            if not click:
                return True
            subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], check=True,
                           env=dict(os.environ, DISPLAY=display))
            return True
    return False


def page_lobby_shot(r):
    """The lobby as real chromium renders the moderator page: the waiting sender's row
    (outlined) with its thumbnail and Show / Decline."""
    from browserrig import Browser, SharedDisplay, spki_pin
    pin = spki_pin(os.path.join(r.home, ".config", "TavoraServer", "share_certificate.pem"))
    with SharedDisplay("#202020") as screen:
        url = "https://127.0.0.1:52443/moderate#password=1234"
        with Browser(screen.display, url, pin,
                     extra_args=("--window-position=0,0", "--window-size=1280,900")) as b:
            wait_for("the waiting row rendered", lambda: "tavora-moderate waiting: 1" in b.log(), 60)

            def outlined():
                shot = ImageGrab.grab(xdisplay=screen.display)
                colours = shot.convert("RGB").getcolors(1 << 22) or []
                return any(n > 200 and near(c, (240, 198, 116), 8) for n, c in colours) and shot
            shot = wait_for("the outlined row painted", outlined, 30)
            if OUT and os.path.isdir(OUT):
                shot.save(os.path.join(OUT, "lobby-moderate-page.png"))


def test_lobby_hold_allow_again_and_end_all():
    r = start_receiver("password=1234\nask_before_showing=true\nmulti_screen=false\n",
                       env={"TAVORA_HOLD_S": "6"})
    shares = []
    mirror = None
    try:
        cookie = login("1234")
        # Asked before showing: the share is connected, listed as waiting with a
        # thumbnail, told so, and the screen stays as it was.
        a = RecordingShare("Visitor laptop", password="1234")
        shares.append(a)
        wait_for("the share waits with a thumbnail", lambda: (
            lambda b: b and b["waiting"] and not b["shown"] and state(cookie)["senders"][0].get("thumbnail"))(
            sender(cookie, "browser")))
        wait_for("its page told it waits", lambda: a.standing() == "waiting")
        centre = ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).getpixel((960, 540))
        assert not near(centre, ORANGE), (centre, r.log()[-6000:])
        # Show from the page: on screen, and its page says so.
        assert api("/api/admit", {"sender": sender(cookie, "browser")["id"]}, cookie=cookie)[0] == 200
        wait_pixels({(480, 540): ORANGE, (1440, 540): ORANGE})
        wait_for("its page told it shows", lambda: a.standing() == "shown")
        # A steady stream on a quiet receiver reads as smooth.
        wait_for("a quality word", lambda: sender(cookie, "browser")["quality"] == "smooth")

        # The switch off, but a password is set: a mirroring sender that never passed the
        # password check waits too, and with several at once off it replaces nobody.
        assert api("/api/ask", {"on": False}, cookie=cookie)[0] == 200
        wait_for("ask off", lambda: state(cookie)["askBeforeShowing"] is False)
        mirror = MirrorSender()
        wait_for("the mirror waits", lambda: (lambda m: m and m["waiting"])(sender(cookie, "mirror")))
        wait_for("the lobby shows in the room window", lambda: room_window_click(r, "Decline", click=False))
        page_lobby_shot(r)
        wait_pixels({(480, 540): ORANGE, (1440, 540): ORANGE})
        assert "standing" in a.told and a.standing() == "shown"
        # Show from the room window at the PC: it takes the turn (several at once is off).
        wait_for("Show clicked", lambda: room_window_click(r, "Show"))
        wait_pixels({(480, 540): RED, (1440, 540): RED})
        wait_for("the share told it was stopped", lambda: "closed" in a.told)

        # Stop from the moderator holds: the sender is told, and comes back refused.
        m = sender(cookie, "mirror")
        assert api("/api/stop", {"sender": m["id"]}, cookie=cookie)[0] == 200
        wait_for("the mirror ended", lambda: sender(cookie, "mirror") is None)
        assert mirror.told() == b"STOP_MIRROR"
        mirror.close()
        mirror = None
        assert api("/api/ask", {"on": True}, cookie=cookie)[0] == 200
        b = RecordingShare("Second laptop", password="1234", source="127.0.0.3")
        shares.append(b)
        wait_for("b waits", lambda: b.standing() == "waiting")
        waiting = wait_for("b listed", lambda: sender(cookie, "browser"))
        assert waiting["waiting"] and waiting["name"] == "Second laptop"
        assert api("/api/decline", {"sender": waiting["id"]}, cookie=cookie)[0] == 200
        wait_for("b stopped", lambda: "closed" in b.told)
        assert {"type": "stopped", "by": "moderator"} in b.messages, b.messages
        held = wait_for("b held", lambda: [h for h in state(cookie)["held"] if h["address"] == "127.0.0.3"])
        assert held[0]["name"] == "Second laptop" and held[0]["until"] / 1000 > time.time()
        again = RecordingShare("Second laptop", password="1234", source="127.0.0.3")
        shares.append(again)
        wait_for("refused while held", lambda: "closed" in again.told)
        assert again.told[0] == "stopped" and "welcome" not in again.told, again.told
        # Allow again: it may share at once.
        assert api("/api/allow", {"address": "127.0.0.3"}, cookie=cookie)[0] == 200
        wait_for("hold gone", lambda: not state(cookie)["held"] or
                 all(h["address"] != "127.0.0.3" for h in state(cookie)["held"]))
        c = RecordingShare("Second laptop", password="1234", source="127.0.0.3")
        shares.append(c)
        wait_for("c welcomed and waiting", lambda: c.standing() == "waiting")

        # End all: everyone out (the one waiting too), each address held, the screen clear.
        d = RecordingShare("Third laptop", password="1234", source="127.0.0.4")
        shares.append(d)
        wait_for("d waits", lambda: d.standing() == "waiting")
        third = wait_for("d listed", lambda: [x for x in state(cookie)["senders"] if x["name"] == "Third laptop"])
        assert api("/api/admit", {"sender": third[0]["id"]}, cookie=cookie)[0] == 200
        wait_pixels({(960, 540): ORANGE})
        assert api("/api/endall", {}, cookie=cookie)[0] == 200
        wait_for("all ended", lambda: "closed" in c.told and "closed" in d.told and not state(cookie)["senders"])
        assert {h["address"] for h in state(cookie)["held"]} >= {"127.0.0.3", "127.0.0.4"}
        wait_for("screen clear", lambda: not near(ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).getpixel((960, 540)),
                                                  ORANGE))
        # The hold ends by itself (shortened here): the sender may share again.
        wait_for("holds over", lambda: not state(cookie)["held"], 30)
        e = RecordingShare("Third laptop", password="1234", source="127.0.0.4")
        shares.append(e)
        wait_for("welcomed after the hold", lambda: "welcome" in e.told)
        assert "moderator 127.0.0.1: end all" in r.log()
    finally:
        for s in shares:
            s.close()
        if mirror:
            mirror.close()
        r.stop()


def test_main_window_from_a_second_start_comes_above_a_full_screen_share_with_openbox():
    """Without a tray (a full-screen share covers any panel anyway), starting the program
    again is the way back to the main window: it must come above the share."""
    check_above_share("openbox", "second start")


def ocr(image, path):
    image.save(path)
    return subprocess.run(["tesseract", path, "-", "--psm", "6"], capture_output=True, text=True).stdout


WELCOME_FACE = (0x1d, 0x24, 0x30)  # the welcome view's plain background


def welcome_windows(r, visible=True, display=None):
    """The receiver's windows named Welcome: mapped ones, or every one ever made."""
    args = ["xdotool", "search", "--all"] + (["--onlyvisible"] if visible else []) + [
        "--pid", str(r.proc.pid), "--name", "^Welcome$"]
    env = dict(os.environ, DISPLAY=display or os.environ["DISPLAY"])
    return subprocess.run(args, capture_output=True, text=True, env=env).stdout.split()


@pytest.mark.parametrize("settings,welcome", [
    ("", True),  # as installed: no welcome_screen key at all
    ("welcome_screen=false\n", False),
], ids=["default", "off"])
def test_welcome_view_says_how_to_join_and_goes_when_something_shows(settings, welcome):
    r = start_receiver("name=Room 101\npassword=5678\njoin_bar=true\n" + settings, default_welcome=True)
    share = None
    try:
        display = os.environ["DISPLAY"]

        # The room's name in the top band, the password on the right (clear of the main
        # window in the middle), the QR code on the left decodes to the share address.
        def welcome_read():
            shot = ImageGrab.grab(xdisplay=display)
            top = ocr(shot.crop((640, 0, 1920, 300)), os.path.join(r.home, "top.png"))
            right = ocr(shot.crop((1280, 300, 1920, 1080)), os.path.join(r.home, "right.png"))
            shot.crop((0, 300, 640, 1080)).save(os.path.join(r.home, "left.png"))
            qr = subprocess.run(["zbarimg", "-q", "--raw", os.path.join(r.home, "left.png")], capture_output=True,
                                text=True).stdout.strip()
            ok = "Room 101" in top and "5678" in right and qr == "https://127.0.0.1:52443/"
            seen[:] = [top, right, qr]
            shot.save(os.path.join(r.home, "welcome-last.png"))
            return (shot, right) if ok else None
        seen = []
        if welcome:
            try:
                shot, right = wait_for("the welcome view", welcome_read)
            except AssertionError:
                raise AssertionError("welcome view read as %r (screen in %s)" % (seen, r.home))
            if OUT and os.path.isdir(OUT):
                shot.save(os.path.join(OUT, "welcome-view.png"))
            # The fingerprint as Chromium's viewer shows it: lower-case pairs.
            pem = os.path.join(r.home, ".config", "TavoraServer", "share_certificate.pem")
            der = subprocess.run(["openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha256"],
                                 capture_output=True, text=True).stdout.split("=")[1].strip()
            want = der.lower().split(":")
            # Read by OCR, which may mistake a character or run two pairs together: most of
            # the 32 pairs must be read as separate lower-case tokens.
            tokens = right.replace("O", "0").split()
            found = sum(1 for pair in set(want) if pair in tokens)
            assert found >= len(set(want)) * 2 // 3, (want, right)
        # Something shows: the share is above the welcome view at its first picture, and
        # the view is already gone then (not a poll later); the join bar (on here) stays
        # in the lower right corner with the room, the address and the password.
        share = BrowserSender("Visitor laptop", password="5678")
        wait_pixels({(100, 150): ORANGE, (1800, 600): ORANGE, (960, 540): ORANGE})
        assert not welcome_windows(r), r.log()[-2000:]

        def bar():
            shot = ImageGrab.grab(xdisplay=display)
            # The bar alone (dark), enlarged: OCR reads light text on it well.
            box = shot.crop((1300, 1010, 1920, 1080)).convert("L")
            text = ocr(box.resize((box.width * 2, box.height * 2)), os.path.join(r.home, "bar.png"))
            return "Room 101" in text and "5678" in text and "52443" in text and shot
        shot = wait_for("the join bar", bar)
        if OUT and os.path.isdir(OUT) and welcome:
            shot.save(os.path.join(OUT, "join-bar.png"))
        # The last sender leaves: the welcome view is back (with it off, the desktop).
        share.close()
        share = None
        corner = (20, 1060)  # clear of the main window and of the join bar
        wait_for("the share gone", lambda: not near(ImageGrab.grab(xdisplay=display).getpixel(corner), ORANGE))
        if welcome:
            wait_for("the welcome view back", lambda: welcome_windows(r) and near(
                ImageGrab.grab(xdisplay=display).getpixel(corner), WELCOME_FACE, 8))
            assert r.log().count("welcome view shown") == 2, r.log()[-3000:]
        else:
            # An X window once made stays until the program ends: none means it never showed.
            assert not welcome_windows(r, visible=False), r.log()[-2000:]
            assert not near(ImageGrab.grab(xdisplay=display).getpixel(corner), WELCOME_FACE, 8)
            assert "welcome view shown" not in r.log()
    finally:
        if share:
            share.close()
        r.stop()


def test_grid_tiles_carry_their_senders_names():
    r = start_receiver("multi_screen=true\n")
    shares = []
    try:
        shares.append(BrowserSender("Anna laptop"))
        wait_pixels({(960, 540): ORANGE})
        shares.append(BrowserSender("Ben tablet", source="127.0.0.3"))
        wait_pixels({(480, 540): ORANGE, (1440, 540): ORANGE})

        def names():
            shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
            # Each name in the lower left corner of its own tile.
            left = ocr(shot.crop((0, 700, 700, 1080)), os.path.join(r.home, "l.png"))
            right = ocr(shot.crop((962, 700, 1660, 1080)), os.path.join(r.home, "r.png"))
            return ("Anna laptop" in left + right and "Ben tablet" in left + right
                    and not ("Anna laptop" in left and "Ben tablet" in left)) and shot
        shot = wait_for("the names on the tiles", names)
        if OUT and os.path.isdir(OUT):
            shot.save(os.path.join(OUT, "names-on-tiles.png"))
    finally:
        for s in shares:
            s.close()
        r.stop()
