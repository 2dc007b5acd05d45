#!/usr/bin/python3
"""Media benchmark: the receiver against plain mpv and curl on the same nginx, in the
same run. Needs the X server and PulseAudio of bench/media/run.sh (which also makes the
private network namespace). Prints each ratio line last.

  open -> first video frame painted   vs  mpv --vo=null --ao=null --frames=1
  open -> first audio on the sink     vs  mpv --no-video --ao=null --length=0.1
  receiver CPU per painted frame (1080p30) vs plain mpv decoding it (--vo=null)
  resident memory over 10 back-to-back opens
  200 MB download: throughput vs curl into the same folder; resident memory during it
"""
import os
import re
import subprocess
import sys
import tempfile
import time
from datetime import datetime

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "rig"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "media"))

from mediafiles import clip, ffmpeg, tone  # noqa: E402
from mediarig import MonitorRecorder, Sender, rms, wait_for  # noqa: E402
from nginx_rig import Nginx  # noqa: E402
from tavora_rig import Receiver, wait_port  # noqa: E402

STAMP = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\s+(.*)")


def log_time(receiver, text, after=0.0):
    """Time (epoch s) of the first receiver log line containing text, after `after`."""
    for line in receiver.log().splitlines():
        m = STAMP.search(line)
        if m and text in m.group(2):
            t = datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
            if t >= after:
                return t
    return None


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def timed(cmd):
    start = time.time()
    r = subprocess.run(cmd, capture_output=True)
    return time.time() - start, r


