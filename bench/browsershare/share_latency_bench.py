"""Sharing from a browser on loopback: Debian's chromium shares a virtual display that
plays a moving test picture for a fixed window of time, once with H.264 and once with
VP9; the receiver logs, at the end of each share, the delay from the page's capture
stamp to the chunk's arrival at the receiver and, at the end of the window's stream,
from that stamp to the paint of the chunk's picture (p50, p95; page and receiver share
the clock here). The goal is on the delay at paint."""
import os
import re
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "rig"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "browsershare"))
from browserrig import Browser, SharedDisplay, spki_pin  # noqa: E402
from tavora_rig import Receiver  # noqa: E402

SECONDS = float(os.environ.get("TAVORA_SHARE_BENCH_SECONDS", "20"))
GOAL_P95_MS = 100.0


def run(query):
    home = tempfile.mkdtemp(prefix="tavora-home-")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    with open(os.path.join(config, "TavoraServer.ini"), "w") as f:
        f.write("[General]\n")
    with Receiver(home=home) as r:
        r.wait_for_log("share port 52443 listening")
        pin = spki_pin(os.path.join(config, "share_certificate.pem"))
        with SharedDisplay("#3366cc") as d:
            play = subprocess.Popen(
                ["ffplay", "-loglevel", "quiet", "-x", "1280", "-y", "360", "-left", "0", "-top", "0", "-f",
                 "lavfi", "testsrc2=size=1280x360:rate=30"],
                env=dict(os.environ, DISPLAY=d.display, SDL_AUDIODRIVER="dummy"),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                with Browser(d.display, "https://127.0.0.1:52443/?auto=1" + query, pin) as b:
                    b.wait_state("sharing")
                    time.sleep(SECONDS)  # the measured window
            finally:
                play.terminate()
                play.wait()
        r.wait_for_log("capture to arrival")
        r.wait_for_log("mirror capture to paint")
        log = r.log()
    ended = re.search(r"ended: .*\((\d+) chunks, (\d+) dropped\)", log)
    m = re.search(r"capture to arrival: p50 ([\d.]+) ms, p95 ([\d.]+) ms", log)
    paint = re.search(r"mirror capture to paint: p50 ([\d.]+) ms, p95 ([\d.]+) ms \((\d+) frames\)", log)
    return (float(m.group(1)), float(m.group(2)), int(ended.group(1)), int(ended.group(2)),
            float(paint.group(1)), float(paint.group(2)), int(paint.group(3)))


def main():
    for name, query in (("H.264", ""), ("VP9", "&codec=vp9")):
        p50, p95, chunks, dropped, paint50, paint95, painted = run(query)
        print("%s: %d chunks in %.0f s (%.1f per second), %d dropped; capture to arrival p50 %.1f ms, p95 %.1f ms"
              % (name, chunks, SECONDS, chunks / SECONDS, dropped, p50, p95))
        print("%s: %d pictures painted; capture to paint p50 %.1f ms, p95 %.1f ms" % (name, painted, paint50, paint95))
        print("ratio %s capture-to-paint p95 / goal: %.1f / %.0f ms = %.2f"
              % (name, paint95, GOAL_P95_MS, paint95 / GOAL_P95_MS))


if __name__ == "__main__":
    main()
