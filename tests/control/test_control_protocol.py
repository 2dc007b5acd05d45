"""The control protocol against the running receiver: byte-exact replies, the password
gate, dispatch order, chunking, input on the test X server and volume on the test
PulseAudio server, and bad input."""
import re
import socket
import subprocess
import time

import pytest

from tavora_rig import Receiver, connect, recv_until_quiet, scaled, wait_port

CONTROL = 8121


@pytest.fixture(scope="module")
def receiver():
    with Receiver() as r:
        wait_port(CONTROL)
        yield r
        assert r.alive(), r.log()


def ask(chunk, source="127.0.0.2", quiet=0.3):
    s = connect(CONTROL, source)
    try:
        s.sendall(chunk)
        return recv_until_quiet(s, quiet)
    finally:
        s.close()


def pointer():
    out = subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True).stdout
    m = re.search(r"x:(\d+) y:(\d+)", out)
    return int(m.group(1)), int(m.group(2))


def sink_percent():
    out = subprocess.run(["pactl", "get-sink-volume", "@DEFAULT_SINK@"], capture_output=True, text=True).stdout
    return int(re.search(r"/\s*(\d+)%", out).group(1))


def test_replies_without_password(receiver):
    assert ask(b"HeartBeat") == b""
    assert ask(b"IsHavePassWord") == b"false \r\n\r\n"
    assert ask(b"GETPASSWORDCONFIG x") == b""
    assert ask(b"getServerNetwork") == b"Not Connected"  # only loopback in here
    assert ask(b"auth a 8080 b") == b""
    assert ask(b"auth 8080") == b""


def test_server_name_with_folded_blanks(receiver):
    assert ask(b"setServerName  My   Room ") == b""
    assert ask(b"getServerName") == b"My Room"
    name = "会议室 1".encode()
    ask(b"setServerName " + name)
    assert ask(b"getServerName") == name


def test_password_gate(receiver):
    ask(b"setServerPassword 12-34")
    try:
        a = connect(CONTROL, "127.0.0.3")
        b = connect(CONTROL, "127.0.0.4")
        a.sendall(b"IsHavePassWord")
        assert recv_until_quiet(a) == b"true \r\n\r\n"
        a.sendall(b"GETPASSWORDCONFIG x")
        assert recv_until_quiet(a) == b"configed password\r\n\r\n"
        a.sendall(b"getServerPassword")
        assert recv_until_quiet(a) == b""  # gated
        a.sendall(b"CHECKPASSWORD 12-34")
        assert recv_until_quiet(a) == b"check falied\r\n\r\n"
        a.sendall(b"CHECKPASSWORD 1234")
        assert recv_until_quiet(a) == b"check success\r\n\r\n"
        a.sendall(b"getServerPassword")
        assert recv_until_quiet(a) == b"12-34"
        b.sendall(b"getServerPassword")
        assert recv_until_quiet(b) == b""  # another sender is not verified
        # a new connection from the verified address stays verified
        assert ask(b"getServerPassword", "127.0.0.3") == b"12-34"
        # a password change voids the check
        a.sendall(b"setServerPassword 5678")
        time.sleep(0.2)
        a.sendall(b"getServerPassword")
        assert recv_until_quiet(a) == b""
        a.close()
        b.close()
    finally:
        s = connect(CONTROL, "127.0.0.3")
        s.sendall(b"CHECKPASSWORD 5678")
        recv_until_quiet(s)
        s.sendall(b"setServerPassword")
        recv_until_quiet(s)
        s.close()
    assert ask(b"IsHavePassWord") == b"false \r\n\r\n"


def test_dispatch_order(receiver):
    ask(b"setServerName Hall")
    ask(b"setServerPassword 99")
    try:
        assert ask(b"getServerName CHECKPASSWORD 99", "127.0.0.5") == b"check success\r\n\r\nHall"
    finally:
        ask(b"setServerPassword", "127.0.0.5")


