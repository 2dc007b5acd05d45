"""The real TavoraServer on a desktop without a tray host, under a real window manager
(openbox) on an X server of its own: the main window is shown at start, a close request
minimises it and the receiver runs on, a second start by the same user ends at once and
brings the first instance's window back, the close button still exits. The local channel
a second start uses takes only its one request, from this user, and nothing a stray
client sends or withholds disturbs the receiver. With a tray, a second start keeps its
refusal."""
import os
import re
import socket
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "rig"))
from tavora_rig import Receiver, close_window, scaled  # noqa: E402
from test_shell_blackbox import geometry, lock_file, main_window, wait_exit  # noqa: E402
from xrig import Xvfb, tray_panel, xdo  # noqa: E402

# Where a screenshot of the main window without a tray is kept, when asked for.
SHOT_DIR = os.environ.get("TAVORA_SHOT_DIR")


def wait_until(condition, what, timeout=20, receiver=None):
    deadline = time.time() + scaled(timeout)
    while not condition():
        if time.time() > deadline:
            raise AssertionError("timed out: " + what + ("\n" + receiver.log() if receiver else ""))
        time.sleep(0.1)


def xprop(display, *args):
    return subprocess.run(["xprop", "-display", display, *map(str, args)], capture_output=True,
                          text=True).stdout


def wm_state(display, window):
    """Normal, Iconic, or None for a window the window manager does not hold (withdrawn)."""
    found = re.search(r"window state: (\w+)", xprop(display, "-id", window, "WM_STATE"))
    return found.group(1) if found else None


def viewable(display, window):
    out = subprocess.run(["xwininfo", "-display", display, "-id", str(window)], capture_output=True,
                         text=True).stdout
    return "IsViewable" in out


class Desktop:
    """Xvfb with openbox as the window manager: the platform minimises and restores."""

    def __enter__(self):
        self.x = Xvfb("1920x1080").__enter__()
        self.display = self.x.display
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: "window id" in xprop(self.display, "-root", "_NET_SUPPORTING_WM_CHECK"),
                   "openbox did not start")
        return self

    def __exit__(self, *exc):
        self.wm.terminate()
        self.wm.wait()
        self.x.__exit__(*exc)


@pytest.fixture
def desktop(monkeypatch):
    with Desktop() as d:
        # close_window talks to the display named in the environment.
        monkeypatch.setenv("DISPLAY", d.display)
        yield d


def start(desktop, home=None, wait=True):
    return Receiver(home=home, env={"DISPLAY": desktop.display}, wait=wait).start()


def test_shown_at_start_and_a_close_request_minimises(desktop):
    r = start(desktop)
    try:
        window = main_window(r, desktop.display)
        wait_until(lambda: wm_state(desktop.display, window) == "Normal", "main window not shown", receiver=r)
        assert "no system tray" in r.log()
        if SHOT_DIR:
            x, y, w, h = geometry(window, desktop.display)
            os.makedirs(SHOT_DIR, exist_ok=True)
            subprocess.run(["ffmpeg", "-y", "-loglevel", "error", "-f", "x11grab", "-video_size", "%dx%d" % (w, h),
                            "-i", "%s+%d,%d" % (desktop.display, x, y), "-frames:v", "1",
                            os.path.join(SHOT_DIR, "main-window-no-tray.png")], check=True)
        close_window(window)
        # Minimised: the window manager still holds it (Iconic), it is not withdrawn.
        wait_until(lambda: wm_state(desktop.display, window) == "Iconic" or not r.alive(),
                   "the close request did not minimise the window", receiver=r)
        assert r.alive(), "the receiver ended on a close request:\n" + r.log()
        assert "_NET_WM_STATE_HIDDEN" in xprop(desktop.display, "-id", window, "_NET_WM_STATE")
        r.wait_for_log("minimised instead of closed")
        assert r.alive() and wm_state(desktop.display, window) == "Iconic"
    finally:
        r.stop()


def test_second_start_raises_the_first_and_ends(desktop):
    first = start(desktop)
    try:
        window = main_window(first, desktop.display)
        wait_until(lambda: wm_state(desktop.display, window) == "Normal", "main window not shown", receiver=first)
        xdo("windowminimize", window, display=desktop.display)
        wait_until(lambda: wm_state(desktop.display, window) == "Iconic", "not minimised", receiver=first)
        second = start(desktop, home=first.home, wait=False)
        try:
            code = second.proc.wait(scaled(20))
        except subprocess.TimeoutExpired:
            second.proc.kill()
            raise AssertionError("the second start did not end:\n" + second.log())
        finally:
            second.stop()
        assert code == 255, second.log()
        assert "its main window was raised" in second.log()
        wait_until(lambda: wm_state(desktop.display, window) == "Normal" and viewable(desktop.display, window),
                   "the first instance's window was not brought back", receiver=first)
        assert "_NET_WM_STATE_HIDDEN" not in xprop(desktop.display, "-id", window, "_NET_WM_STATE")
        assert "a second start asked to raise the window (raised)" in first.log()
        assert first.alive()
        # The close button still ends the program, and the channel goes with it.
        x, y, w, h = geometry(window, desktop.display)
        xdo("mousemove", "--window", window, w - 10, 10, "click", 1, display=desktop.display)
        assert wait_exit(first) == 0, first.log()
        assert not os.path.exists(lock_file(first))
        assert not os.path.exists(os.path.join(first.home, "runtime", "com.tavora.server.pc", "raise"))
    finally:
        first.stop()


