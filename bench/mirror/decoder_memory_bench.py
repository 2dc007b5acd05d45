"""Peak memory of the real receiver decoding and showing the largest pictures it
accepts: a 4096x2304 H.264 mirror stream and a 1920x1080 H.264 browser share (60
frames of ffmpeg-made video each, a fresh receiver for each), and what one refused
12288x12288 share costs. Each ratio line sets the peak growth over the idle receiver
against the bound the oversized-picture tests hold the receiver to."""
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
for sub in (("tests", "mirror"), ("tests", "rig"), ("tools", "sender")):
    sys.path.insert(0, os.path.join(here, "..", "..", *sub))
import test_oversized_pictures as t  # noqa: E402


def status(pid):
    with open("/proc/%d/status" % pid) as f:
        return {line.split(":")[0]: int(line.split()[1]) for line in f if line.startswith(("VmHWM", "VmRSS"))}


def measure(kind, stream):
    r = t.start_receiver()
    try:
        idle = status(r.proc.pid)["VmRSS"]
        if kind == "mirror":
            rtsp, data = t.mirror_stream("127.0.0.4", stream)
            assert t.shows_orange(), "the mirror picture does not show"
            data.close()
            rtsp.close()
        elif kind == "share":
            units = t.key_units(stream)
            s = t.Shares([("127.0.0.6", "h264", [(u, (u[4] & 0x1F) == 7) for u in units])])
            assert t.shows_orange(), "the share does not show"
            deadline = time.time() + 5  # the 60 frames go round for a while
            while time.time() < deadline and r.alive():
                time.sleep(0.5)
            s.close()
        else:
            s = t.Shares([("127.0.0.3", "h264", [(stream, True)])])
            t.wait_refusals(r, t.Watch(r), 1)
            s.close()
        return (status(r.proc.pid)["VmHWM"] - idle) / 1024, idle / 1024
    finally:
        r.stop()


def main():
    orange = dict(colour="0xcc6633", frames=60)
    mirror = t.ffmpeg("4096x2304", t.X264 + ["-g", "30"], "h264", **orange).communicate()[0]
    share = t.ffmpeg("1920x1080", t.X264 + ["-g", "30"], "h264", **orange).communicate()[0]
    bomb = t.ffmpeg("12288x12288", t.X264, "h264").communicate()[0]
    bound = t.GROWTH_LIMIT_KB / 1024
    for name, kind, stream in (("mirror H.264 4096x2304", "mirror", mirror),
                               ("share H.264 1920x1080", "share", share),
                               ("refused share H.264 12288x12288", "refused", bomb)):
        grown, idle = measure(kind, stream)
        print("%-34s idle %4.0f MB, peak growth %5.1f MB" % (name, idle, grown))
        print("  ratio %s peak growth / %.0f MB bound: %.2f" % (name, bound, grown / bound))


if __name__ == "__main__":
    main()
