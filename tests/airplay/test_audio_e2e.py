"""The fixture's AAC-ELD frames sent as RTP to the receiver's audio session are heard:
the PulseAudio null sink's monitor is recorded and must carry 440 Hz on the left and
880 Hz on the right."""
import os
import plistlib
import subprocess
import time

import numpy as np
import pytest

from tavora_rig import Receiver, wait_port
from audiostream import frames, send_paced
from rtsp import Client


def setup_audio(client):
    body = plistlib.dumps({"streams": [{"type": 96, "controlPort": 6001}]}, fmt=plistlib.FMT_BINARY)
    r = client.call("SETUP", "rtsp://x", 1, body)
    return plistlib.loads(r.body)["streams"][0]["dataPort"]


def dominant(samples):
    window = samples * np.hanning(len(samples))
    spectrum = np.abs(np.fft.rfft(window))
    freqs = np.fft.rfftfreq(len(samples), 1 / 44100)
    spectrum[freqs < 50] = 0
    return freqs[int(np.argmax(spectrum))], spectrum


@pytest.mark.skipif(not os.environ.get("PULSE_SERVER"), reason="needs the test PulseAudio server")
def test_fixture_tone_is_heard_on_the_null_sink():
    units = frames() * 2  # about 4 s of tone
    with Receiver() as receiver:
        wait_port(51040)
        rec_path = os.path.join(receiver.home, "monitor.raw")
        with open(rec_path, "wb") as out:
            recorder = subprocess.Popen(
                ["parec", "-d", "tavora_test.monitor", "--format=s16le", "--rate=44100",
                 "--channels=2", "--raw", "--latency-msec=20"], stdout=out)
            try:
                time.sleep(0.3)
                c = Client()
                port = setup_audio(c)
                send_paced(port, units)
                time.sleep(0.5)
                r = c.call("TEARDOWN", "rtsp://x", 2)
                assert r.header("Connection") == "close"
                assert c.closed_within(3)
            finally:
                recorder.terminate()
                recorder.wait()
        assert receiver.alive()
        # A second session after the first ended works as well.
        c = Client()
        assert setup_audio(c) > 0
        c.call("TEARDOWN", "rtsp://x", 3)
        assert receiver.alive()

    pcm = np.frombuffer(open(rec_path, "rb").read(), dtype="<i2").reshape(-1, 2).astype(float)
    loud = np.nonzero(np.abs(pcm).max(axis=1) > 2000)[0]
    # About 4.2 s were sent. The null sink's clock lags the wall clock on a busy
    # machine, and the output then drops what exceeds its bound, so ask for 2 s.
    assert len(loud) > 44100 * 2, "only %.2f s of tone reached the sink" % (len(loud) / 44100)
    middle = pcm[loud[0] + 22050: loud[0] + 22050 + 65536]
    left, spec_left = dominant(middle[:, 0])
    right, spec_right = dominant(middle[:, 1])
    assert abs(left - 440) < 3, left
    assert abs(right - 880) < 3, right
    # Each channel carries only its own tone.
    freqs = np.fft.rfftfreq(len(middle), 1 / 44100)
    assert spec_left[np.argmin(np.abs(freqs - 880))] < spec_left.max() / 100
    assert spec_right[np.argmin(np.abs(freqs - 440))] < spec_right.max() / 100
    assert 8000 < np.abs(middle[:, 0]).max() < 16000


def test_session_without_usable_sink_is_silent_but_alive():
    # No sound server: the output refuses the format, the session still runs and ends.
    with Receiver(env={"PULSE_SERVER": "unix:/nonexistent/native"}) as receiver:
        wait_port(51040)
        c = Client()
        port = setup_audio(c)
        send_paced(port, frames()[:30])
        r = c.call("SET_PARAMETER", "rtsp://x", 2, b"volume: -3\r\n", {"Content-Type": "text/parameters"})
        assert r.status == "RTSP/1.0 200 OK"
        r = c.call("TEARDOWN", "rtsp://x", 3)
        assert r.header("Connection") == "close"
        assert c.closed_within(3)
        receiver.wait_for_log("Format not supported!")
        other = Client()
        assert other.call("OPTIONS", "*", 1).header("Public")
        assert receiver.alive()
