"""Talking to the receiver as a phone sender does, for the media tests."""
import os
import struct
import subprocess
import time

import numpy as np
from PIL import ImageGrab

from tavora_rig import connect, recv_until_quiet

CONTROL = 8121


class Sender:
    """One control connection from a loopback address of our choosing. `call` sends a
    command and returns its reply bytes: a "getServerName" behind it is the barrier
    (the connection runs chunks in order, and its reply, the device name, closes the
    command's own). Should both arrive as one chunk, the chunk's keywords run sorted,
    and "getServerName" still comes after every command the tests send through here;
    "getServerSaveDir", which sorts after it, is read with `query`."""

    def __init__(self, ip, file_port=None):
        self.sock = connect(CONTROL, source=ip)
        self.sock.sendall(b"getServerName")
        self.name = recv_until_quiet(self.sock, 1.0)
        assert self.name, "the receiver did not tell its name"
        if file_port is not None:
            self.call(f"auth files {file_port} x")

    def call(self, text, timeout=20):
        self.sock.sendall(text.encode())
        time.sleep(0.05)
        # Keywords are whole words: the blank keeps the barrier one of its own.
        self.sock.sendall(b" getServerName")
        data = b""
        deadline = time.time() + timeout
        self.sock.settimeout(0.5)
        while time.time() < deadline:
            try:
                chunk = self.sock.recv(1 << 20)
            except TimeoutError:
                chunk = None
            if chunk == b"":
                raise AssertionError("receiver closed the connection")
            if chunk:
                data += chunk
            if data.endswith(self.name):
                return data[: -len(self.name)]
        raise AssertionError("no reply to %r (got %r)" % (text, data[:200]))

    def query(self, text):
        """A command that always replies, read until the connection goes quiet."""
        self.sock.sendall(text.encode())
        return recv_until_quiet(self.sock, 1.0)

    def close(self):
        self.sock.close()


def wait_for(predicate, timeout=20, interval=0.1, what="condition"):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


def pixel(x, y):
    return ImageGrab.grab().getpixel((x, y))[:3]


def near(a, b, tolerance=40):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class MonitorRecorder:
    """Records the null sink's monitor of the test PulseAudio server."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(["parec", "-d", "tavora_test.monitor", "--format=s16le", "--rate=44100",
                                      "--channels=2", "--raw", "--latency-msec=20"], stdout=self.out)
        return self

    def samples(self):
        self.out.flush()
        with open(self.path, "rb") as f:
            data = f.read()
        data = data[: len(data) // 4 * 4]
        return np.frombuffer(data, dtype="<i2").reshape(-1, 2)

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()
        self.out.close()


def dominant(mono, rate=44100):
    window = mono * np.hanning(len(mono))
    spectrum = np.abs(np.fft.rfft(window))
    freqs = np.fft.rfftfreq(len(mono), 1 / rate)
    spectrum[freqs < 50] = 0
    return freqs[int(np.argmax(spectrum))]


def rms(mono):
    return float(np.sqrt(np.mean(mono.astype(np.float64) ** 2))) if len(mono) else 0.0


def stand_in(bin_dir, name, record):
    """A command on PATH that only records its arguments (one line per call)."""
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + record + "\n")
    os.chmod(path, 0o755)
    return path


def parse_apps(reply):
    """The application list reply as (name, path, type, 4, 1, icon) tuples."""
    total = struct.unpack("<I", reply[:4])[0]
    assert total == len(reply)
    apps, pos = [], 4

    def field():
        nonlocal pos
        n = struct.unpack("<I", reply[pos:pos + 4])[0]
        value = reply[pos + 4:pos + 4 + n]
        pos += 4 + n
        return value

    while pos < len(reply):
        name, path, kind = field(), field(), field()
        four, one = struct.unpack("<II", reply[pos:pos + 8])
        pos += 8
        icon = field()
        apps.append((name.decode(), path.decode(), kind, four, one, icon))
    return apps
