"""The main window's Moderate line on the real receiver, read off the X server: the
moderator page's address (OCR), its QR code (zbar), and the warning that anyone who can
read the screen can moderate, there until a moderator password is set through the room
window and gone after. At three screen widths: the window keeps its size formula, the
longest address still fits whole, and the line and its code grow with the window."""
import os
import re
import subprocess

from PIL import Image, ImageGrab

from test_moderator import EVIDENCE, api, start_receiver, wait_for
from xrig import Xvfb, xdo

# A private address on this test's own loopback: four three-digit numbers, the longest
# address text the line must show whole.
ADDRESS = "192.168.255.254"
MODERATE = "https://%s:52443/moderate" % ADDRESS
WARNING = "Anyone who can read the screen can moderate until a moderator password is set."
SET = "Moderator password set."
# The longest labels of the rows beside the code and above the line.
ROWS = ("Upload Directory:", "Annotation Tool", "Statistics on screen")
# Screen, the main window's size (0.33 of the width, at least 630 x 400).
SCREENS = [("1366x768", (630, 400)), ("1920x1080", (633, 401)), ("2560x1440", (844, 535))]


def private_loopback_address():
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True, check=True).stdout
    # Only in a namespace of our own (loopback alone): never on a real network.
    assert [line.split(":")[1].strip() for line in links.splitlines()] == ["lo"], links
    subprocess.run(["ip", "addr", "replace", ADDRESS + "/32", "dev", "lo"], check=True)


def words(image, path):
    """(text, left, top, width, height) of each word tesseract reads in `image`."""
    image.save(path)
    tsv = subprocess.run(["tesseract", path, "-", "--psm", "11", "tsv"], capture_output=True, text=True).stdout
    found = []
    for line in tsv.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) == 12 and cols[11].strip():
            found.append((cols[11].strip(),) + tuple(int(c) for c in cols[6:10]))
    return found


def text(image, path):
    image.save(path)
    out = subprocess.run(["tesseract", path, "-", "--psm", "6"], capture_output=True, text=True).stdout
    return " ".join(out.split())


def qr_codes(image, path):
    image.save(path)
    out = subprocess.run(["zbarimg", "-q", "--raw", "--nodbus", path], capture_output=True, text=True).stdout
    return set(out.split())


