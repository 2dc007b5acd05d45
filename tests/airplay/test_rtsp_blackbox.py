"""RTSP conversations with the running receiver on port 51040: bodies are binary
property lists made by Python's plistlib, the challenge response is checked with the
openssl command against the public half of the key the receiver stored."""
import os
import plistlib
import select
import socket
import subprocess
import tempfile
import time

import pytest

from tavora_rig import Receiver, wait_port
from rtsp import Client

HWADDR = bytes([0x02, 0x54, 0x41, 0x56, 0x4F, 0x52])
PUBLIC = "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER"


@pytest.fixture(scope="module")
def receiver():
    with Receiver() as r:
        wait_port(51040)
        yield r


def b64decode_unpadded(text):
    import base64
    return base64.b64decode(text + "=" * (-len(text) % 4))


def mirror_setup(flags, machine=True):
    stream = {"type": 110}
    for f in flags:
        stream[f] = True
    if machine:
        stream.update(machine_name=b"Desk PC", machine_mac_address=b"AA:BB:CC:DD:EE:FF",
                      machine_ip=b"192.168.7.20")
    return plistlib.dumps({"streams": [stream]}, fmt=plistlib.FMT_BINARY)


def test_options_with_challenge_is_verified_with_openssl(receiver):
    c = Client(source="127.0.0.2")
    challenge = os.urandom(16)
    import base64
    r = c.call("OPTIONS", "*", 1, headers={"Apple-Challenge": base64.b64encode(challenge).decode()})
    assert r.status == "RTSP/1.0 200 OK"
    assert r.names() == ["CSeq", "Apple-Jack-Status", "Apple-Response"]
    assert r.header("CSeq") == "1"
    assert r.header("Apple-Jack-Status") == "connected; type=analog"
    response = r.header("Apple-Response")
    assert len(response) == 342 and "=" not in response

    key = os.path.join(receiver.home, ".config", "TavoraServer", "airplay_key.pem")
    assert os.stat(key).st_mode & 0o777 == 0o600
    with open(key) as f:
        assert f.read().startswith("-----BEGIN RSA PRIVATE KEY-----")
    with tempfile.TemporaryDirectory() as tmp:
        pub = os.path.join(tmp, "pub.pem")
        sig = os.path.join(tmp, "sig.bin")
        subprocess.run(["openssl", "rsa", "-in", key, "-pubout", "-out", pub], check=True,
                       capture_output=True)
        with open(sig, "wb") as f:
            f.write(b64decode_unpadded(response))
        block = subprocess.run(["openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey", pub,
                                "-pkeyopt", "rsa_padding_mode:none", "-in", sig],
                               check=True, capture_output=True).stdout
    data = challenge + bytes([127, 0, 0, 1]) + HWADDR
    data += bytes(32 - len(data))
    assert block == b"\x00\x01" + b"\xff" * (256 - 3 - 32) + b"\x00" + data
    c.close()


def test_options_without_challenge_lists_methods(receiver):
    c = Client()
    r = c.call("OPTIONS", "*", 5)
    assert r.header("Public") == PUBLIC
    assert r.header("CSeq") == "5"
    assert "Server" not in r.names()
    c.close()


def test_fixed_replies(receiver):
    c = Client()
    body = bytes(range(33))
    r = c.call("POST", "/auth-setup", 1, body)
    assert r.header("Content-Length") == "33" and r.body == body
    r = c.call("POST", "/fp-setup", 2, bytes(16))
    assert r.status == "RTSP/1.0 200 OK" and r.body == b"" and r.header("Content-Length") is None
    r = c.call("GET_PARAMETER", "rtsp://x", 3, b"volume\r\n", {"Content-Type": "text/parameters"})
    assert r.header("Content-Type") == "text/parameters" and r.body == b"Volume 1.000000"
    r = c.call("RECORD", "rtsp://x", 4)
    assert r.header("Audio-Latency") == "3750"
    c.close()


