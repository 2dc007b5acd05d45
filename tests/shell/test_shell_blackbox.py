"""The real TavoraServer's main window on Xvfb: its size at three screen widths, the
QR code read from the screen by zbarimg, the tray icon and its menu in an XEmbed tray
(trayer), and an orderly exit with 0 that leaves no lock behind."""
import os
import re
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "rig"))
from tavora_rig import Receiver, close_window, scaled  # noqa: E402
from xrig import Xvfb, tray_panel, xdo  # noqa: E402

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


def main_window(receiver, display=None, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = xdo("search", "--all", "--onlyvisible", "--pid", receiver.proc.pid, "--name", "^TavoraServer$",
                    display=display).split()
        if found:
            return int(found[0])
        time.sleep(0.1)
    raise AssertionError("no main window:\n" + receiver.log())


def geometry(window, display=None):
    out = xdo("getwindowgeometry", "--shell", window, display=display)
    values = dict(line.split("=") for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def lock_file(receiver):
    return os.path.join(receiver.home, "runtime", "com.tavora.server.pc.lock")


def wait_exit(receiver, timeout=20):
    code = receiver.proc.wait(scaled(timeout))
    receiver.stop()
    return code


@pytest.mark.parametrize("screen,size", [("1366x768", (630, 400)), ("1920x1080", (633, 401)),
                                         ("3840x2160", (1267, 804))])
def test_main_window_size(screen, size):
    with Xvfb(screen) as x, Receiver(env={"DISPLAY": x.display}) as r:
        window = main_window(r, x.display)
        deadline = time.time() + 5
        while geometry(window, x.display)[2:] != size and time.time() < deadline:
            time.sleep(0.1)
        assert geometry(window, x.display)[2:] == size


def test_qr_code_on_screen_decodes_and_close_button_exits_cleanly(tmp_path):
    with Receiver() as r:
        window = main_window(r)
        x, y, w, h = geometry(window)
        shot = str(tmp_path / "main.png")
        display = os.environ["DISPLAY"]
        deadline = time.time() + 15
        decoded = ""
        while time.time() < deadline:
            subprocess.run(["ffmpeg", "-y", "-loglevel", "error", "-f", "x11grab", "-video_size", "%dx%d" % (w, h),
                            "-i", "%s+%d,%d" % (display, x, y), "-frames:v", "1", shot], check=True)
            decoded = subprocess.run(["zbarimg", "-q", "--raw", shot], capture_output=True, text=True).stdout.strip()
            if len(decoded.split()) == 2:
                break
            time.sleep(0.2)
        # This build names no download page, so the code carries the browser share page;
        # the Moderate line's code beside it carries the moderator page of the same address.
        port = os.environ.get("TAVORA_PORT_SHARE", "52443")
        codes = sorted(decoded.split())
        assert len(codes) == 2 and re.fullmatch(r"https://[0-9.]+:%s/" % port, codes[0]), decoded
        assert codes[1] == codes[0] + "moderate", decoded
        assert os.path.exists(lock_file(r))
        # The close button sits at the right end of the title bar.
        xdo("mousemove", "--window", window, w - 10, 10, "click", 1)
        assert wait_exit(r) == 0, r.log()
        assert "quit application " in r.log()
        assert not os.path.exists(lock_file(r))


def test_close_request_of_the_window_system_exits_with_zero(monkeypatch):
    # With a tray to come back to; without one it minimises (test_no_tray.py).
    with Xvfb("1920x1080") as x, tray_panel(x.display):
        monkeypatch.setenv("DISPLAY", x.display)  # close_window's display
        with Receiver(env={"DISPLAY": x.display}) as r:
            assert "no system tray" not in r.log()
            close_window(main_window(r, x.display))
            assert wait_exit(r) == 0, r.log()
        log = r.log()
        assert "Close window" in log and "quit application " in log
        assert not os.path.exists(lock_file(r))


def test_without_a_tray_the_main_window_stays():
    with Receiver() as r:
        main_window(r)
        assert "no system tray" in r.log()


def test_tray_icon_menu_and_exit():
    with Xvfb("1920x1080") as x:
        with tray_panel(x.display):
            with Receiver(env={"DISPLAY": x.display}) as r:
                main = main_window(r, x.display)
                # The icon: a small window of the receiver embedded in the tray.
                icon = None
                deadline = time.time() + 15
                while icon is None and time.time() < deadline:
                    for w in xdo("search", "--onlyvisible", "--pid", r.proc.pid, "", display=x.display).split():
                        if int(w) != main and geometry(int(w), x.display)[2] <= 64:
                            icon = int(w)
                    time.sleep(0.1)
                assert icon, "no tray icon:\n" + r.log()
                assert "no system tray" not in r.log()
                # A single click hides the main window, another shows it again.
                xdo("mousemove", "--window", icon, 4, 4, "click", 1, display=x.display)
                deadline = time.time() + 5
                while main in map(int, xdo("search", "--all", "--onlyvisible", "--pid", r.proc.pid, "--name",
                                           "^TavoraServer$", display=x.display).split()):
                    assert time.time() < deadline, "the click did not hide the main window"
                    time.sleep(0.1)
                time.sleep(0.5)  # a second click too soon would read as a double click
                xdo("mousemove", "--window", icon, 4, 4, "click", 1, display=x.display)
                main_window(r, x.display, timeout=5)
                # The context menu: its last entry is Exit.
                before = set(xdo("search", "--onlyvisible", "--pid", r.proc.pid, "", display=x.display).split())
                xdo("mousemove", "--window", icon, 4, 4, "click", 3, display=x.display)
                deadline = time.time() + 5
                while not set(xdo("search", "--onlyvisible", "--pid", r.proc.pid, "",
                                  display=x.display).split()) - before:
                    assert time.time() < deadline, "no menu"
                    time.sleep(0.1)
                time.sleep(0.3)
                xdo("key", "Up", "Return", display=x.display)
                assert wait_exit(r) == 0, r.log()
                assert "quit application " in r.log()
                assert not os.path.exists(lock_file(r))
