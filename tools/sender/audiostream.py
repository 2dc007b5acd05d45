"""Mirror audio as a sender sends it: raw AAC-ELD access units behind 12-byte RTP
headers, paced at the real rate of 480 samples at 44100 Hz per packet."""
import os
import plistlib
import socket
import struct
import time

FRAME_SECONDS = 480 / 44100
FIXTURE = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "fixtures", "tone_eld.frames")


def frames(path=FIXTURE):
    """The access units of a frames file (a 16-bit big-endian length before each)."""
    with open(path, "rb") as f:
        data = f.read()
    out, pos = [], 0
    while pos + 2 <= len(data):
        n = struct.unpack(">H", data[pos:pos + 2])[0]
        out.append(data[pos + 2:pos + 2 + n])
        pos += 2 + n
    return out


def rtp(seq, payload):
    return struct.pack(">BBHII", 0x80, 0x60, seq & 0xFFFF, (seq * 480) & 0xFFFFFFFF, 0x1234) + payload


def audio_setup(control_port=6001):
    return plistlib.dumps({"streams": [{"type": 96, "controlPort": control_port}]}, fmt=plistlib.FMT_BINARY)


def send_paced(port, units, first_seq=100, host="127.0.0.1", stop=None):
    """Sends the units in real time; `stop` (a threading.Event) ends it early."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    for i, unit in enumerate(units):
        if stop is not None and stop.is_set():
            break
        delay = start + i * FRAME_SECONDS - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        s.sendto(rtp(first_seq + i, unit), (host, port))
    s.close()