@pytest.mark.parametrize("flags,kind", [
    ([], 0), (["windowStream"], 1), (["MacOSXStream"], 3),
    (["window8upVersion", "windowStream"], 2), (["window8upVersion", "MacOSXStream"], 2),
])
def test_mirror_setup(receiver, flags, kind):
    c = Client()
    r = c.call("SETUP", "rtsp://x", 1, mirror_setup(flags))
    assert r.header("Session") == "DEADBEEF"
    assert plistlib.loads(r.body) == {"streams": [{"type": 110, "dataPort": 51030}]}
    assert r.body.startswith(b"bplist00")
    receiver.wait_for_log("video_setConnectionInfo name: Desk PC mac: AA:BB:CC:DD:EE:FF ip: 127.0.0.1")
    c.close()


def test_setup_without_body_and_bad_bodies(receiver):
    c = Client()
    r = c.call("SETUP", "rtsp://x/audio", 1, headers={"Transport": "RTP/AVP/UDP;unicast"})
    assert r.status == "RTSP/1.0 200 OK" and r.header("Session") is None and r.body == b""
    for body in [b"not a plist", plistlib.dumps({"streams": "x"}, fmt=plistlib.FMT_BINARY),
                 plistlib.dumps({"streams": [{"type": "110"}]}, fmt=plistlib.FMT_BINARY),
                 plistlib.dumps([1, 2], fmt=plistlib.FMT_BINARY), b"bplist00" + bytes(40)]:
        r = c.call("SETUP", "rtsp://x", 2, body)
        assert r.header("Session") == "DEADBEEF" and r.body == b""
    c.close()


def udp_ports():
    ports = set()
    for path in ("/proc/net/udp",):
        with open(path) as f:
            for line in f.readlines()[1:]:
                ports.add(int(line.split()[1].split(":")[1], 16))
    return ports


def test_audio_setup_parameters_flush_teardown(receiver):
    before = udp_ports()
    c = Client()
    body = plistlib.dumps({"streams": [{"type": 96, "controlPort": 6001, "ct": 8}]},
                          fmt=plistlib.FMT_BINARY)
    r = c.call("SETUP", "rtsp://x", 1, body)
    assert r.header("Session") == "DEADBEEF"
    reply = plistlib.loads(r.body)
    stream = reply["streams"][0]
    assert stream["type"] == 96
    new = udp_ports() - before
    assert len(new) == 3
    assert stream["dataPort"] in new and stream["controlPort"] in new
    for text in [b"volume: -20.5\r\n", b"progress: 1/2/3\r\n"]:
        r = c.call("SET_PARAMETER", "rtsp://x", 2, text, {"Content-Type": "text/parameters"})
        assert r.status == "RTSP/1.0 200 OK"
    r = c.call("SET_PARAMETER", "rtsp://x", 3, b"\xff\xd8jpeg", {"Content-Type": "image/jpeg"})
    assert r.status == "RTSP/1.0 200 OK"
    r = c.call("FLUSH", "rtsp://x", 4, headers={"RTP-Info": "seq=1234;rtptime=5"})
    assert r.status == "RTSP/1.0 200 OK"
    r = c.call("TEARDOWN", "rtsp://x", 5, plistlib.dumps({"streams": [{"type": 96}]}, fmt=plistlib.FMT_BINARY))
    assert r.header("Connection") == "close"
    assert c.closed_within(3)
    time.sleep(0.3)
    assert udp_ports() - before == set()
    assert receiver.alive()


def test_malformed_and_segmented(receiver):
    bad = Client()
    bad.send(b"HELLO THERE\r\n\r\n")
    assert bad.closed_within(3) and bad.pending == b""
    c = Client()
    data = b"POST /auth-setup RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 6\r\n\r\nsplit!"
    for i in range(0, len(data), 7):
        c.send(data[i:i + 7])
        time.sleep(0.01)
    r = c.read()
    assert r.body == b"split!"
    assert c.read(timeout=0.5) is None
    # Missing CSeq: no reply, the connection stays usable.
    c.send(b"OPTIONS * RTSP/1.0\r\n\r\n")
    assert c.read(timeout=0.5) is None
    assert c.call("OPTIONS", "*", 10).header("CSeq") == "10"
    c.close()


