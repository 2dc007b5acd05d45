"""Where a visitor stands, as real chromium shows it on the share page: waiting in the
lobby (and no "no picture" complaint meanwhile), on screen once the moderator shows it,
hidden while another sender is shown alone, stopped by the moderator and refused again
while the hold lasts. The receiver's screen is read from its pixels, the page from its
console lines and its visible text."""
import os
import time

from PIL import ImageGrab

from browserrig import Browser, SharedDisplay, spki_pin
from test_moderator import BrowserSender, ORANGE, api, login, near, start_receiver, state, wait_for, wait_pixels
from tavora_rig import scaled

BLUE, BLUE_RGB = "#3366cc", (51, 102, 204)
# Points of the receiver's screen outside the sharing browser's window (it sits in the
# lower right quarter of the shared screen) and the main window (upper right, above shares).
OUTSIDE_BROWSER = ((200, 200), (200, 900))
TEXTS = {"waiting": "waiting for the moderator", "shown": "on screen",
         "hidden": "hidden (another sender is shown alone)", "stoppedByModerator": "stopped by the moderator"}
OUT = os.environ.get("TAVORA_MODERATOR_SHOTS")


def browser_sender(cookie, name):
    found = [s for s in state(cookie)["senders"] if s["kind"] == "browser" and s["name"] == name]
    return found[0] if found else None


def page(b):
    """What the visitor reads: the status line, the room's name, whether the preview plays."""
    return b.evaluate("""(() => {
        const p = document.getElementById('preview'), r = p.getBoundingClientRect();
        return {state: document.getElementById('state').textContent, problem:
                document.getElementById('state').classList.contains('problem'),
                room: document.getElementById('room').hidden ? '' : document.getElementById('room').textContent,
                preview: !p.hidden && p.videoWidth > 0 && r.width > 0 && r.height > 0 && !p.paused};
    })()""")


def last_state(b):
    states = b.states()
    return states[-1] if states else None


def shows_blue():
    shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
    return all(near(shot.getpixel(p), BLUE_RGB) for p in OUTSIDE_BROWSER)


def test_chromium_share_page_says_where_the_visitor_stands():
    hold = int(scaled(20))
    r = start_receiver("name=Room 7\npassword=1234\nask_before_showing=true\nmulti_screen=true\n",
                       env={"TAVORA_HOLD_S": str(hold)})
    other = None
    try:
        cookie = login("1234")
        pin = spki_pin(os.path.join(r.home, ".config", "TavoraServer", "share_certificate.pem"))
        with SharedDisplay(BLUE) as shared:
            url = "https://127.0.0.1:52443/?auto=1&name=Visitor#password=1234"
            with Browser(shared.display, url, pin, extra_args=("--remote-debugging-port=0",),
                         geometry=shared.browser_geometry()) as b:
                # In the lobby: the page says so, nothing of it is on the big screen, and
                # the receiver's "no picture yet" (it paints none on purpose) is no problem.
                b.wait_state("waiting")
                a = wait_for("listed as waiting", lambda: (lambda s: s if s and s["waiting"] else None)(
                    browser_sender(cookie, "Visitor")))
                r.wait_for_log("no picture on screen")
                assert not shows_blue()
                seen = page(b)
                assert seen == {"state": TEXTS["waiting"], "problem": False, "room": "Room 7", "preview": True}, seen
                assert "noPicture" not in b.states(), b.states()
                if OUT and os.path.isdir(OUT):
                    ImageGrab.grab(xdisplay=shared.display).save(os.path.join(OUT, "share-page-waiting.png"))

                # Shown by the moderator: on the big screen, and the page says so.
                assert api("/api/admit", {"sender": a["id"]}, cookie=cookie)[0] == 200
                try:
                    wait_for("blue on the big screen", shows_blue, 60)
                except AssertionError:
                    shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
                    raise AssertionError("screen %s, page %s\n%s" % ([shot.getpixel(p) for p in OUTSIDE_BROWSER],
                                                                    b.states(), r.log()[-5000:]))
                b.wait_state("shown")
                wait_for("the page says on screen", lambda: page(b)["state"] == TEXTS["shown"])

                # Another sender shown alone: this one is hidden, and told so.
                other = BrowserSender("Other laptop", password="1234", source="127.0.0.3")
                o = wait_for("the other waits", lambda: (lambda s: s if s and s["waiting"] else None)(
                    browser_sender(cookie, "Other laptop")))
                assert api("/api/admit", {"sender": o["id"]}, cookie=cookie)[0] == 200
                assert api("/api/show", {"sender": o["id"]}, cookie=cookie)[0] == 200
                wait_pixels({(480, 540): ORANGE, (1440, 540): ORANGE})
                b.wait_state("hidden")
                seen = wait_for("the page says hidden", lambda: (lambda p: p if p["state"] == TEXTS["hidden"] else None)(
                    page(b)))
                assert not seen["problem"] and seen["preview"], seen
                assert "noPicture" not in b.states(), b.states()
                if OUT and os.path.isdir(OUT):
                    ImageGrab.grab(xdisplay=shared.display).save(os.path.join(OUT, "share-page-hidden.png"))
                assert api("/api/grid", {}, cookie=cookie)[0] == 200
                so_far = len(b.states())
                wait_for("shown again in the grid", lambda: "shown" in b.states()[so_far:])

                # Stopped by the moderator: the page says so, and a retry is refused
                # while the hold lasts.
                assert api("/api/stop", {"sender": a["id"]}, cookie=cookie)[0] == 200
                b.wait_state("stoppedByModerator")
                seen = wait_for("the page says stopped", lambda: (lambda p: p if p["state"] == TEXTS[
                    "stoppedByModerator"] else None)(page(b)))
                assert not seen["preview"], seen
                if OUT and os.path.isdir(OUT):
                    ImageGrab.grab(xdisplay=shared.display).save(os.path.join(OUT, "share-page-stopped.png"))
                stopped_at = time.time()
                before = b.states().count("stoppedByModerator")
                b.evaluate("document.getElementById('share').click()")
                wait_for("the retry refused", lambda: b.states().count("stoppedByModerator") > before, 60)
                assert time.time() - stopped_at < hold, "the retry came after the hold"
                assert "refused, held by the moderator" in r.log()
                assert "waiting" not in b.states()[b.states().index("stoppedByModerator"):]
                assert page(b)["state"] == TEXTS["stoppedByModerator"]

                # Once the hold is over the visitor may share again: back in the lobby.
                wait_for("hold over", lambda: not state(cookie)["held"], hold + scaled(30))
                after = len(b.states())
                b.evaluate("document.getElementById('share').click()")
                wait_for("waiting again", lambda: "waiting" in b.states()[after:], 60)
    finally:
        if other:
            other.close()
        r.stop()
