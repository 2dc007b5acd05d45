"""Sharing from a browser on loopback, timed from the glass: Debian's chromium shares a
virtual display of a laptop's size that shows the wall clock as a row of blocks (a
new code every millisecond) beside a moving test picture; the receiver's own screen
is read back a few hundred times a second and each code's first appearance there is
its capture-to-paint delay (sender glass to receiver glass; both clocks are this
machine's). The receiver's own figures follow, as before: from the page's frame stamp
to the chunk's arrival and to its paint (logged at the end of each share). The goal is
on the glass figure's p95. Firefox ESR runs too, for what a visitor with it gets (its
encoders, not the receiver, set its figures: the page's stamp to arrival is nearly all
of them). A run is named by what the page is asked for (H.264 first, or VP9 only);
the page leaves an encoder that holds frames or cannot keep up, so each run also
prints the encoder it kept, and the timing starts once the page has measured it."""
import os
import re
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "rig"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "browsershare"))
import timecode  # noqa: E402
from PIL import ImageGrab  # noqa: E402
from browserrig import SIZES, SharedDisplay, open_browser  # noqa: E402
from tavora_rig import Receiver, scaled  # noqa: E402

SECONDS = float(os.environ.get("TAVORA_SHARE_BENCH_SECONDS", "20"))
GOAL_P95_MS = 100.0
RECEIVER_WIDTH, RECEIVER_HEIGHT = 1920, 1080
RUNS = (("chromium", "H.264", "1080p", ""), ("chromium", "H.264", "720p", ""), ("chromium", "VP9", "1080p", "&codec=vp9"),
        ("firefox", "H.264", "1080p", ""), ("firefox", "VP9", "1080p", "&codec=vp9"))


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def glass_delays(reader, seconds):
    """Each new clock value's delay from its drawing on the shared display to its first
    sample on the receiver's screen (ms), the samples' spacing (ms) and the number of
    unreadable samples. A value's paint lies between the sample before and its first
    one: the middle of the two is taken."""
    delays, gaps, unreadable = [], [], 0
    seen, before = None, None
    end = time.time() + seconds
    while True:
        value = reader.read()
        now = time.time()
        if now > end:
            break
        if before is not None:
            gaps.append((now - before) * 1000)
        if value is None:
            unreadable += 1
        else:
            ms = timecode.unwrap(value, int(now * 1000))
            if seen is not None and ms > seen and before is not None:
                delays.append((before + now) / 2 * 1000 - ms)
            if seen is None or ms > seen:
                seen = ms
        before = now
        time.sleep(0.001)  # leaves the receiver's X server time to paint
    return delays, gaps, unreadable


def wait_readable(reader, timeout):
    """Until the receiver's screen shows the clock as it is (within a few seconds)."""
    deadline = time.time() + scaled(timeout)
    late = None
    while time.time() < deadline:
        value = reader.read()
        now_ms = int(time.time() * 1000)
        if value is not None:
            late = now_ms - timecode.unwrap(value, now_ms)
            if late < 5000:
                return
        time.sleep(0.05)
    raise AssertionError("the receiver's screen never showed the clock as it is (last read: %s ms late)" % late)


