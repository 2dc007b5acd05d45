"""The demo sender that `run.sh --demo` starts: a moving test picture reaches the screen
and its tone reaches the sound server, through the receiver's real ports."""
import os
import subprocess
import sys
import time

import numpy as np
import pytest
from PIL import ImageChops, ImageGrab

from tavora_rig import Receiver, wait_port

DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "sender", "demo.py")


def grab():
    return ImageGrab.grab(xdisplay=os.environ["DISPLAY"])


@pytest.mark.skipif(not os.environ.get("PULSE_SERVER"), reason="needs the test PulseAudio server")
def test_demo_picture_moves_and_tone_is_heard():
    with Receiver() as receiver:
        wait_port(51040)
        before = grab()
        # Other tests leave the shared sink at other volumes.
        subprocess.run(["pactl", "set-sink-volume", "tavora_test", "100%"], check=True)
        subprocess.run(["pactl", "set-default-sink", "tavora_test"], check=True)
        rec_path = os.path.join(receiver.home, "monitor.raw")
        with open(rec_path, "wb") as out:
            recorder = subprocess.Popen(["parec", "-d", "tavora_test.monitor", "--format=s16le", "--rate=44100",
                                         "--channels=2", "--raw", "--latency-msec=20"], stdout=out)
            demo = subprocess.Popen([sys.executable, DEMO, "--seconds", "8"])
            try:
                # The picture shows up (the window may show black before its first
                # frame) and changes from one moment to the next.
                deadline = time.time() + 20
                first = None
                while time.time() < deadline and first is None:
                    shot = grab()
                    colours = shot.convert("RGB").resize((64, 36)).getcolors(64 * 36)
                    if ImageChops.difference(shot, before).getbbox() and colours and len(colours) > 8:
                        first = shot
                    else:
                        time.sleep(0.2)
                assert first is not None, "no test pattern appeared"
                moved = False
                while time.time() < deadline and not moved:
                    time.sleep(0.3)
                    moved = ImageChops.difference(grab(), first).getbbox() is not None
                assert moved, "the picture does not move"
                assert demo.wait(30) == 0
            finally:
                demo.kill()
                recorder.terminate()
                recorder.wait()
        assert receiver.alive()
    pcm = np.frombuffer(open(rec_path, "rb").read(), dtype="<i2").reshape(-1, 2).astype(float)
    loud = np.nonzero(np.abs(pcm[:, 0]) > 2000)[0]
    assert len(loud) > 44100, "only %.2f s of tone reached the sink" % (len(loud) / 44100)
    chunk = pcm[loud[0] + 4410: loud[0] + 4410 + 16384, 0]
    spectrum = np.abs(np.fft.rfft(chunk * np.hanning(len(chunk))))
    freq = np.fft.rfftfreq(len(chunk), 1 / 44100)[int(np.argmax(spectrum))]
    assert abs(freq - 440) < 5, freq
