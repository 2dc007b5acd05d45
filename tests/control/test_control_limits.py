"""What one host on the LAN can do to the receiver's TCP services, against the running
receiver: descriptor exhaustion, unread input on 52020/52030, a huge CONTENT text,
password guessing, and a window lookup before start-up has finished."""
import io
import os
import re
import resource
import socket
import struct
import subprocess
import threading
import time

import pytest

from tavora_rig import Receiver, connect, recv_until_quiet, scaled, wait_port

CONTROL, MIRROR_DATA, TOUCH, MIRROR_STATE, PRESENCE = 8121, 51030, 52020, 52030, 48689


def ask(chunk, source, quiet=0.3):
    s = connect(CONTROL, source)
    try:
        s.sendall(chunk)
        return recv_until_quiet(s, quiet)
    finally:
        s.close()


def reply(sock, timeout=15):
    """One reply that ends in CR LF CR LF, waiting for it as long as the deadline allows
    (a loaded machine may be slow to answer)."""
    data = b""
    deadline = time.time() + timeout
    while not data.endswith(b"\r\n\r\n") and time.time() < deadline:
        sock.settimeout(max(0.05, deadline - time.time()))
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data


def ask_reply(chunk, source):
    s = connect(CONTROL, source)
    try:
        s.sendall(chunk)
        return reply(s)
    finally:
        s.close()


def wait_until(condition, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def pointer():
    out = subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True).stdout
    m = re.search(r"x:(\d+) y:(\d+)", out)
    return int(m.group(1)), int(m.group(2))


def small_descriptor_limit():
    # The usual desktop default; the hard limit leaves room to raise it.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, min(hard, 4096)))


def test_a_thousand_idle_connections_do_not_stop_the_receiver():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # ours must hold them all
    with Receiver(preexec=small_descriptor_limit) as r:
        for port in (CONTROL, MIRROR_DATA, TOUCH, MIRROR_STATE):
            wait_port(port)
        idle = []
        # 1,000 on the control port from 50 addresses, 150 on each of the others from 10.
        plan = [(CONTROL, 1000, 50)] + [(p, 150, 10) for p in (MIRROR_DATA, TOUCH, MIRROR_STATE)]
        for port, count, addresses in plan:
            for i in range(count):
                source = "127.0.%d.%d" % (10 + port % 7, 1 + i % addresses)
                try:
                    idle.append(connect(port, source, timeout=3))
                except OSError:
                    pass  # refused or not accepted in time: both are fine
        assert r.alive(), r.log()
        # The excess was refused: some of our connections were closed by the receiver.
        r.wait_for_log("connection from", timeout=20)
        assert "refused" in r.log()
        for s in idle:
            s.close()
        assert r.alive(), r.log()

        def answered():
            try:
                return ask(b"IsHavePassWord", "127.0.99.1", quiet=0.5) == b"false \r\n\r\n"
            except OSError:
                return False
        wait_until(answered, 20, "a new sender's reply")
        t = connect(TOUCH, "127.0.99.2")
        r.wait_for_log("touch message server new connection 127.0.99.2", timeout=10)
        t.close()
        assert r.alive(), r.log()
        if min(hard, 4096) > 1024:
            assert "descriptor limit raised from 1024 to %d" % min(hard, 4096) in r.log()
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_accepting_resumes_after_descriptors_ran_out():
    """With hardly a descriptor to spare (a limit lowered on the running receiver), idle
    connections use them all up; the receiver survives, and once they are closed every
    service accepts again."""
    with Receiver() as r:
        for port in (CONTROL, TOUCH, MIRROR_STATE):
            wait_port(port)
        held = len(os.listdir("/proc/%d/fd" % r.proc.pid))
        limit = held + 30
        resource.prlimit(r.proc.pid, resource.RLIMIT_NOFILE, (limit, limit))
        idle = []
        plan = [(CONTROL, 40, 10), (MIRROR_STATE, 40, 40)]
        for port, count, addresses in plan:
            for i in range(count):
                try:
                    idle.append(connect(port, "127.0.%d.%d" % (20 + port % 7, 1 + i % addresses), timeout=1))
                except OSError:
                    pass
        # Every descriptor it lends to connections is in use: both services refuse more
        # (a few stay in reserve for the threads of windows and connections).
        wait_until(lambda: re.search(r"descriptors running out\) 8121:", r.log())
                   and re.search(r"descriptors running out\) 52030:", r.log()), 20,
                   "the receiver to run out of descriptors")
        assert len(os.listdir("/proc/%d/fd" % r.proc.pid)) >= limit - 24
        assert r.alive(), r.log()
        for s in idle:
            s.close()
        assert r.alive(), r.log()

        def answered():
            try:
                return ask(b"IsHavePassWord", "127.0.98.2", quiet=0.5) == b"false \r\n\r\n"
            except OSError:
                return False
        wait_until(answered, 20, "a new sender's reply")

        def touch_accepted():
            t = connect(TOUCH, "127.0.98.1")
            t.close()
            return "touch message server new connection 127.0.98.1" in r.log()
        wait_until(touch_accepted, 20, "the touch-message server to accept")
        assert r.alive(), r.log()


