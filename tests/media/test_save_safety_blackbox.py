"""Saving files from hostile senders, through the real receiver with its home on a
small tmpfs of its own (200 MB, in a private mount namespace), nginx and Python HTTP
servers as the senders' file services: a received launcher never runs, an existing
file is never replaced, the disk never fills past its reserve, a silent file service
holds no other sender's command, and senders' transfers do not disturb each other."""
import ctypes
import http.server
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import threading
import time

import pytest

from mediarig import Sender, parse_apps, wait_for
from nginx_rig import Nginx
from tavora_rig import Receiver, wait_port

CONTROL = 8121
HOME_MB = 200
CLONE_NEWNS = 0x00020000


def private_mounts():
    """This process (and the receiver it starts) gets mounts of its own, so the tmpfs
    home never shows outside the test."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        pytest.skip("no private mount namespace: %s" % os.strerror(ctypes.get_errno()))
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def volume_bytes(path):
    st = os.statvfs(path)
    return st.f_blocks * st.f_frsize


def reserve(path):
    return min(volume_bytes(path) // 20, 1 << 30)


def set_setting(home, key, value):
    """A setting changed the way the operator's main window stores it (the receiver
    reads its settings file afresh on every access)."""
    folder = os.path.join(home, ".config", "TavoraServer")
    path = os.path.join(folder, [n for n in os.listdir(folder) if n.startswith("TavoraServer.")][0])
    lines = open(path).read().splitlines()
    lines = [l for l in lines if not l.startswith(key + "=")]
    if "[General]" not in lines:
        lines.insert(0, "[General]")
    if value is not None:
        lines.insert(lines.index("[General]") + 1, "%s=%s" % (key, value))
    with open(path + ".new", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(path + ".new", path)


class Endless(http.server.BaseHTTPRequestHandler):
    """A body without Content-Length that does not end (bounded by count and time)."""
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        block = b"\0" * (1 << 16)
        deadline = time.time() + 60
        sent = 0
        try:
            while time.time() < deadline and sent < (1 << 30):
                self.wfile.write(block)
                sent += len(block)
        except OSError:
            pass

    def do_HEAD(self):
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def files():
    root = tempfile.mkdtemp(prefix="tavora-save-")
    os.chmod(root, 0o755)
    os.makedirs(os.path.join(root, "slow"))
    with open(os.path.join(root, "evil.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Evil\nExec=touch MARKER\n")
    with Nginx(root) as server:
        server.root = root
        yield server
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="module")
def receiver():
    private_mounts()
    home = tempfile.mkdtemp(prefix="tavora-home-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % HOME_MB, "tmpfs", home], check=True)
    try:
        os.makedirs(os.path.join(home, "Desktop"))
        os.makedirs(os.path.join(home, "Documents"))
        with Receiver(home=home) as r:
            wait_port(CONTROL)
            r.desktop = os.path.join(home, "Desktop")
            r.default_saved = os.path.join(home, "Documents", "TavoraServer")
            yield r
    finally:
        subprocess.run(["umount", "-l", home])


def progress(sender):
    return sender.call("CopyControl")


def status_of(sender):
    return progress(sender).split(b"\r\n")


def done(sender, name):
    """Waits for the sender's transfer of name to end; returns its status letter."""
    def ended():
        parts = status_of(sender)
        return parts[1] == name.encode() and parts[3] in (b"T", b"E") and parts[3]
    return wait_for(ended, timeout=60, what="the end of the transfer of " + name)


def no_exec_bits(path):
    return stat.S_IMODE(os.stat(path).st_mode) & 0o111 == 0