def main_window(r, display, screen_width):
    def found():
        ids = xdo("search", "--onlyvisible", "--pid", r.proc.pid, "--name", "^TavoraServer$", display=display)
        for w in ids.split():
            g = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", w, display=display).split())
            if int(g["WIDTH"]) < screen_width:
                return tuple(int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    return wait_for("the main window", found)


def grab(display, box):
    x, y, w, h = box
    return ImageGrab.grab(xdisplay=display).crop((x, y, x + w, y + h)).convert("RGB")


def code_beside_switches(shot, home):
    """The Moderate line's QR code, right of the switches: its side and module in pixels
    (the top left finder pattern is seven modules wide), and what it decodes to."""
    w, h = shot.size
    area = shot.crop((int(0.70 * w), int(0.40 * h), w, int(0.85 * h))).convert("L")
    dark = [(x, y) for y in range(area.height) for x in range(area.width) if area.getpixel((x, y)) < 40]
    if not dark:
        return None
    left, top = min(x for x, _ in dark), min(y for _, y in dark)
    side = max(x for x, _ in dark) - left + 1
    run = 0
    while area.getpixel((left + run, top)) < 40:
        run += 1
    return side, run / 7, qr_codes(area, os.path.join(home, "moderate-code.png"))


def moderate_line(shot, home, scale=2):
    """The Moderate line and the note under it, the lower right of the window, enlarged
    for OCR; the whole line read as text, and the height of the word "Moderate:"."""
    w, h = shot.size
    part = shot.crop((int(0.34 * w), int(0.80 * h), w, h)).convert("L")
    part = part.resize((part.width * scale, part.height * scale), Image.LANCZOS)
    label = [word for word in words(part, os.path.join(home, "line-words.png")) if word[0] == "Moderate:"]
    return text(part, os.path.join(home, "line.png")), (label[0][4] / scale if label else None)


def click_word(display, box, word, home):
    """Clicks the word `word` (a button's text) in the window at `box`, found by OCR."""
    x, y, w, h = box
    shot = grab(display, box).resize((w * 2, h * 2))
    for text_, left, top, width, height in words(shot, os.path.join(home, "click.png")):
        if text_ == word:
            xdo("mousemove", x + (left + width // 2) // 2, y + (top + height // 2) // 2, "click", 1,
                display=display)
            return True
    return False


def window_named(r, display, name):
    ids = xdo("search", "--onlyvisible", "--pid", r.proc.pid, "--name", name, display=display).split()
    if not ids:
        return None
    g = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", ids[-1], display=display).split())
    return tuple(int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def click_room_button(display, main):
    """Clicks the Room button, the last of the column's, found by its gray frame in the
    window's lower right corner (OCR misses light text on buttons)."""
    x, y, w, h = main
    corner = grab(display, main).crop((int(0.8 * w), int(0.88 * h), w, h))
    frame = [(i, j) for j in range(corner.height) for i in range(corner.width)
             if all(abs(c - 128) <= 12 for c in corner.getpixel((i, j)))]
    assert frame, "no button frame in the corner"
    cx = (min(i for i, _ in frame) + max(i for i, _ in frame)) // 2 + int(0.8 * w)
    cy = (min(j for _, j in frame) + max(j for _, j in frame)) // 2 + int(0.88 * h)
    xdo("mousemove", x + cx, y + cy, "click", 1, display=display)


def set_moderator_password_at_the_pc(r, display, main, password):
    """Room on the Moderate line, "Moderator password…" in the room window, the password
    typed into its dialog: the way the person at the PC sets one."""
    click_room_button(display, main)
    room = wait_for("the room window", lambda: window_named(r, display, "^Room$"))
    wait_for("Moderator password clicked", lambda: click_word(display, room, "Moderator", r.home))
    dialog = wait_for("the password dialog", lambda: window_named(r, display, "^Moderator password$"))
    x, y, w, h = dialog
    xdo("mousemove", x + w // 2, y + h // 2, display=display)
    xdo("type", "--delay", "50", password, display=display)
    xdo("key", "Return", display=display)


def test_moderate_line_shows_the_address_its_code_and_who_can_moderate():
    private_loopback_address()
    measured = []
    for screen, size in SCREENS:
        with Xvfb(screen) as x:
            r = start_receiver("password=1234\nwelcome_screen=false\n", env={"DISPLAY": x.display})
            try:
                main = main_window(r, x.display, int(screen.split("x")[0]))
                assert main[2:] == size, (screen, main)
                seen = []

                def reads():
                    shot = grab(x.display, main)
                    line, label_height = moderate_line(shot, r.home)
                    code = code_beside_switches(shot, r.home)
                    whole = qr_codes(shot, os.path.join(r.home, "main.png"))
                    w, h = shot.size
                    # The labels' column (the long share address on the left ends before it).
                    labels = shot.crop((int(0.44 * w), int(0.15 * h), int(0.76 * w), int(0.85 * h))).convert("L")
                    column = text(labels.resize((2 * labels.width, 2 * labels.height)),
                                  os.path.join(r.home, "column.png"))
                    seen[:] = [line, code, whole, column]
                    # The whole address on its line, the warning under it, the code beside
                    # the switches holding that address (the share page's code stays left),
                    # and the rows above still whole beside them.
                    ok = (MODERATE in line.replace(" ", "") and WARNING in line and code and code[2] == {MODERATE}
                          and whole == {MODERATE, "https://%s:52443/" % ADDRESS} and label_height
                          and all(row.replace(" ", "") in column.replace(" ", "") for row in ROWS))
                    return ok and (shot, code, label_height)
                try:
                    shot, code, label_height = wait_for("the Moderate line at %s" % screen, reads)
                except AssertionError:
                    raise AssertionError("%s: read %r (window shots in %s)" % (screen, seen, r.home))
                if EVIDENCE and os.path.isdir(EVIDENCE):
                    shot.save(os.path.join(EVIDENCE, "main-window-moderate-%s.png" % screen))
                side, module, _ = code
                # A phone reads a code off a screen from a few pixels per module on.
                assert module >= 3.5, (screen, code)
                measured.append((size[0], side, label_height))

                if screen == "1366x768":
                    # Set at the PC: the warning goes, and the page now takes only that password.
                    set_moderator_password_at_the_pc(r, x.display, main, "teach-42")

                    def warning_gone():
                        line, _ = moderate_line(grab(x.display, main), r.home)
                        seen[:] = [line]
                        return SET in line and "Anyone" not in line and MODERATE in line.replace(" ", "")
                    try:
                        wait_for("the warning gone", warning_gone)
                    except AssertionError:
                        raise AssertionError("after setting the password: read %r\n%s" % (seen, r.log()[-3000:]))
                    assert api("/api/login", {"password": "1234"})[0] == 401
                    assert api("/api/login", {"password": "teach-42"})[0] == 200
                    if EVIDENCE and os.path.isdir(EVIDENCE):
                        grab(x.display, main).save(os.path.join(EVIDENCE, "main-window-moderator-password-set.png"))
            finally:
                r.stop()
    # The line grows with the window: the code's side and the label's letters keep their
    # share of the window's width (whole pixels per module round the code a little).
    base_width, base_side, base_label = measured[0]
    for width, side, label in measured[1:]:
        factor = width / base_width
        assert abs(side / (base_side * factor) - 1) < 0.15, measured
        assert abs(label / (base_label * factor) - 1) < 0.2, measured