def tiny_jpeg():
    from PIL import Image

    out = io.BytesIO()
    Image.new("RGB", (16, 16), (10, 200, 10)).save(out, "JPEG", quality=50)
    return out.getvalue()


def test_pictures_pushed_during_start_up_leave_the_windows_working():
    """Pictures that arrive while the services are still starting must not make a
    network thread the owner of the window manager (lookups would wait for ever)."""
    picture = tiny_jpeg()
    assert len(picture) < 1400
    datagram = (struct.pack(">IIQIIIQII", 1, 1, 0, len(picture), 0, 0, 0, len(picture), 0) + picture).ljust(1450, b"\0")
    stop = threading.Event()

    def push():
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.50", 0))
        while not stop.is_set():
            try:
                udp.sendto(datagram, ("127.0.0.1", PRESENCE))
            except OSError:
                pass
            time.sleep(0.0005)
        udp.close()

    pusher = threading.Thread(target=push)
    pusher.start()
    try:
        r = Receiver(wait=False).start()
        try:
            r.wait_for_log("App run over....", timeout=30)
        finally:
            stop.set()
            pusher.join()
        # A connection thread and then the GUI thread look windows up and switch pages;
        # the reply to the second command comes only when the first has finished.
        c = connect(CONTROL, "127.0.0.50")
        c.sendall(b"ScreenCap start")
        time.sleep(0.2)
        c.sendall(b"IsHavePassWord")
        assert reply(c, 30) == b"false \r\n\r\n"
        c.close()
        t = connect(TOUCH, "127.0.0.52")  # the GUI thread creates this sender's window
        r.wait_for_log("create window by ip : 127.0.0.52", timeout=20)
        t.close()
        assert r.alive(), r.log()
    finally:
        r.stop()


@pytest.fixture(scope="module")
def receiver():
    with Receiver() as r:
        for port in (CONTROL, TOUCH, MIRROR_STATE):
            wait_port(port)
        yield r
        assert r.alive(), r.log()


def flood(port, source, total):
    s = connect(port, source, timeout=60)
    block = b"\x5a" * (1 << 20)
    sent = 0
    try:
        while sent < total:
            s.sendall(block)
            sent += len(block)
    finally:
        s.close()
    return sent


@pytest.mark.parametrize("port", [TOUCH, MIRROR_STATE])
def test_unread_input_is_dropped_and_memory_stays_flat(receiver, port):
    before = rss_kb(receiver.proc.pid)
    assert flood(port, "127.0.0.20", 100 << 20) == 100 << 20
    grown = rss_kb(receiver.proc.pid) - before
    print("port %d: resident memory %d kB before, grown by %d kB after 100 MB" % (port, before, grown))
    assert grown < 24 * 1024, "resident memory grew by %d kB" % grown


@pytest.mark.parametrize("port", [TOUCH, MIRROR_STATE])
def test_the_newest_connection_of_an_address_wins(receiver, port):
    older = connect(port, "127.0.0.21")
    time.sleep(0.2)
    newer = connect(port, "127.0.0.21")
    older.settimeout(5)
    try:
        closed = older.recv(1) == b""
    except ConnectionResetError:
        closed = True
    except socket.timeout:
        closed = False
    assert closed, "the older connection stayed open"
    newer.settimeout(0.5)
    with pytest.raises(socket.timeout):
        newer.recv(1)  # still open
    older.close()
    newer.close()


