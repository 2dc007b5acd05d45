"""The real receiver with the pen setting on: a sender mirrors its screen, the
floating button appears after the arrangement, a presenter opens the board with a
click and draws over the mirrored picture with the real pointer. The screenshot shows
the stroke over the picture; the sender's input back-channel gets nothing while the
board is open and gets the clicks again once it is closed."""
import os
import tempfile
import time

from PIL import ImageGrab

from rtsp import Client
from tavora_rig import Receiver, connect, recv_until_quiet, wait_port
from test_mirror_e2e import SENDER, avcc_stream, encode, mirror_setup, near, packet, xdotool

BLUE = (0, 0, 255)
# Floating button (69 x 69) and control bar (200 x 50) on a 1920 x 1080 screen.
BUTTON_CENTRE = (1874, 789)
BAR = (1709, 755)


def shot():
    return ImageGrab.grab(xdisplay=os.environ["DISPLAY"])


def wait_until(check, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check(shot()):
            return True
        time.sleep(0.2)
    return check(shot())


def red(p):
    return p[0] > 200 and p[1] < 60 and p[2] < 60


def test_pen_board_over_a_mirrored_screen():
    home = tempfile.mkdtemp(prefix="tavora-home-")
    ini = os.path.join(home, ".config", "TavoraServer", "TavoraServer.ini")
    os.makedirs(os.path.dirname(ini))
    with open(ini, "w") as f:
        f.write("[General]\npen=true\n")
    with Receiver(home=home) as receiver:
        for port in (51040, 51030, 52020):
            wait_port(port)
        back = connect(52020, source=SENDER)
        receiver.wait_for_log("touch message server new connection " + SENDER)
        rtsp = Client(source=SENDER)
        assert rtsp.call("SETUP", "rtsp://x", 1, mirror_setup("windowStream")).status == "RTSP/1.0 200 OK"
        cseq = [2]

        def keep_alive():
            rtsp.call("OPTIONS", "*", cseq[0])
            cseq[0] += 1

        config, units = avcc_stream(encode("blue", "1280x720"))
        data = connect(51030, source=SENDER)
        data.sendall(packet(256, config) + b"".join(packet(257, u) for u in units))
        assert wait_until(lambda s: near(s.getpixel((960, 540)), BLUE))
        # The arrangement brought the floating button over the picture: clicking it
        # opens the board (below).
        keep_alive()
        recv_until_quiet(back, quiet=0.3)

        xdotool("mousemove", *BUTTON_CENTRE)
        xdotool("click", 1)
        # The control bar appears where the button was, its pen button in the pen's red.
        assert wait_until(lambda s: red(s.getpixel((BAR[0] + 12, BAR[1] + 12))))
        keep_alive()
        xdotool("mousemove", 300, 300, "mousedown", 1, "mousemove", 500, 300, "mousemove", 700, 300,
                "mousemove", 900, 300, "mouseup", 1)
        assert wait_until(lambda s: red(s.getpixel((600, 300))))
        s = shot()
        assert all(red(s.getpixel((x, 300))) for x in range(320, 881, 40))
        assert near(s.getpixel((600, 315)), BLUE)
        assert near(s.getpixel((600, 800)), BLUE)
        assert recv_until_quiet(back, quiet=0.5) == b""
        keep_alive()

        # Close (the bar's last button): the ink goes, the button comes back, and the
        # pointer reaches the sender again.
        xdotool("mousemove", BAR[0] + 175, BAR[1] + 25)
        xdotool("click", 1)
        assert wait_until(lambda s: near(s.getpixel((600, 300)), BLUE))
        assert wait_until(lambda s: not red(s.getpixel((BAR[0] + 12, BAR[1] + 12))))
        recv_until_quiet(back, quiet=0.3)
        xdotool("mousemove", 960, 540)
        xdotool("click", 1)
        assert recv_until_quiet(back, quiet=0.5) != b""
        data.close()
        rtsp.close()
        back.close()
