"""The real TavoraServer under Xvfb: single instance, crash file, log file, language,
stored name."""
import configparser
import glob
import os
import re
import signal
import socket
import subprocess
import time

import pytest

from tavora_rig import Receiver, connect, program, recv_until_quiet, scaled, wait_port
from xrig import Xvfb, tray_panel


def close_refusal_box(pid, timeout=15):
    """Presses OK on the visible "TavoraServer" box of the second instance (the first
    instance's main window has the same title)."""
    deadline = time.time() + scaled(timeout)
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^TavoraServer$"],
                               capture_output=True, text=True).stdout.split()
        if found:
            for window in found:
                subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"])
            return True
        time.sleep(0.2)
    return False


def window_name(window):
    return subprocess.run(["xdotool", "getwindowname", str(window)], capture_output=True, text=True).stdout.strip()


def settings_file(home):
    return os.path.join(home, ".config", "TavoraServer", "TavoraServer.ini")


def test_second_instance_is_refused_and_first_keeps_running(monkeypatch):
    # With a tray the second start keeps its refusal; without one it brings the first
    # instance's window up instead (tests/shell/test_no_tray.py).
    with Xvfb("1920x1080") as x, tray_panel(x.display):
        monkeypatch.setenv("DISPLAY", x.display)
        with Receiver() as first:
            second = Receiver(home=first.home, wait=False).start()
            second.wait_for_log("load en.qm")
            assert close_refusal_box(second.proc.pid), second.log()
            assert second.proc.wait(scaled(15)) == 255  # -1
            assert "App run over" not in second.log()
            assert first.alive()
            assert "TavoraServer is running！" not in first.log()


def test_killed_instance_does_not_lock_the_receiver_out():
    first = Receiver().start()
    first.proc.send_signal(signal.SIGKILL)
    first.proc.wait()
    with Receiver(home=first.home) as again:
        time.sleep(0.5)
        assert again.alive()


def test_sigsegv_leaves_a_crash_file():
    with Receiver() as r:
        r.proc.send_signal(signal.SIGSEGV)
        r.proc.wait(scaled(15))
        files = glob.glob(os.path.join(r.home, "Documents", "Tavora_Log", "crash-*.log"))
        assert len(files) == 1, r.log()
        assert re.search(r"/crash-\d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.log$", files[0])
        raw = open(files[0], "rb").read()
        lines = raw.split(b"\r\n")
        assert lines[-1] == b"" and b"\n" not in raw.replace(b"\r\n", b"")
        assert lines[0] == b"ErrorCode:0000000B"
        assert re.fullmatch(rb"Address:[0-9A-F]{8,16}", lines[1])
        assert lines[2] == b"Flags:00000000"  # sent by another process
        assert lines[3] == b"Version:1.0.0.0831"
        assert lines[4] == b"CallStack:"
        frames = lines[5:-1]
        assert 1 <= len(frames) <= 3
        for frame in frames:
            assert re.fullmatch(rb".+\(\):\[.+\]\(File:.+@Line(N/A|\d+)\)", frame), frame
        # The interrupted thread's module is named.
        assert b"N/A():[N/A]" not in frames[0]


def test_two_crashes_in_one_second_append_to_one_file(tmp_path):
    folder = str(tmp_path / "Tavora_Log")
    report = [program("TavoraCrashReport"), folder, "1", "6", "0", "0", "0"]
    for _ in range(5):  # two reports within one second of the clock
        subprocess.run(report, check=True)
        subprocess.run(report, check=True)
        files = os.listdir(folder)
        if len(files) == 1:
            break
        for f in files:
            os.unlink(os.path.join(folder, f))
    assert len(files) == 1
    text = open(os.path.join(folder, files[0]), "rb").read()
    assert text.count(b"ErrorCode:00000006\r\n") == 2
    assert text.startswith(b"ErrorCode:00000006\r\nAddress:00000000\r\nFlags:00000000\r\nVersion:1.0.0.0831\r\nCallStack:\r\n")


def test_log_txt_gains_the_modules_lines():
    log = os.path.join(os.environ.get("TAVORA_BIN_DIR", ""), "log.txt")
    with Receiver() as r:
        pid = r.proc.pid
    text = open(log, "rb").read().decode("utf-8", "replace")
    assert re.search(r"^INFO  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} TavoraServer 1\.0\.0\.0831 starting, pid %d$" % pid,
                     text, re.M), text[-2000:]


def test_name_is_created_once_and_kept_across_restarts():
    with Receiver() as r:
        pass
    ini = configparser.ConfigParser()
    ini.read(settings_file(r.home))
    name = ini.get("General", "name", fallback=None)
    assert name is not None, "the announcement reads (and so creates) the name at start"
    assert re.fullmatch(r"Tavora-[1-9]\d{3}", name)
    with Receiver(home=r.home):
        pass
    ini2 = configparser.ConfigParser()
    ini2.read(settings_file(r.home))
    assert ini2.get("General", "name") == name