def test_a_hidden_user_guide_comes_back_on_a_second_start(desktop):
    first = start(desktop)
    try:
        window = main_window(first, desktop.display)
        wait_until(lambda: viewable(desktop.display, window), "main window not shown", receiver=first)
        # The user guide button sits in the left column, under the QR code.
        x, y, w, h = geometry(window, desktop.display)
        xdo("mousemove", "--window", window, int(w * 0.2), int(h * 0.83), "click", 1, display=desktop.display)

        def guide_window():
            found = xdo("search", "--all", "--onlyvisible", "--pid", first.proc.pid, "--name", "^User Guide$",
                        display=desktop.display).split()
            return int(found[0]) if found and not viewable(desktop.display, window) else None

        wait_until(guide_window, "the user guide did not open", receiver=first)
        guide = guide_window()
        close_window(guide)  # hides it: nothing of the receiver is on screen now
        wait_until(lambda: not viewable(desktop.display, guide) and not viewable(desktop.display, window),
                   "the guide did not hide", receiver=first)
        second = start(desktop, home=first.home, wait=False)
        try:
            assert second.proc.wait(scaled(20)) == 255, second.log()
        finally:
            second.proc.kill()
            second.stop()
        wait_until(lambda: viewable(desktop.display, guide), "the guide did not come back", receiver=first)
    finally:
        first.stop()


def channel_path(receiver):
    return os.path.join(receiver.home, "runtime", "com.tavora.server.pc", "raise")


def talk(path, data, wait=15):
    """Sends data on the channel and returns what comes back before the receiver closes."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(scaled(wait))
    s.connect(path)
    started = time.monotonic()
    if data:
        s.sendall(data)
    reply = b""
    try:
        while True:
            chunk = s.recv(64)
            if not chunk:
                break
            reply += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    s.close()
    return reply, time.monotonic() - started


@pytest.mark.parametrize("request_bytes,logged", [
    (b"open /etc/passwd\n", "unknown request"),
    (b"RAISE\n", "unknown request"),
    (b"raise" + b"x" * 64, "request too long"),
    (b"", "no request in time"),
])
def test_channel_takes_only_its_request(request_bytes, logged):
    with Receiver() as r:
        main_window(r)
        assert oct(os.stat(os.path.dirname(channel_path(r))).st_mode & 0o777) == "0o700"
        reply, took = talk(channel_path(r), request_bytes)
        assert reply == b"", reply
        r.wait_for_log("connection dropped (%s)" % logged)
        assert "asked to raise" not in r.log()
        # Silence costs the receiver nothing: it is closed after a bounded wait.
        assert took < scaled(10)
        # The real request still works afterwards (no tray here: the window is raised).
        reply, _ = talk(channel_path(r), b"raise\n")
        assert reply == b"raised\n"
        assert r.alive()


def test_channel_refuses_other_users():
    with Receiver() as r:
        main_window(r)
        path = channel_path(r)
        assert os.path.exists(path)
        nobody = 65534

        def as_nobody():
            os.setgid(nobody)
            os.setuid(nobody)

        probe = subprocess.run([sys.executable, "-c",
                                "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
                                "s.sendall(b'raise\\n'); print(s.recv(64))", path],
                               preexec_fn=as_nobody, capture_output=True, text=True, timeout=scaled(30))
        assert probe.returncode != 0 and "PermissionError" in probe.stderr, probe.stdout + probe.stderr
        assert "asked to raise" not in r.log()


def test_many_silent_clients_do_not_block_a_second_start():
    with Receiver() as r:
        main_window(r)
        idle = []
        for _ in range(12):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(channel_path(r))
            idle.append(s)
        try:
            second = Receiver(home=r.home, wait=False).start()
            try:
                code = second.proc.wait(scaled(30))
            finally:
                second.proc.kill()
                second.stop()
            assert code == 255
            assert "its main window was raised" in second.log(), second.log()
        finally:
            for s in idle:
                s.close()


def test_with_a_tray_a_second_start_keeps_its_refusal():
    with Xvfb("1920x1080") as x:
        with tray_panel(x.display):
            with Receiver(env={"DISPLAY": x.display}) as r:
                main_window(r, x.display)
                assert "no system tray" not in r.log()
                second = Receiver(home=r.home, env={"DISPLAY": x.display}, wait=False).start()
                try:
                    # The refusal box of the second start, titled like the main window.
                    wait_until(lambda: xdo("search", "--all", "--onlyvisible", "--pid", second.proc.pid, "--name",
                                           "^TavoraServer$", display=x.display).split(),
                               "no refusal from the second start", receiver=second)
                    r.wait_for_log("a second start asked to raise the window (declined)")
                    assert second.alive()
                finally:
                    second.proc.kill()
                    second.stop()
                assert r.alive()
