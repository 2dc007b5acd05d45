"""A GNOME desktop whose compositor opens the remote-desktop session but never answers
its Start, so no screen-cast stream comes: the receiver must not wait for it. Its
control protocol and presence answer while Start is still pending (before the receiver
gives up on that call), screen pictures and input asked meanwhile are answered or
dropped as when the desktop offers no capture, and the receiver lives on. The same
stand-in, answering, also plays a compositor that goes away and comes back."""
import os
import queue
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

import gnomerig
from tavora_rig import Receiver, connect, scaled, wait_port

CONTROL, PRESENCE = 8121, 48689
HERE = os.path.dirname(os.path.abspath(__file__))
# The receiver's line once its Start call failed: Start is no longer pending.
GAVE_UP = "the desktop refused a remote-desktop session"
DROPPED = "input: the desktop's remote-desktop session is not open; input dropped"


class StandIn:
    def __init__(self, env, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "silent_mutter.py"), *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").strip())

    def wait(self, word, timeout):
        deadline = time.time() + scaled(timeout)
        seen = []
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            seen.append(line)
            if line == word or (callable(word) and word(line)):
                return line
        raise AssertionError("the stand-in never printed %s: %r" % (word, seen))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def server_name(ip):
    s = connect(CONTROL, ip)
    s.settimeout(scaled(30))
    try:
        s.sendall(b"getServerName")
        return s.recv(4096)
    finally:
        s.close()


def announcement(ip):
    """The presence answer to a query, asked again each second as a sender does: a query
    sent before the receiver's presence socket is bound is lost (8121 may come up first)."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((ip, 0))
    udp.settimeout(1)
    deadline = time.time() + scaled(30)
    try:
        while True:
            udp.sendto(struct.pack(">I", 0), ("127.0.0.1", PRESENCE))
            try:
                return udp.recvfrom(4096)[0]
            except (socket.timeout, ConnectionRefusedError):
                if time.time() > deadline:
                    raise
    finally:
        udp.close()


def test_receiver_answers_while_the_compositor_holds_start():
    if not gnomerig.shutil.which("dbus-daemon"):
        pytest.skip("dbus-daemon not installed (scripts/setup.sh)")
    with gnomerig.Session.bare() as session:
        stand_in = StandIn(session.env)
        try:
            stand_in.wait("READY", 30)
            with Receiver(env=dict(session.env, QT_QPA_PLATFORM="xcb"), wait=False) as receiver:
                stand_in.wait("START", 30)
                wait_port(CONTROL, timeout=30)
                name = server_name("127.0.0.9")
                reply = announcement("127.0.0.10")
                log = receiver.log()
                assert name, log[-3000:]
                assert len(reply) == 1024, log[-3000:]
                assert GAVE_UP not in log, "answered only after giving up on Start:\n" + log[-3000:]
                # Before the session is up: a picture request and input are dropped.
                udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                udp.bind(("127.0.0.7", 0))
                for _ in range(3):
                    udp.sendto(struct.pack(">I", 26), ("127.0.0.1", PRESENCE))
                udp.close()
                s = connect(CONTROL, "127.0.0.8")
                s.sendall(b"MIRRORTOUCHEVENT 0 {100,100}")
                time.sleep(0.05)  # two chunks, not one
                s.sendall(b"CONTENT 0 x hello")
                s.close()
                receiver.wait_for_log(DROPPED, timeout=30)
                # The call fails in the end, and the receiver says why once, and stops
                # the session it gives up on rather than leave it at the compositor.
                receiver.wait_for_log(GAVE_UP, timeout=60)
                stand_in.wait("STOP", 30)
                assert len(announcement("127.0.0.11")) == 1024
                assert receiver.alive(), receiver.log()[-3000:]
                log = receiver.log()
                assert log.count(GAVE_UP) == 1, log[-3000:]
                assert log.count(DROPPED) == 1, log[-3000:]
        finally:
            stand_in.stop()


def test_input_follows_the_monitor_the_stream_announces():
    """The monitor the compositor announces (640x360 here) is the one input is scaled
    to, whatever size the receiver's own screen has."""
    if not gnomerig.shutil.which("dbus-daemon"):
        pytest.skip("dbus-daemon not installed (scripts/setup.sh)")
    with gnomerig.Session.bare() as session:
        stand_in = StandIn(session.env, "--announce", "640x360")
        try:
            stand_in.wait("READY", 30)
            with Receiver(env=dict(session.env, QT_QPA_PLATFORM="xcb")) as receiver:
                stand_in.wait("START", 30)
                wait_port(CONTROL, timeout=30)
                # The phone's 1280x720 point (200,300) is (100,150) on this monitor. The
                # area reaches the input side through the GUI's queue: touch until it is
                # there, every other contact is somewhere else.
                wanted = "CALL NotifyTouchDown 100 150"
                deadline = time.time() + scaled(30)
                seen = []
                while time.time() < deadline:
                    s = connect(CONTROL, "127.0.0.12")
                    s.sendall(b"MIRRORTOUCHEVENT 0 {200,300}")
                    time.sleep(0.05)  # separate messages
                    s.sendall(b"MIRRORTOUCHEVENT 1 {200,300}")
                    s.close()
                    until = time.time() + scaled(5)
                    while time.time() < until and wanted not in seen:
                        try:
                            seen.append(stand_in.lines.get(timeout=0.1))
                        except queue.Empty:
                            pass
                    if wanted in seen:
                        break
                assert wanted in seen, (seen, receiver.log()[-3000:])
        finally:
            stand_in.stop()


def test_a_compositor_that_goes_away_is_found_again():
    """The compositor's services vanish without a word (no Closed): the receiver says
    the session stopped, keeps trying, and once a compositor is back its input goes
    there."""
    if not gnomerig.shutil.which("dbus-daemon"):
        pytest.skip("dbus-daemon not installed (scripts/setup.sh)")
    closed = ("desktop: Screen view and remote control stopped: the desktop closed the "
              "remote-desktop session.")
    works = "desktop: screen view and remote control work"
    with gnomerig.Session.bare() as session:
        stand_in = StandIn(session.env, "--announce", "640x360")
        try:
            stand_in.wait("READY", 30)
            with Receiver(env=dict(session.env, QT_QPA_PLATFORM="xcb")) as receiver:
                stand_in.wait("START", 30)
                receiver.wait_for_log("desktop: remote-desktop session", timeout=30)
                stand_in.stop()
                receiver.wait_for_log(closed, timeout=30)
                stand_in = StandIn(session.env, "--announce", "640x360")
                stand_in.wait("READY", 30)
                stand_in.wait("START", 60)
                receiver.wait_for_log(works, timeout=30)
                # Touch reaches the new compositor (the monitor is known already).
                s = connect(CONTROL, "127.0.0.13")
                s.sendall(b"MIRRORTOUCHEVENT 0 {200,300}")
                time.sleep(0.05)  # separate messages
                s.sendall(b"MIRRORTOUCHEVENT 1 {200,300}")
                s.close()
                stand_in.wait("CALL NotifyTouchDown 100 150", 30)
                log = receiver.log()
                assert log.count(closed) == 1 and log.count(works) == 1, log[-3000:]
                assert receiver.alive(), log[-3000:]
        finally:
            stand_in.stop()
