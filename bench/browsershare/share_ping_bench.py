"""The GUI thread while one share page floods keep-alive pings as fast as it can: the
time the receiver's main thread spends, against the wall time of the flood. Keep-alives
are handled on the share thread and reach the GUI thread once a second at most, so its
share must stay near idle (goal: at most 5 %)."""
import asyncio
import json
import os
import ssl
import sys
import tempfile
import time

import websockets

here = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "rig"))
from tavora_rig import Receiver, wait_port  # noqa: E402

SHARE, SECONDS, GOAL = 52443, 5, 0.05


def thread_cpu(pid, tid):
    fields = open("/proc/%d/task/%d/stat" % (pid, tid)).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


async def flood(seconds):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # the receiver started here
    async with websockets.connect("wss://127.0.0.1:%d/" % SHARE, ssl=ctx,
                                  origin="https://127.0.0.1:%d" % SHARE) as ws:
        await ws.send(json.dumps({"type": "hello", "name": "pings", "password": "", "codec": "h264"}))
        told = json.loads(await ws.recv())["type"]
        assert told == "welcome", told
        ping, sent, end = json.dumps({"type": "ping"}), 0, time.time() + seconds
        while time.time() < end:
            for _ in range(500):
                await ws.send(ping)
            sent += 500
        return sent


def main():
    r = Receiver(home=tempfile.mkdtemp(prefix="tavora-home-")).start()
    try:
        r.wait_for_log("share port %d listening" % SHARE)
        wait_port(SHARE)
        pid = r.proc.pid
        cpu0, t0 = thread_cpu(pid, pid), time.time()
        sent = asyncio.run(flood(SECONDS))
        cpu1, t1 = thread_cpu(pid, pid), time.time()
    finally:
        r.stop()
    share = (cpu1 - cpu0) / (t1 - t0)
    print(f"{sent} pings in {t1 - t0:.1f} s ({sent / (t1 - t0):.0f}/s), GUI thread CPU {cpu1 - cpu0:.2f} s")
    print(f"ratio gui-thread-cpu/wall under a ping flood: {share:.3f} (goal <= {GOAL})")


if __name__ == "__main__":
    main()