def test_a_received_launcher_is_never_listed_nor_started(receiver, files):
    marker = os.path.join(receiver.home, "pwned")
    with open(os.path.join(files.root, "evil.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Evil\nExec=touch %s\n" % marker)
    good = os.path.join(receiver.desktop, "good.desktop")
    with open(good, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Good\nExec=true\n")
    os.chmod(good, 0o755)
    os.symlink(receiver.desktop, os.path.join(receiver.home, "Pictures"))
    s = Sender("127.0.0.21", files.port)
    before = s.query("getServerSaveDir")
    # The desktop, a folder below it, or a link to it: never a sender's save folder.
    for bad in (receiver.desktop + "/", receiver.desktop, os.path.join(receiver.desktop, "sub") + "/",
                os.path.join(receiver.home, "Pictures") + "/"):
        s.call("setServerSaveDir " + bad)
        assert s.query("getServerSaveDir") == before, bad
    assert "setServerSaveDir from 127.0.0.21 refused" in receiver.log()

    s.call("Savefile x /evil.desktop x")
    assert done(s, "evil.desktop") == b"T"
    saved = os.path.join(before.decode(), "evil.desktop")
    assert no_exec_bits(saved)
    # Even where the operator saves onto the desktop, a received launcher is not trusted.
    set_setting(receiver.home, "save_directory", receiver.desktop + "/")
    try:
        s.call("Savefile x /evil.desktop x")
        assert done(s, "evil.desktop") == b"T"
    finally:
        set_setting(receiver.home, "save_directory", before.decode())
    planted = os.path.join(receiver.desktop, "evil.desktop")
    assert os.path.exists(planted) and no_exec_bits(planted)

    assert [a[0] for a in parse_apps(s.call("GETAPPINFOSEVNET"))] == ["Good"]
    refusals = receiver.log().count("start app refused")
    s.call("STARTAPPEVNET " + planted)
    wait_for(lambda: receiver.log().count("start app refused") > refusals, what="the refusal")
    time.sleep(1)  # what was refused must not show up late either
    assert not os.path.exists(marker)
    s.close()
    os.remove(planted)
    os.remove(good)


def test_an_existing_file_is_never_replaced(receiver, files):
    with open(os.path.join(files.root, "report.txt"), "w") as f:
        f.write("the sender's report, longer than the user's\n")
    documents = os.path.join(receiver.home, "Documents")
    mine = os.path.join(documents, "report.txt")
    with open(mine, "w") as f:
        f.write("the user's report\n")
    s = Sender("127.0.0.22", files.port)
    before = s.query("getServerSaveDir")
    s.call("setServerSaveDir " + documents + "/")
    try:
        assert s.query("getServerSaveDir") == (documents + "/").encode()
        for copy in ("report (1).txt", "report (2).txt"):
            s.call("Savefile x /report.txt x")
            assert done(s, "report.txt") == b"T"
            assert open(mine).read() == "the user's report\n"
            path = os.path.join(documents, copy)
            assert open(path).read() == "the sender's report, longer than the user's\n"
            assert no_exec_bits(path)
        assert sorted(n for n in os.listdir(documents) if n.startswith("report")) == \
            ["report (1).txt", "report (2).txt", "report.txt"]
    finally:
        s.call("setServerSaveDir " + before.decode())
    s.close()


def test_a_silent_file_service_holds_no_other_sender(receiver, files):
    silent = socket.socket()
    silent.bind(("127.0.0.23", 0))
    silent.listen(8)  # connections are taken by the kernel and never answered
    port = silent.getsockname()[1]
    b = Sender("127.0.0.24", files.port)
    a = Sender("127.0.0.23", port)
    saved = a.query("getServerSaveDir").decode()
    os.makedirs(saved, exist_ok=True)
    with open(os.path.join(saved, "quiet.bin"), "wb") as f:
        f.write(b"x" * 10)
    queries = receiver.log().count("Getting the file size...")
    a.sock.sendall(b"Savefile x /quiet.bin x")
    wait_for(lambda: receiver.log().count("Getting the file size...") > queries, what="the size query")
    for sender, command in ((b, "MediaControl pause"), (b, "MediaControl play"), (a, "CopyControl")):
        start = time.monotonic()
        sender.call(command)
        took = time.monotonic() - start
        assert took < 1.0, "%s waited %.2f s for the silent file service" % (command, took)
    wait_for(lambda: "the size query of http://127.0.0.23:%d/quiet.bin timed out" % port in receiver.log(),
             timeout=30, what="the size query to give up")
    a.close()
    b.close()
    silent.close()


def test_senders_transfers_neither_abort_nor_show_each_other(receiver, files):
    blobs = {}
    for name in ("one.bin", "two.bin", "three.bin"):
        blobs[name] = os.urandom(700_000)  # some 3.5 s each at the service's 200 kB/s
        with open(os.path.join(files.root, "slow", name), "wb") as f:
            f.write(blobs[name])
    a = Sender("127.0.0.25", files.port)
    b = Sender("127.0.0.26", files.port)
    saved = a.query("getServerSaveDir").decode()
    a.call("Savefile x /slow/one.bin x")
    wait_for(lambda: status_of(a)[1] == b"one.bin" and 0 < int(status_of(a)[2]) < 100, what="a's transfer")
    b.call("Savefile x /slow/two.bin x")
    # a's own second file waits behind its first.
    a.call("Savefile x /slow/three.bin x")
    # Each sender's query answers from its own transfer only.
    for _ in range(10):
        pa, pb = status_of(a), status_of(b)
        assert pa[1] in (b"one.bin", b"three.bin"), pa
        assert pb[1] == b"two.bin", pb
        time.sleep(0.1)
    assert done(b, "two.bin") == b"T"
    assert done(a, "three.bin") == b"T"
    for name, blob in blobs.items():
        with open(os.path.join(saved, name), "rb") as f:
            assert f.read() == blob, name
    # a's second file started only once its first was complete.
    log = receiver.log()
    assert log.index("download finish http://127.0.0.25:%d/slow/one.bin" % files.port) < \
        log.index("start download file is %s" % os.path.join(saved, "three.bin"))

    a.close()
    b.close()


class Trickle(http.server.BaseHTTPRequestHandler):
    """Ten bytes a second: a transfer that lasts a second whatever the machine."""
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "10")
        self.end_headers()
        try:
            for _ in range(10):
                self.wfile.write(b"t")
                self.wfile.flush()
                time.sleep(0.1)
        except OSError:
            pass

    def log_message(self, *args):
        pass


def test_a_flood_of_requests_waits_in_a_bounded_queue(receiver, files):
    server = http.server.ThreadingHTTPServer(("0.0.0.0", 0), Trickle)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        c = Sender("127.0.0.31", server.server_address[1])
        saved = c.query("getServerSaveDir").decode()
        # One runs, four wait, the rest is refused and logged; what was taken is saved in turn.
        flood = ["x%d.bin" % i for i in range(9)]
        for name in flood:
            c.call("Savefile x /%s x" % name)
        refused = [n for n in flood if "/%s from 127.0.0.31 refused" % n in receiver.log()]
        assert refused == flood[5:]
        assert done(c, "x4.bin") == b"T"
        for name in flood:
            assert os.path.exists(os.path.join(saved, name)) == (name not in refused), name
        c.close()
    finally:
        server.shutdown()


def sampler(path, stop, low):
    while not stop.is_set():
        low[0] = min(low[0], free_bytes(path))
        time.sleep(0.005)


def test_received_files_leave_the_free_space_reserve(receiver, files):
    home = receiver.home
    s = Sender("127.0.0.27", files.port)
    saved = s.query("getServerSaveDir").decode()
    for name in os.listdir(saved):
        os.remove(os.path.join(saved, name))
    keep = reserve(home)
    print("\nvolume %d bytes, reserve %d bytes, free before %d bytes" % (volume_bytes(home), keep, free_bytes(home)))

    server = http.server.ThreadingHTTPServer(("0.0.0.0", 0), Endless)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    stop, low = threading.Event(), [free_bytes(home)]
    watcher = threading.Thread(target=sampler, args=(home, stop, low))
    watcher.start()
    try:
        # An endless body stops at the reserve, not at a full disk.
        endless = Sender("127.0.0.29", server.server_address[1])
        start = time.monotonic()
        endless.call("Savefile x /endless.bin x")
        assert done(endless, "endless.bin") == b"E"
        took = time.monotonic() - start
        print("endless body ended after %.2f s; least free space seen %d bytes; free now %d bytes"
              % (took, low[0], free_bytes(home)))
        assert low[0] >= keep - (1 << 20)
        wait_for(lambda: "save of http://127.0.0.29:%d/endless.bin refused" % server.server_address[1]
                 in receiver.log(), what="the refusal's log line")
        assert not os.path.exists(os.path.join(saved, "endless.bin"))
        wait_for(lambda: free_bytes(home) > volume_bytes(home) // 2, what="the partial file to go")

        # Complete files: the one that would cross the reserve is refused by its size.
        for name in ("a.bin", "b.bin", "c.bin"):
            with open(os.path.join(files.root, name), "wb") as f:
                f.truncate(64 << 20)
        results = {}
        for name in ("a.bin", "b.bin", "c.bin"):
            start = time.monotonic()
            s.call("Savefile x /%s x" % name)
            results[name] = (done(s, name), time.monotonic() - start, free_bytes(home))
        print("64 MiB files: " + "; ".join("%s %s after %.2f s, free %d" % (n, r[0].decode(), r[1], r[2])
                                            for n, r in results.items()))
        assert [results[n][0] for n in ("a.bin", "b.bin")] == [b"T", b"T"]
        assert results["c.bin"][0] == b"E"
        assert "refused: it would leave less than the reserve free" in receiver.log()
        assert not os.path.exists(os.path.join(saved, "c.bin"))
        assert low[0] >= keep - (1 << 20)
        assert free_bytes(home) >= keep
    finally:
        stop.set()
        watcher.join()
        server.shutdown()
        for name in os.listdir(saved):
            os.remove(os.path.join(saved, name))


def test_the_size_cap_of_the_settings(receiver, files):
    with open(os.path.join(files.root, "big.bin"), "wb") as f:
        f.write(os.urandom(2 << 20))
    server = http.server.ThreadingHTTPServer(("0.0.0.0", 0), Endless)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    set_setting(receiver.home, "save_file_max_bytes", 1 << 20)
    try:
        s = Sender("127.0.0.28", files.port)
        saved = s.query("getServerSaveDir").decode()
        s.call("Savefile x /big.bin x")
        assert done(s, "big.bin") == b"E"
        assert "refused: larger than the cap of 1048576 bytes" in receiver.log()
        endless = Sender("127.0.0.30", server.server_address[1])
        endless.call("Savefile x /endless.bin x")
        assert done(endless, "endless.bin") == b"E"
        assert receiver.log().count("refused: larger than the cap of 1048576 bytes") >= 2
        assert not os.path.exists(os.path.join(saved, "big.bin"))
        assert not [n for n in os.listdir(saved) if n.endswith(".part")]
    finally:
        set_setting(receiver.home, "save_file_max_bytes", None)
        server.shutdown()
    s.close()
