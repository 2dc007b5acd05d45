"""The fixture's AAC-ELD frames sent as RTP to the receiver's audio session are heard:
the PulseAudio null sink's monitor is recorded and must carry 440 Hz on the left and
880 Hz on the right."""
import contextlib
import os
import plistlib
import random
import signal
import socket
import subprocess
import threading
import time

import numpy as np
import pytest

from tavora_rig import Receiver, scaled, wait_port
from audiostream import FRAME_SECONDS, frames, rtp, send_paced
from rtsp import Client


def setup_audio(client):
    body = plistlib.dumps({"streams": [{"type": 96, "controlPort": 6001}]}, fmt=plistlib.FMT_BINARY)
    r = client.call("SETUP", "rtsp://x", 1, body)
    return plistlib.loads(r.body)["streams"][0]["dataPort"]


@contextlib.contextmanager
def recording(receiver):
    """Records the test sink's monitor into the receiver's home while the block runs;
    yields the file's path."""
    rec_path = os.path.join(receiver.home, "monitor.raw")
    with open(rec_path, "wb") as out:
        recorder = subprocess.Popen(
            ["parec", "-d", "tavora_test.monitor", "--format=s16le", "--rate=44100",
             "--channels=2", "--raw", "--latency-msec=20"], stdout=out)
        try:
            # The monitor carries silence all the time: bytes mean the recording runs.
            deadline = time.monotonic() + scaled(10)
            while os.path.getsize(rec_path) == 0:
                assert time.monotonic() < deadline and recorder.poll() is None, "parec recorded nothing"
                time.sleep(0.02)
            yield rec_path
        finally:
            recorder.terminate()
            recorder.wait()


def read_pcm(rec_path):
    """The recording so far as (frames, 2) samples; a frame still being written is left out."""
    data = open(rec_path, "rb").read()
    return np.frombuffer(data[:len(data) // 4 * 4], dtype="<i2").reshape(-1, 2).astype(float)


def wait_for_tone_to_end(rec_path, timeout=10):
    """Until the recording holds tone followed by 300 ms of quiet: what was sent has
    played out."""
    deadline = time.monotonic() + scaled(timeout)
    while time.monotonic() < deadline:
        pcm = read_pcm(rec_path)
        runs = loud_runs(pcm)
        if runs and len(pcm) - (runs[-1][0] + runs[-1][1]) > 13230:
            return
        time.sleep(0.05)
    raise AssertionError("the tone did not end within %d s" % timeout)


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
        with recording(receiver) as rec_path:
            c = Client()
            port = setup_audio(c)
            send_paced(port, units)
            wait_for_tone_to_end(rec_path)
            r = c.call("TEARDOWN", "rtsp://x", 2)
            assert r.header("Connection") == "close"
            assert c.closed_within(3)
        assert receiver.alive()
        # A second session after the first ended works as well.
        c = Client()
        assert setup_audio(c) > 0
        c.call("TEARDOWN", "rtsp://x", 3)
        assert receiver.alive()

    pcm = read_pcm(rec_path)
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


def loud_runs(pcm, threshold=2000):
    """(start, length) in frames of each stretch where the tone is heard, gaps shorter
    than 20 ms bridged."""
    loud = np.abs(pcm).max(axis=1) > threshold
    edges = np.flatnonzero(np.diff(np.concatenate(([0], loud.astype(np.int8), [0]))))
    runs = [[int(a), int(b - a)] for a, b in zip(edges[0::2], edges[1::2])]
    merged = []
    for start, length in runs:
        if merged and start - (merged[-1][0] + merged[-1][1]) < 882:
            merged[-1][1] = start + length - merged[-1][0]
        else:
            merged.append([start, length])
    return merged


def assert_tone_stays_at_the_end(rec_path, after):
    """The recording's last 3 s hold an unbroken stretch of tone of more than 2 s (the
    end of the recording is the end of the tone)."""
    pcm = read_pcm(rec_path)
    runs = loud_runs(pcm)
    assert runs, "no tone reached the sink"
    end = runs[-1][0] + runs[-1][1]
    tail = [r for r in runs if r[0] + r[1] > end - 44100 * 3]
    longest = max(length for _, length in tail)
    print("tone after %s: " % after + ", ".join("%.2f s at %.2f" % (b / 44100, a / 44100) for a, b in tail))
    assert longest > 44100 * 2, "after %s the longest stretch of tone was %.2f s" % (after, longest / 44100)


def starve(proc, seconds, seed):
    """Stops and continues the process in short random turns, as a machine whose cores
    are taken by other work does to it: stopped 20-200 ms, running 5-100 ms."""
    rng = random.Random(seed)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        proc.send_signal(signal.SIGSTOP)
        try:
            time.sleep(rng.uniform(0.02, 0.2))
        finally:
            proc.send_signal(signal.SIGCONT)
        time.sleep(rng.uniform(0.005, 0.1))


@pytest.mark.skipif(not os.environ.get("PULSE_SERVER"), reason="needs the test PulseAudio server")
def test_tone_comes_back_after_starving():
    # The receiver is starved for 4 s while the tone streams at the real rate; in that
    # time the sound server runs dry again and again. Afterwards the tone must play
    # unbroken, not stay broken for the rest of the session.
    units = frames() * 5  # about 10 s
    with Receiver() as receiver:
        wait_port(51040)
        with recording(receiver) as rec_path:
            c = Client()
            port = setup_audio(c)
            sender = threading.Thread(target=send_paced, args=(port, units))
            sender.start()
            time.sleep(1.5)
            starve(receiver.proc, 4, seed=1)
            sender.join()
            wait_for_tone_to_end(rec_path)
            r = c.call("TEARDOWN", "rtsp://x", 2)
            assert r.header("Connection") == "close"
        assert receiver.alive()

    # The starving ends about 4.5 s before the last packet; after it the tone must come
    # back and stay (the end of the recording is the end of the tone).
    assert_tone_stays_at_the_end(rec_path, "the starving")


@pytest.mark.skipif(not os.environ.get("PULSE_SERVER"), reason="needs the test PulseAudio server")
def test_tone_plays_on_after_flushes():
    # A sender that seeks or pauses flushes the session; each flush opens a new stream
    # on the sound server. Six of them, then the receiver is starved for 2 s: afterwards
    # the tone must play unbroken.
    units = frames() * 6  # about 12 s
    flushes = set(range(60, 420, 60))
    with Receiver() as receiver:
        wait_port(51040)
        with recording(receiver) as rec_path:
            c = Client()
            port = setup_audio(c)
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            start, cseq = time.monotonic(), 2
            for i, unit in enumerate(units):
                if i == 440:
                    starve(receiver.proc, 2, seed=3)
                if i in flushes:
                    r = c.call("FLUSH", "rtsp://x", cseq, b"", {"RTP-Info": "seq=%d;rtptime=0" % (100 + i)})
                    assert r.status == "RTSP/1.0 200 OK"
                    cseq += 1
                delay = start + i * FRAME_SECONDS - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                sock.sendto(rtp(100 + i, unit), ("127.0.0.1", port))
            sock.close()
            wait_for_tone_to_end(rec_path)
            r = c.call("TEARDOWN", "rtsp://x", cseq)
            assert r.header("Connection") == "close"
        assert receiver.alive()

    # The starving ends about 7 s before the last packet.
    assert_tone_stays_at_the_end(rec_path, "the flushes")
