"""The mirrored screen as a sender sends it: H.264 made by ffmpeg, turned into an avcC
record plus access units of length-prefixed NAL units, framed with the 128-byte
little-endian header of the mirror-data port."""
import plistlib
import struct
import subprocess

CODEC_CONFIG = 256
VIDEO = 257


def encode(colour, size, frames=30):
    """A clip of one solid colour, as an Annex-B byte stream with access-unit delimiters."""
    return subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=%s:size=%s:rate=30" % (colour, size),
         "-frames:v", str(frames)] + ENCODER_ARGS + ["-"], check=True, capture_output=True).stdout


# Low-delay H.264 as desktop senders make it, with an access-unit delimiter before each picture.
ENCODER_ARGS = ["-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
                "-bsf:v", "h264_metadata=aud=insert", "-f", "h264"]


def nal_units(data):
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    for n, s in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
        while end > s and data[end - 1] == 0:
            end -= 1
        yield data[s:end]


def avcc_config(sps, pps):
    config = bytes([1]) + sps[1:4] + b"\xff\xe1" + struct.pack(">H", len(sps)) + sps
    return config + b"\x01" + struct.pack(">H", len(pps)) + pps


def avcc_stream(data):
    """The sender's form of a whole clip: an avcC record, then the access units."""
    splitter = AccessUnitSplitter()
    units = list(splitter.feed(data)) + list(splitter.flush())
    return splitter.config, units


class AccessUnitSplitter:
    """Cuts a growing Annex-B stream into access units (at each delimiter) of
    length-prefixed NAL units; the first SPS and PPS make `config`."""

    def __init__(self):
        self.pending = b""
        self.unit = b""
        self.sps = self.pps = None
        self.config = None

    def _nal(self, nal):
        kind = nal[0] & 0x1F if nal else 0
        if kind == 9:
            done, self.unit = self.unit, b""
            return done
        if kind == 7:
            self.sps = self.sps or nal
        elif kind == 8:
            self.pps = self.pps or nal
        elif nal:
            self.unit += struct.pack(">I", len(nal)) + nal
        if self.config is None and self.sps and self.pps:
            self.config = avcc_config(self.sps, self.pps)
        return b""

    def feed(self, data):
        """Access units completed by these bytes."""
        self.pending += data
        # Keep the last (maybe unfinished) NAL unit until the next start code arrives.
        last = self.pending.rfind(b"\x00\x00\x01")
        if last <= 0:
            return
        complete, self.pending = self.pending[:last], self.pending[last:]
        for nal in nal_units(complete):
            done = self._nal(nal)
            if done:
                yield done

    def flush(self):
        for nal in nal_units(self.pending):
            done = self._nal(nal)
            if done:
                yield done
        self.pending = b""
        if self.unit:
            yield self.unit
            self.unit = b""


def packet(kind, payload):
    return struct.pack("<IHH", len(payload), kind, 0) + bytes(120) + payload


def mirror_setup(flag, ip, name=b"Test PC", mac=b"AA:BB:CC:DD:EE:01"):
    """SETUP body of the mirror stream; `flag` names the sender kind ("windowStream", "isMac", ...)."""
    stream = {"type": 110, flag: True, "machine_name": name, "machine_mac_address": mac,
              "machine_ip": ip.encode() if isinstance(ip, str) else ip}
    return plistlib.dumps({"streams": [stream]}, fmt=plistlib.FMT_BINARY)