def test_chunks_split_and_joined(receiver):
    ask(b"setServerName Hall")
    s = connect(CONTROL, "127.0.0.6")
    # two commands in one segment: both answered, in keyword order
    s.sendall(b"getServerName IsHavePassWord")
    assert recv_until_quiet(s) == b"false \r\n\r\nHall"
    # the same keyword twice in one chunk runs once
    s.sendall(b"IsHavePassWord IsHavePassWord")
    assert recv_until_quiet(s) == b"false \r\n\r\n"
    # complete commands in separate segments are each answered
    s.sendall(b"IsHavePassWord ")
    time.sleep(0.2)
    s.sendall(b"getServerName")
    assert recv_until_quiet(s) == b"false \r\n\r\nHall"
    # no framing: a keyword cut across two segments is no keyword in either
    s.sendall(b"IsHave")
    time.sleep(0.2)
    s.sendall(b"PassWord")
    assert recv_until_quiet(s) == b""
    s.close()


def test_pointer_moves_for_mirror_touch_and_touchpad(receiver):
    ask(b"MIRRORTOUCHEVENT 2 {320,180}", quiet=0.3)
    assert pointer() == (480, 270)  # 1920 x 1080 screen
    ask(b"MIRRORTOUCHEVENT 2 {5000,-9}", quiet=0.3)
    assert pointer() == (1920 - 1, 0)  # clamped to the edge (X keeps it on screen)
    ask(b"MIRRORTOUCHEVENT 2 {640,360}", quiet=0.3)
    s = connect(CONTROL, "127.0.0.7")
    s.sendall(b"TOUCHEVENT 0 {640,360}")
    time.sleep(0.1)
    s.sendall(b"TOUCHEVENT 2 {700,400}")
    time.sleep(0.3)
    s.close()
    assert pointer() == (960 + 45, 540 + 30)  # half speed


def test_volume_keys(receiver):
    subprocess.run(["pactl", "set-sink-volume", "@DEFAULT_SINK@", "50%"], check=True)
    ask(b"KEYEVENT 24", quiet=0.5)
    assert sink_percent() == 60
    ask(b"KEYEVENT 25", quiet=0.5)
    ask(b"KEYEVENT 25", quiet=0.5)
    assert sink_percent() == 40
    # The sink is shared with the tests that listen to it.
    subprocess.run(["pactl", "set-sink-volume", "@DEFAULT_SINK@", "100%"], check=True)


@pytest.mark.parametrize("garbage", [
    bytes(range(256)) * 4,
    b"\xff\xfe\xfd IsHave\xc3PassWord \xed\xa0\x80",
    b"setServerSaveDir " + b"a" * (1 << 20),
    b"NOSUCHCOMMAND 1 2 3 getFeatures OpenLink x",
    b"TOUCHEVENT 2 {1,} MIRRORTOUCHEVENT x {{{ SLIDEEVENT 1 2 {9e99,1e400} GYROSCOPEEVENT a b c",
    b"KEYEVENT 99999999999999999999 CONTENT 0 x",
    b"TOUCHLOGNPRESS {" + b"1," * 100000 + b"}",
])
def test_bad_input_is_survived(receiver, garbage):
    bystander = connect(CONTROL, "127.0.0.8")
    s = connect(CONTROL, "127.0.0.9")
    s.sendall(garbage)
    recv_until_quiet(s, 0.5)
    s.sendall(b" IsHavePassWord")
    assert recv_until_quiet(s, 1.0).endswith(b"false \r\n\r\n")
    bystander.sendall(b"IsHavePassWord")
    assert recv_until_quiet(bystander) == b"false \r\n\r\n"
    s.close()
    bystander.close()
    assert receiver.alive()


def test_idle_handlers_are_freed(receiver):
    before = receiver.log().count("delete handler over")
    for i in range(3):
        connect(CONTROL, "127.0.0.10").close()
    deadline = time.time() + scaled(8)
    while time.time() < deadline and receiver.log().count("delete handler over") < before + 3:
        time.sleep(0.1)
    assert receiver.log().count("delete handler over") >= before + 3


def test_touch_message_and_mirror_state_ports(receiver):
    s = connect(52020, "127.0.0.11")
    receiver.wait_for_log("touch message server new connection 127.0.0.11", timeout=5)
    s.close()
    m = connect(52030, "127.0.0.11")
    assert recv_until_quiet(m, 0.3) == b""  # the service never speaks first
    m.close()