@pytest.mark.parametrize("lang,line,absent", [
    ("zh_TW.UTF-8", None, "load "),
    ("de_DE.UTF-8", "load en.qm", None),
    ("zh_CN.UTF-8", "load zh.qm", None),
])
def test_language_choice(lang, line, absent):
    with Receiver(env={"LANG": lang, "LC_ALL": lang}) as r:
        log = r.log()
    if line:
        assert line in log
    if absent:
        assert absent not in log


def test_app_run_over_is_written_before_the_event_loop():
    with Receiver() as r:
        log = r.log()
        assert log.index("App run begin....") < log.index("App run over....")
        assert r.alive()


def test_closing_every_window_does_not_end_the_process(tmp_path):
    import http.server
    import threading

    from PIL import Image

    from tavora_rig import close_window, connect, visible_windows, wait_port

    Image.new("RGB", (320, 200), (200, 30, 30)).save(tmp_path / "p.png")
    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=str(tmp_path), **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with Receiver() as r:
        wait_port(8121)
        s = connect(8121, source="127.0.0.2")
        for text in ("sayHello phone", "auth files %d x" % server.server_address[1], "Openfile x /p.png image/png"):
            s.sendall(text.encode())
            time.sleep(0.3)
        deadline = time.time() + 10
        while len(visible_windows(r.proc.pid)) < 2 and time.time() < deadline:
            time.sleep(0.2)
        # Every window but the main window, whose close request ends the program.
        windows = [w for w in visible_windows(r.proc.pid) if window_name(w) != "TavoraServer"]
        assert windows, "the picture did not open a window"
        for window in windows:
            close_window(window)
        time.sleep(1.5)
        assert r.alive(), r.log()
        s.close()
    server.shutdown()


def test_termination_signal_ends_the_receiver_in_order_with_senders_connected():
    # A session logging out or a service manager stopping the receiver sends SIGTERM,
    # Ctrl+C sends SIGINT: either ends the event loop like the tray's Exit, with
    # senders still connected, and the instance lock is free again at once.
    for sig in (signal.SIGTERM, signal.SIGINT):
        with Receiver() as r:
            wait_port(8121)
            control = connect(8121, source="127.0.0.7")
            control.sendall(b"IsHavePassWord")
            assert recv_until_quiet(control).endswith(b"\r\n\r\n")
            touch = connect(52020, source="127.0.0.7")  # the sender gets its window
            r.wait_for_log("create window by ip : 127.0.0.7")
            wait_port(51030)
            data = connect(51030, source="127.0.0.7")
            r.proc.send_signal(sig)
            assert r.proc.wait(scaled(15)) == 0, r.log()
            assert "signal %d received, quitting" % sig in r.log()
            assert "event loop ended with 0" in r.log()
            for sock in (control, touch, data):
                sock.close()
            with Receiver(home=r.home) as again:
                assert again.alive()


def test_under_systemd_each_stderr_line_carries_its_priority(tmp_path):
    """systemd names the journal's stream in JOURNAL_STREAM; the lines on it start
    with "<N>" so that the journal files them with their priority."""
    r = Receiver(wait=False)
    env = r.environment()
    out = tmp_path / "journal"
    with open(out, "wb") as stream:
        st = os.fstat(stream.fileno())
        env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino)
        proc = subprocess.Popen([program("TavoraServer")], env=env, stdout=stream, stderr=stream)
        try:
            deadline = time.time() + scaled(20)
            while b"App run over" not in out.read_bytes() and time.time() < deadline and proc.poll() is None:
                time.sleep(0.05)
        finally:
            proc.terminate()
            proc.wait(scaled(10))
    text = out.read_bytes().decode("utf-8", "replace")
    assert re.search(r"^<6>TavoraServer 1\.0\.0\.0831 starting, pid %d$" % proc.pid, text, re.M), text[-2000:]
    assert not re.search(r"^INFO  ", text, re.M), text[-2000:]


def test_a_service_manager_hears_ready_the_version_and_the_ports(tmp_path):
    """Started by systemd (Type=notify), the receiver says it is ready and which ports
    listen, which `systemctl --user status` shows."""
    path = str(tmp_path / "notify")
    manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    manager.bind(path)
    manager.settimeout(scaled(20))
    with Receiver(env={"NOTIFY_SOCKET": path}) as r:
        wait_port(8121)
        first = manager.recv(4096).decode()
        assert first.startswith("READY=1\nSTATUS=TavoraServer 1.0.0.0831, ports up: "), first
        status = first[len("READY=1\n"):]
        deadline = time.time() + scaled(20)
        while "not listening" in status and time.time() < deadline:
            status = manager.recv(4096).decode()
        assert status == "STATUS=TavoraServer 1.0.0.0831, ports up: 8121 51030 51040 52020 52030 52443", status
        assert r.alive()
    manager.close()