def main():
    root = tempfile.mkdtemp(prefix="tavora-bench-media-")
    os.chmod(root, 0o755)
    clip(os.path.join(root, "clip.mp4"), 4)
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-c:v", "libx264", "-preset",
           "veryfast", "-pix_fmt", "yuv420p", os.path.join(root, "hd.mp4"))
    tone(os.path.join(root, "tone.mp3"), seconds=4)
    with open(os.path.join(root, "big.bin"), "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(200):
            f.write(chunk)
    results = []
    with Nginx(root) as server, Receiver() as rx:
        wait_port(8121)
        base = f"http://127.0.0.2:{server.port}"
        s = Sender("127.0.0.2", server.port)

        # First frame.
        ours, theirs = [], []
        for i in range(5):
            t0 = time.time()
            s.call(f"Openfile x /clip.mp4?{i} video/mp4")
            t1 = wait_for(lambda: log_time(rx, "VideoPlayer first frame painted", t0 - 0.01), timeout=30)
            ours.append(t1 - t0)
            s.call("MediaControl finish")
            d, _ = timed(["mpv", "--no-config", "--really-quiet", "--vo=null", "--ao=null", "--frames=1",
                          f"{base}/clip.mp4"])
            theirs.append(d)
        first_frame = (sorted(ours)[2], sorted(theirs)[2])

        # First audio on the sink.
        ours, theirs = [], []
        for i in range(3):
            with MonitorRecorder(os.path.join(rx.home, f"a{i}.raw")) as rec:
                wait_for(lambda: len(rec.samples()) > 4410, timeout=10)
                start_samples = len(rec.samples())
                t0 = time.time()
                s.call(f"Openfile x /tone.mp3?{i} audio/mpeg")

                def heard():
                    x = rec.samples()[start_samples:, 0]
                    for k in range(0, len(x) - 441, 441):
                        if rms(x[k:k + 441]) > 200:
                            return (k / 44100.0) or 0.001
                    return None
                offset = wait_for(heard, timeout=20)
                ours.append(offset - 0.0)
            s.call("MediaControl finish")
            d, _ = timed(["mpv", "--no-config", "--really-quiet", "--no-video", "--ao=null", "--length=0.1",
                          f"{base}/tone.mp3"])
            theirs.append(d)
        first_audio = (sorted(ours)[1], sorted(theirs)[1])

        # CPU per frame, 1080p30 through the whole page against plain mpv decoding.
        c0 = cpu_s(rx.proc.pid)
        t0 = time.time()
        s.call("Openfile x /hd.mp4 video/mp4")
        wait_for(lambda: log_time(rx, "VideoPlayer frames rendered", t0 - 0.01), timeout=60)
        c1 = cpu_s(rx.proc.pid)
        line = [l for l in rx.log().splitlines() if "VideoPlayer frames rendered" in l][-1]
        rendered, painted, replaced = map(int, re.findall(r"\d+", line.split("rendered")[1])[:3])
        prev = [l for l in rx.log().splitlines() if "VideoPlayer frames rendered" in l]
        if len(prev) > 1:
            p = list(map(int, re.findall(r"\d+", prev[-2].split("rendered")[1])[:3]))
            rendered, painted, replaced = rendered - p[0], painted - p[1], replaced - p[2]
        ours_cpu = (c1 - c0) / max(painted, 1)
        r = subprocess.run(["/usr/bin/time", "-f", "%U %S", "mpv", "--no-config", "--really-quiet", "--vo=null",
                            "--ao=null", "--untimed", f"{base}/hd.mp4"], capture_output=True, text=True)
        u, sy = map(float, r.stderr.strip().split()[-2:])
        mpv_cpu = (u + sy) / 300

        # Resident memory over 10 opens.
        rss = []
        for i in range(10):
            t0 = time.time()
            s.call(f"Openfile x /clip.mp4?m{i} video/mp4")
            wait_for(lambda: log_time(rx, "VideoPlayer first frame painted", t0 - 0.01), timeout=30)
            rss.append(rss_kib(rx.proc.pid))
        s.call("MediaControl finish")

        # 200 MB download.
        saved = os.path.join(rx.home, "Documents", "TavoraServer")
        before = rss_kib(rx.proc.pid)
        peak = before
        t0 = time.time()
        s.call("Savefile x /big.bin application/octet-stream")
        while not s.call("CopyControl").endswith(b"T\r\n"):
            peak = max(peak, rss_kib(rx.proc.pid))
            time.sleep(0.05)
        t_start = log_time(rx, "start download file is", t0 - 0.01)
        t_end = log_time(rx, "download finish", t0 - 0.01)
        ours_dl = t_end - t_start
        os.makedirs(saved, exist_ok=True)
        d, _ = timed(["curl", "-s", "-o", os.path.join(saved, "curl.bin"), f"{base}/big.bin"])
        curl_dl = d
        s.close()

    mb = 200
    print(f"open -> first frame painted: receiver {first_frame[0] * 1000:.0f} ms, plain mpv (process, vo=null) "
          f"{first_frame[1] * 1000:.0f} ms (medians)")
    print(f"open -> first audio on the sink: receiver {first_audio[0] * 1000:.0f} ms, plain mpv (process, ao=null) "
          f"{first_audio[1] * 1000:.0f} ms (medians)")
    print(f"1080p30 10 s: frames rendered {rendered}, painted {painted}, replaced before paint {replaced}; "
          f"receiver CPU {ours_cpu * 1000:.2f} ms/frame, plain mpv decode {mpv_cpu * 1000:.2f} ms/frame")
    print(f"resident memory over 10 opens (KiB): {rss}")
    print(f"200 MB download: receiver {mb / ours_dl:.1f} MB/s, curl {mb / curl_dl:.1f} MB/s; "
          f"resident before {before} KiB, peak during {peak} KiB")
    print(f"ratio first-frame receiver/mpv: {first_frame[0] / first_frame[1]:.2f}")
    print(f"ratio first-audio receiver/mpv: {first_audio[0] / first_audio[1]:.2f}")
    print(f"ratio cpu-per-frame receiver/mpv-decode: {ours_cpu / mpv_cpu:.2f}")
    print(f"ratio rss last/first of 10 opens: {rss[-1] / rss[0]:.3f}")
    print(f"ratio download throughput receiver/curl: {curl_dl / ours_dl:.2f} (goal >= 0.8)")
    print(f"ratio rss peak/before during 200 MB download: {peak / before:.3f}")


if __name__ == "__main__":
    main()
