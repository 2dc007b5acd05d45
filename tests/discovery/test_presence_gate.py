"""Screen pictures from the presence port of the real receiver: anybody may have them
while no password is stored; with a password only addresses that passed the control
protocol's password check get them, and a password change voids earlier checks."""
import socket
import struct
import time

import pytest

from tavora_rig import Receiver, connect, recv_until_quiet, scaled, wait_port

CONTROL, PRESENCE = 8121, 48689
REQUEST = struct.pack(">I", 26)


@pytest.fixture(scope="module")
def receiver():
    with Receiver() as r:
        wait_port(CONTROL)
        yield r


def control(source, text, quiet=0.3):
    s = connect(CONTROL, source)
    try:
        s.sendall(text)
        return recv_until_quiet(s, quiet)
    finally:
        s.close()


def check_password(source, password):
    return control(source, b"CHECKPASSWORD " + password)


def udp(source):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    s.setblocking(False)
    return s


class Pictures:
    """What one UDP socket received from the presence port: chunk datagrams and the
    pictures they completed."""

    def __init__(self, sock):
        self.sock = sock
        self.datagrams = 0
        self.parts = {}
        self.complete = 0

    def drain(self):
        while True:
            try:
                d = self.sock.recv(2048)
            except BlockingIOError:
                return
            if len(d) < 44 or struct.unpack(">I", d[:4])[0] != 1:
                continue
            self.datagrams += 1
            _, _, seq, _, index, last, _, _, _ = struct.unpack(">IIQIIIQII", d[:44])
            got = self.parts.setdefault(seq, set())
            got.add(index)
            if len(got) == last + 1:
                self.complete += 1


def ask_until(wanted, others, what, timeout=30, extra=b""):
    """Sends picture requests from every socket (every 150 ms) until each of `wanted`
    has `count` complete pictures; returns the Pictures of `others`."""
    everyone = {s: Pictures(s) for s in list(wanted) + list(others)}
    deadline = time.time() + scaled(timeout)
    while any(everyone[s].complete < count for s, count in wanted.items()):
        assert time.time() < deadline, "timed out waiting for " + what
        for s in everyone:
            s.sendto(REQUEST + (extra if s in others else b""), ("127.0.0.1", PRESENCE))
        end = time.time() + 0.15
        while time.time() < end:
            for p in everyone.values():
                p.drain()
            time.sleep(0.01)
    return [everyone[s] for s in others]


def announced_flag(source="127.0.0.9"):
    s = udp(source)
    s.settimeout(scaled(2))
    s.setblocking(True)
    try:
        s.sendto(struct.pack(">I", 0), ("127.0.0.1", PRESENCE))
        return s.recv(4096).split(b"\0")[0].split(b":")[5]
    finally:
        s.close()


def wait_flag(flag):
    deadline = time.time() + scaled(20)
    while announced_flag() != flag:
        assert time.time() < deadline, "announcement never showed " + flag.decode()
        time.sleep(0.1)


def test_pictures_go_only_to_verified_peers_while_a_password_is_stored(receiver):
    # Each phase uses fresh sockets, so that chunks still under way from an earlier
    # phase are not counted in a later one.
    # No password: any address gets pictures, by design.
    ask_until({udp("127.0.0.3"): 1}, [], "a picture without a password")

    control("127.0.0.2", b"setServerPassword 13-57", quiet=0.05)
    wait_flag(b"sn=0x7f")
    try:
        assert check_password("127.0.0.2", b"1357") == b"check success\r\n\r\n"
        # The verified peer keeps getting pictures; an address that never passed the
        # check gets nothing, nor does one whose request names the verified address.
        refused = ask_until({udp("127.0.0.2"): 3}, [udp("127.0.0.3"), udp("127.0.0.4")],
                            "pictures for the verified peer", extra=b" 127.0.0.2")
        assert [p.datagrams for p in refused] == [0, 0]

        # A new password voids the earlier check.
        control("127.0.0.2", b"setServerPassword 24-68", quiet=0.05)
        deadline = time.time() + scaled(20)
        while check_password("127.0.0.5", b"2468") != b"check success\r\n\r\n":
            assert time.time() < deadline, "the new password was never stored"
            time.sleep(0.5)  # a few failed checks only: five would lock the address out
        (old,) = ask_until({udp("127.0.0.5"): 3}, [udp("127.0.0.2")],
                           "pictures for the newly verified peer")
        assert old.datagrams == 0
        # Checked again with the new password, the peer is served again.
        assert check_password("127.0.0.2", b"2468") == b"check success\r\n\r\n"
        ask_until({udp("127.0.0.2"): 1}, [], "pictures after checking again")
    finally:
        for password in (b"2468", b"1357"):
            s = connect(CONTROL, "127.0.0.2")
            s.sendall(b"CHECKPASSWORD " + password)
            if recv_until_quiet(s) == b"check success\r\n\r\n":
                s.sendall(b"setServerPassword")
            s.close()
        wait_flag(b"sn=0x3f")