def test_huge_content_is_cut_and_other_input_goes_on(receiver):
    ask(b"MIRRORTOUCHEVENT 2 {640,360}", "127.0.0.31")
    assert pointer() == (960, 540)
    typist = connect(CONTROL, "127.0.0.30")
    typist.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)  # the text in one segment
    typist.sendall(b"CONTENT 1 x y")  # a fresh field
    time.sleep(0.2)
    # 20,000 different characters, each without a key of its own: every one is typed
    # through a key remapped for it, so typing them all would take a long while.
    text = "".join(chr(0x4E00 + i) for i in range(20000)).encode()
    typist.sendall(b"CONTENT 0 x " + text)
    try:
        receiver.wait_for_log("CONTENT text of", timeout=2)
    except AssertionError:
        pass  # checked below; first see whether other input waits for the typing
    # Another sender's touch is injected while the text is still being typed.
    started = time.time()
    ask(b"MIRRORTOUCHEVENT 2 {320,180}", "127.0.0.31", quiet=0.05)
    wait_until(lambda: pointer() == (480, 270), 120, "the bystander's pointer move")
    waited = time.time() - started
    print("bystander's touch injected after %.3f s" % waited)
    # Typing the text takes over a minute when the typist holds the input throughout;
    # taking turns per character lets the touch through in well under a second on a
    # quiet machine and within seconds on a loaded one.
    assert waited < 30.0, "the other sender's touch waited %.1f s for the typing" % waited
    assert re.search(r"CONTENT text of \d+ characters cut to 4096", receiver.log())
    typist.close()


def check(s, password):
    s.sendall(b"CHECKPASSWORD " + password)
    return reply(s)


def has_password(source):
    return ask_reply(b"IsHavePassWord", source)


def set_password(source, password):
    """Stores a password from a connection of its own and waits until a fresh connection
    sees it: one chunk per connection, so nothing depends on how TCP splits the sends."""
    ask(b"setServerPassword" + (b" " + password if password else b""), source, quiet=0.05)
    wanted = b"true \r\n\r\n" if password else b"false \r\n\r\n"
    wait_until(lambda: has_password(source) == wanted, 30, "the password to be stored")


def test_password_guessing_is_locked_out_per_address(receiver):
    set_password("127.0.0.40", b"24-68")
    try:
        guesser = connect(CONTROL, "127.0.0.41")
        for guess in (b"0000", b"1111", b"2222", b"3333"):
            assert check(guesser, guess) == b"check falied\r\n\r\n"
        assert check(guesser, b"2468") == b"check success\r\n\r\n"  # 4 failures: not yet
        for guess in (b"0000", b"1111", b"2222", b"3333", b"4444"):
            assert check(guesser, guess) == b"check falied\r\n\r\n"
        locked_at = time.time()
        assert check(guesser, b"2468") == b"check falied\r\n\r\n"  # refused while locked out
        receiver.wait_for_log("5 failed checks from 127.0.0.41", timeout=5)
        other = connect(CONTROL, "127.0.0.42")
        assert check(other, b"2468") == b"check success\r\n\r\n"  # per address
        wait_until(lambda: time.time() - locked_at > 30.5, 40, "the end of the lock-out")
        assert check(guesser, b"2468") == b"check success\r\n\r\n"
        guesser.close()
    finally:
        other = connect(CONTROL, "127.0.0.42")
        verified = check(other, b"2468") == b"check success\r\n\r\n"
        if verified:
            other.sendall(b"setServerPassword")
        other.close()
        if verified:
            wait_until(lambda: has_password("127.0.0.42") == b"false \r\n\r\n", 30,
                       "the password to be cleared")


def test_a_connect_close_loop_leaves_no_handlers_behind(receiver):
    """Each connection's handler is freed when its connection ends, not one per second."""
    before = receiver.log().count("delete handler over")
    for i in range(60):
        s = connect(CONTROL, "127.0.0.60")
        s.sendall(b"HeartBeat")
        s.close()
    freed = lambda: receiver.log().count("delete handler over") - before
    deadline = time.time() + scaled(5)
    while freed() < 60 and time.time() < deadline:
        time.sleep(0.05)
    assert freed() >= 60, "only %d of 60 handlers were freed within %d s" % (freed(), scaled(5))