def run(browser, size_name, query):
    size = SIZES[size_name]
    home = tempfile.mkdtemp(prefix="tavora-home-")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    with open(os.path.join(config, "TavoraServer.ini"), "w") as f:
        f.write("[General]\n")
    with Receiver(home=home) as r:
        r.wait_for_log("share port 52443 listening")
        cert = os.path.join(config, "share_certificate.pem")
        with SharedDisplay("#3366cc", size) as d:
            w, h = size
            env = dict(os.environ, DISPLAY=d.display, SDL_AUDIODRIVER="dummy")
            # Motion under the clock, as a video or a scrolled page would give.
            play = subprocess.Popen(
                ["ffplay", "-loglevel", "quiet", "-x", str(w // 2), "-y", str(h // 2), "-left", "0", "-top",
                 str(h // 2), "-f", "lavfi", "testsrc2=size=%dx%d:rate=30" % (w // 2, h // 2)],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            clock = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "timecode.py"), str(w), str(h)],
                                     env=env)
            reader = timecode.Reader(os.environ["DISPLAY"], w, min(RECEIVER_WIDTH / w, RECEIVER_HEIGHT / h))
            try:
                with open_browser(browser, d, "https://127.0.0.1:52443/?auto=1" + query, cert) as b:
                    b.wait_state("sharing")
                    # Timed from the encoder the page keeps, once it has measured it.
                    b.settled_encoder()
                    wait_readable(reader, 30)
                    shots = os.environ.get("TAVORA_SHARE_SHOTS")  # for the documentation
                    if shots:
                        ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).save(
                            os.path.join(shots, "glass-%s-%s%s.png" % (browser, size_name, query.replace("&codec=", "-"))))
                    delays, gaps, unreadable = glass_delays(reader, SECONDS)
                    steps = re.findall(r"tavora-share encoder (?:holds|too slow)[^\n\"]*", b.log())
                    chosen = re.findall(r"tavora-share encoder: (\S+ \d+x\d+)", b.log())[-1]
            finally:
                reader.close()
                for p in (clock, play):
                    p.terminate()
                    p.wait()
        r.wait_for_log("capture to arrival")
        r.wait_for_log("mirror capture to paint")
        log = r.log()
    # The share's own lines: the last of each (the page's password check before the
    # share is a session of its own that carries no pictures).
    ended = re.findall(r"ended: .*\((\d+) chunks, (\d+) dropped\)", log)[-1]
    arrival = re.findall(r"capture to arrival: p50 ([\d.]+) ms, p95 ([\d.]+) ms", log)[-1]
    paint = re.findall(r"mirror capture to paint: p50 ([\d.]+) ms, p95 ([\d.]+) ms \((\d+) frames\)", log)[-1]
    return {
        "chunks": int(ended[0]), "dropped": int(ended[1]),
        "arrival": (float(arrival[0]), float(arrival[1])),
        "paint": (float(paint[0]), float(paint[1]), int(paint[2])),
        "chosen": chosen, "steps": steps,
        "glass": delays, "gaps": gaps, "unreadable": unreadable,
    }


def main():
    only = os.environ.get("TAVORA_SHARE_BENCH_ONLY", "")
    for browser, codec, size_name, query in RUNS:
        name = "%s %s %s" % (browser, codec, size_name)
        if only not in name:
            continue
        m = run(browser, size_name, query)
        glass = m["glass"]
        if len(glass) < 2 * SECONDS:
            raise SystemExit("%s: only %d pictures of the clock reached the receiver's screen" % (name, len(glass)))
        g50, g95 = percentile(glass, 0.5), percentile(glass, 0.95)
        print("%s: the page encodes with %s%s" % (name, m["chosen"],
                                                  (" (" + "; ".join(m["steps"]) + ")") if m["steps"] else ""))
        print("%s: %d chunks in %.0f s (%.1f per second), %d dropped" % (name, m["chunks"], SECONDS,
                                                                          m["chunks"] / SECONDS, m["dropped"]))
        print("%s: glass to glass, %d pictures of the clock: capture to paint p50 %.1f ms, p95 %.1f ms, max %.1f ms "
              "(screen read every %.1f ms, %d reads unreadable)"
              % (name, len(glass), g50, g95, max(glass), percentile(m["gaps"], 0.5), m["unreadable"]))
        p50, p95 = m["arrival"]
        paint50, paint95, painted = m["paint"]
        print("%s: from the page's frame stamp (receiver's figures): arrival p50 %.1f ms, p95 %.1f ms; "
              "paint p50 %.1f ms, p95 %.1f ms (%d pictures)" % (name, p50, p95, paint50, paint95, painted))
        print("ratio %s glass-p95/limit: %.2f (limit %.0f ms, goal <= 1)" % (name, g95 / GOAL_P95_MS, GOAL_P95_MS))
        print("ratio %s stamp-to-paint-p95/limit: %.2f (limit %.0f ms, goal <= 1)"
              % (name, paint95 / GOAL_P95_MS, GOAL_P95_MS))


if __name__ == "__main__":
    main()
