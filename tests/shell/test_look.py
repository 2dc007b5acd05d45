"""How the real TavoraServer looks on a 1920 x 1080 screen, in English and in simplified
Chinese: the main window, the user guide, the About box, the edit dialog, a transfer
toast and the updater's dialog, each shot from the X server into build/artefacts/look/
(the path is printed) for a person to look at. Each picture is checked for what a person
would call broken: a window off the screen, nothing drawn or black areas, and the wrong
language (window titles from the catalogue; the Chinese main window differs from the
English one)."""
import json
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import pytest
from PIL import Image, ImageChops

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "rig"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "media"))
from mediarig import Sender  # noqa: E402
from nginx_rig import Nginx  # noqa: E402
from tavora_rig import BIN_DIR, Receiver, close_window, wait_port  # noqa: E402
from test_shell_blackbox import Xvfb, geometry, main_window, tray_panel, xdo  # noqa: E402

HERE = os.path.dirname(__file__)
ROOT = os.path.join(HERE, "..", "..")
ARTEFACTS = os.path.abspath(os.path.join(BIN_DIR, "..", "artefacts", "look"))
SCREEN = (1920, 1080)
LANGUAGES = [("en", "en_US.UTF-8"), ("zh", "zh_CN.UTF-8")]
# Where the main window's controls sit, as fractions of its size (the window scales
# with the screen; 633 x 401 here).
WIZARD_BUTTON = (0.178, 0.873)
NAME_EDIT_BUTTON = (0.921, 0.241)
GUIDE_CLOSE_BUTTON = (0.825, 0.924)


def translation(lang, context, source):
    tree = ET.parse(os.path.join(ROOT, "res", "translations", lang + ".ts"))
    for ctx in tree.getroot().iter("context"):
        if ctx.findtext("name") == context:
            for message in ctx.iter("message"):
                if message.findtext("source") == source:
                    return message.findtext("translation")
    raise AssertionError("no %s/%s in %s.ts" % (context, source, lang))


def shoot(display, window, path):
    """The window's area of the screen, once two pictures in a row agree (slide-in
    animations, the first paint)."""
    previous = None
    deadline = time.time() + 10
    while True:
        x, y, w, h = geometry(window, display)
        if x < 0 or y < 0 or x + w > SCREEN[0] or y + h > SCREEN[1]:
            # Still sliding in, or off the screen for good: the check below tells.
            if time.time() < deadline:
                time.sleep(0.1)
                continue
            return (x, y, w, h), None
        subprocess.run(["ffmpeg", "-y", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
                        "-video_size", "%dx%d" % (w, h),
                        "-i", "%s+%d,%d" % (display, x, y), "-frames:v", "1", path], check=True)
        with Image.open(path) as im:
            picture = im.convert("RGB")
        if previous is not None and previous.size == picture.size:
            changed = ImageChops.difference(previous, picture).getbbox()
            # A blinking text caret is the one thing allowed to change.
            if changed is None or changed[2] - changed[0] <= 3:
                return (x, y, w, h), picture
        assert time.time() < deadline, "the window never stood still"
        previous = picture
        time.sleep(0.2)


def check_picture(name, place, picture):
    x, y, w, h = place
    assert x >= 0 and y >= 0 and x + w <= SCREEN[0] and y + h <= SCREEN[1], "%s off the screen: %s" % (name, place)
    assert picture is not None
    assert w >= 100 and h >= 50, "%s too small: %s" % (name, place)
    colours = picture.getcolors(maxcolors=1 << 16)
    assert colours is None or len(colours) > 8, "%s shows next to nothing: %s" % (name, colours)
    assert colours is None or max(colours)[0] < 0.99 * w * h, "%s is nearly one colour" % name
    # Translucent parts without a compositing manager come out pure black: the corners
    # first; a window is never mostly black (the QR code's modules are a small part).
    for cx, cy in ((0, 0), (w - 4, 0), (0, h - 4), (w - 4, h - 4)):
        corner = [picture.getpixel((cx + i, cy + j)) for i in range(4) for j in range(4)]
        assert (0, 0, 0) not in corner, "%s: black corner at %d,%d" % (name, cx, cy)
    black = sum(1 for p in picture.getdata() if p == (0, 0, 0))
    assert black < 0.25 * w * h, "%s: %d black pixels" % (name, black)


def new_window(receiver, display, before, timeout=15, name=None):
    deadline = time.time() + timeout
    while time.time() < deadline:
        args = ["search", "--onlyvisible", "--pid", receiver.proc.pid]
        args += ["--name", name] if name else [""]
        found = [int(w) for w in xdo(*args, display=display).split() if int(w) not in before]
        found = [w for w in found if geometry(w, display)[2] > 64]
        if found:
            return found[-1]
        time.sleep(0.1)
    raise AssertionError("no new window:\n" + receiver.log())


def visible(receiver, display):
    return {int(w) for w in xdo("search", "--onlyvisible", "--pid", receiver.proc.pid, "", display=display).split()}


def click(display, window, fraction):
    x, y, w, h = geometry(window, display)
    xdo("mousemove", x + int(w * fraction[0]), y + int(h * fraction[1]), "click", 1, display=display)


