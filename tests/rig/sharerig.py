"""The share port spoken from Python, many at once: short shares over the page's
WebSocket protocol, page and moderator requests over TLS, and the receiver's own
figures (descriptors, threads, memory) read from /proc. asyncio, so hundreds of peers
run in one test without threads."""
import asyncio
import json
import os
import re
import ssl
import struct
import subprocess
import sys
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "sender"))
from mirrorstream import ENCODER_ARGS  # noqa: E402

import tavora_rig  # noqa: E402
from tavora_rig import scaled  # noqa: E402

SHARE = 52443
ORIGIN = "https://127.0.0.1:%d" % SHARE


def tls():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # loopback to the receiver started by the test
    return ctx


def h264_units(source="color=c=0xcc6633", size="1280x720", frames=60, rate=30, keyint=30):
    """An ffmpeg-made H.264 stream cut into access units as the share page sends them."""
    data = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "%s%ssize=%s:rate=%d" % (source, ":" if "=" in source else "=", size, rate),
         "-frames:v", str(frames), "-x264-params", "keyint=%d" % keyint] + ENCODER_ARGS + ["-"],
        check=True, capture_output=True).stdout
    starts = [m.start() for m in re.finditer(b"\x00\x00\x00\x01\x09", data)] + [len(data)]
    return [data[a:b] for a, b in zip(starts, starts[1:])]


def is_key(unit):
    return any(m.group(1)[0] & 0x1F == 5 for m in re.finditer(b"\x00\x00\x01(.)", unit, re.S))


def video_chunk(unit):
    return struct.pack(">BBBBQ", 1, 1 if is_key(unit) else 0, 1, 0, int(time.time() * 1e6)) + unit


async def share(source, units, seconds=0.3, password="", name="visitor", rate=30, told=None, abrupt=False):
    """One share from `source`: hello, `seconds` of pictures at `rate` a second with a
    ping each second, then the browser goes. Returns what the receiver answered first
    ("welcome", "password", "busy", ...), or "refused: ..." when the connection failed.
    What the receiver says during the share is appended to `told`. `abrupt`: the
    browser is closed mid-way, its connection dropped without a word."""
    shared = None
    try:
        async with websockets.connect("wss://127.0.0.1:%d/" % SHARE, ssl=tls(), origin=ORIGIN,
                                      local_addr=(source, 0), max_size=1 << 20,
                                      open_timeout=scaled(20), close_timeout=scaled(5)) as ws:
            await ws.send(json.dumps({"type": "hello", "name": name, "password": password,
                                      "codec": "h264"}))
            first = json.loads(await asyncio.wait_for(ws.recv(), scaled(20)))["type"]
            if first != "welcome":
                return first
            end = time.monotonic() + seconds
            i = 0
            while time.monotonic() < end or i == 0:
                await ws.send(video_chunk(units[i % len(units)]))
                if i % rate == 0:
                    await ws.send(json.dumps({"type": "ping"}))
                i += 1
                try:
                    msg = await asyncio.wait_for(ws.recv(), 1.0 / rate)
                    if told is not None:
                        told.append(json.loads(msg)["type"])
                except asyncio.TimeoutError:
                    pass
            if abrupt:
                shared = first
                ws.transport.abort()
            return first
    except (OSError, websockets.InvalidHandshake, websockets.ConnectionClosed, asyncio.TimeoutError) as e:
        # A connection dropped on purpose ends without a closing handshake.
        return shared or "refused: %s" % type(e).__name__


async def https_get(path, source="127.0.0.1", cookie=None, timeout=20, host="127.0.0.1"):
    """Status of one GET over TLS from `source` (a page load), or 0 when it failed."""
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection(host, SHARE, ssl=tls(), local_addr=(source, 0),
                                    server_hostname="127.0.0.1"), scaled(timeout))
    except (OSError, asyncio.TimeoutError):
        return 0
    try:
        head = "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: %s\r\nConnection: close\r\n" % (
            path, SHARE, ORIGIN)
        if cookie:
            head += "Cookie: tavora_moderator=%s\r\n" % cookie
        writer.write((head + "\r\n").encode())
        data = await asyncio.wait_for(reader.read(), scaled(timeout))
        m = re.match(rb"HTTP/1\.[01] (\d+)", data)
        return int(m.group(1)) if m else 0
    except (OSError, asyncio.TimeoutError, ssl.SSLError):
        return 0
    finally:
        writer.close()


async def live_view(cookie, source="127.0.0.1", states=1):
    """Opens the moderator's live view, reads `states` states and goes; the last one,
    or None when the view was refused."""
    try:
        async with websockets.connect("wss://127.0.0.1:%d/api/live" % SHARE, ssl=tls(), origin=ORIGIN,
                                      local_addr=(source, 0), max_size=8 << 20, open_timeout=scaled(20),
                                      extra_headers={"Cookie": "tavora_moderator=" + cookie}) as ws:
            state = None
            for _ in range(states):
                state = json.loads(await asyncio.wait_for(ws.recv(), scaled(20)))
            return state
    except (OSError, websockets.InvalidHandshake, websockets.ConnectionClosed, asyncio.TimeoutError):
        return None


async def in_parallel(jobs, width):
    """Runs the coroutine factories in `jobs`, at most `width` at once; their results."""
    gate = asyncio.Semaphore(width)

    async def one(job):
        async with gate:
            return await job()
    return await asyncio.gather(*(one(j) for j in jobs))


def figures(pid):
    """The receiver's open descriptors, threads and resident memory (KiB)."""
    fds = len(os.listdir("/proc/%d/fd" % pid))
    threads = len(os.listdir("/proc/%d/task" % pid))
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    names = {}
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, t)) as f:
                n = f.read().strip()
        except OSError:
            continue
        names[n] = names.get(n, 0) + 1
    # Thread names make a failed "nothing leaked" check say what was left.
    return {"fds": fds, "threads": threads, "rss_kib": rss, "names": names}


def wait_for(what, check, timeout=30):
    # The rig's own wait, with the longer deadline the share tests were written for.
    return tavora_rig.wait_for(what, check, timeout, every=0.2)
