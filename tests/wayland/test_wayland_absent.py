"""A Wayland session whose desktop offers neither the GNOME compositor's remote-desktop
interfaces nor anything else we can capture or inject through: a bare D-Bus session bus
with no compositor services. The receiver says once why screen view and remote control
do not work, keeps answering, and survives the requests that would need them."""
import socket
import struct
import time

import pytest

import gnomerig
from tavora_rig import Receiver, connect, scaled, wait_port

CONTROL, PRESENCE = 8121, 48689
NOTICE = ("desktop: Screen view and remote control do not work: this Wayland desktop "
          "offers no remote-desktop or screen-cast interface.")


def announcement():
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.6", 0))
    udp.settimeout(2.0)
    try:
        udp.sendto(struct.pack(">I", 0), ("127.0.0.1", PRESENCE))
        return udp.recvfrom(4096)[0]
    finally:
        udp.close()


def test_notice_once_and_the_receiver_keeps_answering():
    if not gnomerig.shutil.which("dbus-daemon"):
        pytest.skip("dbus-daemon not installed (scripts/setup.sh)")
    with gnomerig.Session.bare() as session:
        with Receiver(env=dict(session.env, QT_QPA_PLATFORM="xcb")) as receiver:
            wait_port(CONTROL)
            deadline = time.time() + scaled(30)
            while NOTICE not in receiver.log() and time.time() < deadline:
                time.sleep(0.1)
            assert NOTICE in receiver.log(), receiver.log()[-3000:]
            # What would need the desktop: screen pictures and input.
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.bind(("127.0.0.7", 0))
            for _ in range(5):
                udp.sendto(struct.pack(">I", 26), ("127.0.0.1", PRESENCE))
            udp.close()
            s = connect(CONTROL, "127.0.0.8")
            s.sendall(b"MIRRORTOUCHEVENT 0 {100,100}")
            time.sleep(0.05)
            s.sendall(b"CONTENT 0 x hello")
            s.close()
            assert len(announcement()) == 1024
            assert receiver.alive(), receiver.log()[-3000:]
            assert receiver.log().count(NOTICE) == 1, receiver.log()[-3000:]