def test_bad_input_leaves_others_working(receiver):
    keeper = Client(source="127.0.0.5")
    assert keeper.call("OPTIONS", "*", 1) is not None
    inputs = [os.urandom(3000), b"OPTIONS /" + b"a" * 100000, b"\x00" * 64,
              b"SETUP * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 99999999999\r\n\r\n",
              b"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nApple-Challenge: !!!!\r\n\r\n"]
    for data in inputs:
        c = Client()
        try:
            c.send(data)
        except OSError:
            pass
        c.read(timeout=0.5)
        c.close()
    # A broken challenge still gets an (empty) Apple-Response.
    c = Client()
    r = c.call("OPTIONS", "*", 2, headers={"Apple-Challenge": "!!!!"})
    assert r.header("Apple-Response") == ""
    c.close()
    assert keeper.call("OPTIONS", "*", 2).header("CSeq") == "2"
    assert receiver.alive()


def test_connection_limit(receiver):
    clients = []
    for i in range(48):
        c = Client(source="127.0.1.%d" % (i + 1))
        assert c.call("OPTIONS", "*", 1) is not None, i
        clients.append(c)
    extra = Client(source="127.0.2.1")  # waits in the listen backlog
    extra.send(b"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")
    assert extra.read(timeout=1.5) is None
    clients.pop().close()
    assert extra.read(timeout=4) is not None
    for c in clients:
        c.close()
    extra.close()


def test_claimed_machine_ip_makes_no_windows(receiver):
    # Windows are keyed by the connection's own address; what a sender claims about
    # itself in SETUP never creates one.
    c = Client(source="127.0.0.31")
    for i in range(200):
        stream = {"type": 110, "windowStream": True, "machine_name": b"PC",
                  "machine_mac_address": b"AA:BB:CC:DD:EE:FF",
                  "machine_ip": ("10.0.%d.%d" % (i // 250, i % 250)).encode()}
        body = plistlib.dumps({"streams": [stream]}, fmt=plistlib.FMT_BINARY)
        assert c.call("SETUP", "rtsp://x", i + 1, body) is not None, i
    receiver.wait_for_log("create window by ip : 127.0.0.31")
    assert "create window by ip : 10.0." not in receiver.log()
    c.close()
    assert receiver.alive()


def test_peer_that_never_reads_does_not_delay_others(receiver):
    hog = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    hog.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    hog.bind(("127.0.0.32", 0))
    hog.connect(("127.0.0.1", 51040))
    hog.setblocking(False)
    one = (b"POST /auth-setup RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 4000\r\n\r\n" + b"x" * 4000)
    stream = one * 64
    sent, idle = 0, 0
    while idle < 3 and sent < 64 << 20:
        at = sent % len(one)
        try:
            sent += hog.send(stream[at:])
            continue
        except BlockingIOError:
            pass
        _, writable, _ = select.select([], [hog], [], 0.3)
        if not writable:
            idle += 1
    assert sent > 100000
    other = Client(source="127.0.0.33")
    start = time.monotonic()
    r = other.call("OPTIONS", "*", 1)
    assert r is not None and r.header("CSeq") == "1"
    assert time.monotonic() - start < 1.0
    # The hog loses its connection after a bounded time (seen from its TCP state, as
    # it still does not read: 7 closed by a reset, 8 closed by the server's FIN).
    deadline = time.monotonic() + 10
    reset = False
    while not reset and time.monotonic() < deadline:
        reset = hog.getsockopt(socket.SOL_TCP, socket.TCP_INFO, 1)[0] in (7, 8)
        time.sleep(0.05)
    assert reset
    hog.close()
    assert other.call("OPTIONS", "*", 2) is not None
    other.close()