@pytest.fixture(scope="module")
def files():
    root = tempfile.mkdtemp(prefix="tavora-look-")
    os.chmod(root, 0o755)
    os.makedirs(os.path.join(root, "slow"))
    with open(os.path.join(root, "slow", "holiday-pictures.zip"), "wb") as f:
        f.write(os.urandom(40 << 20))
    with Nginx(root, slow_rate="100k") as server:
        yield server


@pytest.fixture(scope="module")
def updates():
    state = tempfile.mkdtemp(prefix="tavora-look-update-")
    service = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "updater", "update_service.py"), state],
                               stdout=subprocess.PIPE)
    port = int(service.stdout.readline())
    pub = os.path.join(state, "pub.pem")
    key = os.path.join(state, "key.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key], check=True, capture_output=True)
    subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pub], check=True, capture_output=True)
    yield dict(state=state, port=port, pub=pub)
    service.kill()
    service.wait()


shots = {}


@pytest.mark.parametrize("lang,locale", LANGUAGES)
def test_look(lang, locale, files, updates, monkeypatch):
    os.makedirs(ARTEFACTS, exist_ok=True)
    print("\nLook screenshots: %s" % ARTEFACTS)
    answer = os.path.join(updates["state"], "answer.json")
    if os.path.exists(answer):
        os.remove(answer)  # the start-up check finds nothing to offer
    with Xvfb("%dx%d" % SCREEN) as x:
        monkeypatch.setenv("DISPLAY", x.display)  # closing windows goes through it
        with tray_panel(x.display):
            env = {"DISPLAY": x.display, "LANG": locale, "LC_ALL": locale,
                   "TAVORA_UPDATE_URL": "http://127.0.0.1:%d/app/help/upload/WindowsTavoraUpdate.php"
                                        % updates["port"],
                   "TAVORA_UPDATE_PUBKEY": updates["pub"], "TAVORA_UPDATE_ALLOW_HTTP": "1"}
            with Receiver(env=env) as r:
                run(lang, r, x.display, files, answer)


def take(lang, name, r, display, window):
    path = os.path.join(ARTEFACTS, "%s-%s.png" % (name, lang))
    place, picture = shoot(display, window, path)
    check_picture("%s (%s)" % (name, lang), place, picture)
    shots[(name, lang)] = picture
    return place


def tray_menu(r, display, main, downs):
    icon = None
    deadline = time.time() + 15
    while icon is None:
        for w in visible(r, display):
            if w != main and geometry(w, display)[2] <= 64:
                icon = w
        assert icon or time.time() < deadline, "no tray icon:\n" + r.log()
        time.sleep(0.1)
    before = visible(r, display)
    xdo("mousemove", "--window", icon, 4, 4, "click", 3, display=display)
    deadline = time.time() + 5
    while not visible(r, display) - before:
        assert time.time() < deadline, "no menu"
        time.sleep(0.1)
    time.sleep(0.3)  # the menu takes keys once it has grabbed the keyboard
    xdo("key", *(["Down"] * downs), "Return", display=display)


def run(lang, r, display, files, answer):
    main = main_window(r, display)
    take(lang, "main", r, display, main)
    if lang != "en" and ("main", "en") in shots:
        assert ImageChops.difference(shots[("main", "en")], shots[("main", lang)]).getbbox(), \
            "the Chinese main window looks like the English one"

    # The user guide in the main window's place.
    before = visible(r, display)
    click(display, main, WIZARD_BUTTON)
    guide = new_window(r, display, before, name="^" + translation(lang, "WizardWindow", "str_guide") + "$")
    take(lang, "wizard", r, display, guide)
    click(display, guide, GUIDE_CLOSE_BUTTON)
    main = main_window(r, display)

    # The edit dialog of the device name.
    before = visible(r, display)
    click(display, main, NAME_EDIT_BUTTON)
    edit = new_window(r, display, before,
                      name="^" + translation(lang, "TavoraMain", "str_change_name") + "$")
    take(lang, "edit", r, display, edit)
    close_window(edit)

    # The About box from the tray menu (Open, Statistics on screen, About, Check for
    # updates, Exit).
    before = visible(r, display)
    tray_menu(r, display, main, 3)
    about = new_window(r, display, before)
    take(lang, "about", r, display, about)
    close_window(about)

    # A file a sender stores: the toast shows it in transfer.
    before = visible(r, display)
    wait_port(8121)
    sender = Sender("127.0.0.7", files.port)
    sender.call("Savefile x /slow/holiday-pictures.zip application/zip")
    toast = new_window(r, display, before)
    take(lang, "toast", r, display, toast)
    sender.close()

    # An update on offer, from the tray's "Check for updates".
    with open(answer, "w") as f:
        json.dump({"status": "ok", "need_update": True, "version_code": "3",
                   "app_url": "http://127.0.0.1:1/none.deb", "md5Code": "0" * 32,
                   "update_info": "TavoraServer%201.0.1"}, f)
    before = visible(r, display)
    tray_menu(r, display, main, 4)
    offer = new_window(r, display, before, name="^" + translation(lang, "UpdateMessageDialog", "updateTip") + "$")
    place = take(lang, "update", r, display, offer)
    # The theme's dialog grey behind the notes.
    assert shots[("update", lang)].getpixel((4, place[3] // 2)) == (0x80, 0x80, 0x80)
