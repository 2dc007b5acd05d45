"""The receiver on a headless GNOME Wayland desktop (tests/wayland/gnomerig.py) whose Qt
screens are not the compositor's monitor: with a scale factor of 2 Qt sees a 640x360
screen on Xwayland, while the stream is the 1280x720 monitor. A phone's screen picture
is the whole monitor all the same. Then the compositor closes the remote-desktop
session (its PipeWire connection is cut, as when PipeWire restarts): the receiver says
so, opens a new session on its own, says everything works again, and the pictures
show the desktop as it is now. Signals in the compositor's name from another bus
connection change nothing."""
import io
import os
import re
import subprocess
import time

import pytest
from PIL import Image

import gnomerig
from tavora_rig import Receiver, scaled, wait_port
from test_wayland_gnome import CONTROL, OUT, Probe, near, screen_picture

CLOSED = ("desktop: Screen view and remote control stopped: the desktop closed the "
          "remote-desktop session.")
WORKS = "desktop: screen view and remote control work"
# 960x540 of the probe: red left, green centre, blue right.
PROBE = {(150, 300): (255, 0, 0), (480, 270): (0, 255, 0), (810, 300): (0, 0, 255)}


def shows_probe(picture):
    return all(near(picture.getpixel(p), c) for p, c in PROBE.items())


def picture_until(wanted, what, receiver):
    deadline = time.time() + scaled(30)
    while True:
        picture = Image.open(io.BytesIO(screen_picture())).convert("RGB")
        if wanted(picture):
            return picture
        if time.time() > deadline:
            raise AssertionError("no picture %s: %s\n%s" % (
                what, {p: picture.getpixel(p) for p in PROBE}, receiver.log()[-3000:]))


def cut_mutter_from_pipewire(env):
    """Ends the compositor's PipeWire client: mutter closes its screen casts itself."""
    nodes = subprocess.run(["pw-cli", "ls", "Node"], env=env, capture_output=True, text=True,
                           check=True).stdout
    client = re.search(r'client\.id = "(\d+)"\s+node\.name = "mutter"', nodes)
    assert client, nodes
    subprocess.run(["pw-cli", "destroy", client.group(1)], env=env, capture_output=True, check=True)


@pytest.fixture(scope="module")
def desktop():
    missing = gnomerig.missing_programs()
    if missing:
        pytest.skip("the Wayland rig cannot start: %s not installed (scripts/setup.sh)" % ", ".join(missing))
    with gnomerig.Session() as session:
        env = dict(session.env, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR="2")
        with Receiver(env=env) as receiver:
            wait_port(CONTROL)
            probe = Probe(session.env)
            try:
                yield session, receiver, probe
            finally:
                probe.close()
                if OUT:
                    with open(os.path.join(OUT, "reopen-receiver.log"), "w") as f:
                        f.write(receiver.log())
            assert receiver.alive(), receiver.log()


def test_picture_is_the_whole_monitor(desktop):
    _, receiver, _ = desktop
    picture = picture_until(shows_probe, "of the whole monitor", receiver)
    if OUT:
        picture.save(os.path.join(OUT, "screen-picture-qt-scale-2.png"))


SESSION_LINE = re.compile(r"desktop: remote-desktop session (\S+), stream (\S+),")


def spoof(env, path, signal, *args):
    """The compositor's signal on its object path, from a bus connection of our own."""
    subprocess.run(["gdbus", "emit", "--session", "--object-path", path, "--signal", signal, *args],
                   env=env, check=True, capture_output=True)


def test_signals_from_another_connection_change_nothing(desktop):
    session, receiver, _ = desktop
    picture_until(shows_probe, "of the probe", receiver)
    found = SESSION_LINE.findall(receiver.log())
    assert found, receiver.log()[-3000:]
    session_path, stream_path = found[-1]
    spoof(session.env, session_path, "org.gnome.Mutter.RemoteDesktop.Session.Closed")
    gnomerig.wait_for(lambda: "desktop: Closed from " in receiver.log() or CLOSED in receiver.log(),
                      "the spoofed Closed handled", scaled(30))
    spoof(session.env, stream_path, "org.gnome.Mutter.ScreenCast.Stream.PipeWireStreamAdded", "uint32 7")
    gnomerig.wait_for(lambda: "desktop: PipeWireStreamAdded from " in receiver.log() or CLOSED in receiver.log(),
                      "the spoofed stream handled", scaled(30))
    log = receiver.log()
    assert CLOSED not in log and "opening the remote-desktop session again" not in log, log[-3000:]
    # The session still works: a picture of the desktop as it is.
    picture_until(shows_probe, "after the spoofed signals", receiver)


def test_closed_session_is_opened_again(desktop):
    session, receiver, probe = desktop
    picture_until(shows_probe, "of the probe", receiver)
    cut_mutter_from_pipewire(session.env)
    receiver.wait_for_log(CLOSED, timeout=30)
    # The desktop changes while the session is down: pictures after it is open again
    # show the change, not the last frame of the old stream.
    probe.close()
    receiver.wait_for_log(WORKS, timeout=60)
    picture_until(lambda p: not shows_probe(p), "without the closed probe", receiver)
    log = receiver.log()
    assert log.count(CLOSED) == 1 and log.count(WORKS) == 1, log[-3000:]
    assert log.index(CLOSED) < log.index(WORKS)
