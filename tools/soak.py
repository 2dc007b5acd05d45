#!/usr/bin/python3
"""Soak run of one receiver (run by scripts/soak.sh inside a private network namespace
with a virtual display and sound server): for --minutes, 4 mirroring senders (video and
audio), 100 control connections sending commands, 2 senders pushing pictures and one
sender having files saved. Every 10 s it samples the receiver's resident memory,
threads, open descriptors and the GUI thread's longest queued-call wait; it fails when
one of them keeps growing or the GUI waits longer than 200 ms."""
import argparse
import functools
import http.server
import io
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "rig"))
from tavora_rig import Receiver, connect, wait_port  # noqa: E402

CONTROL, PRESENCE = 8121, 48689
GUI_LIMIT_MS = 200
SAVER = "127.0.0.8"  # the sender having files saved, and its file server


def mirror_sender(source, seconds):
    return subprocess.Popen([sys.executable, os.path.join(HERE, "sender", "demo.py"), "--source", source,
                             "--size", "640x360", "--seconds", str(seconds)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def control_client(source, stop, errors):
    commands = [b"HeartBeat", b"IsHavePassWord", b"getServerName", b"getServerNetwork", b"getFeatures"]
    while not stop.is_set():
        try:
            s = connect(CONTROL, source=source, timeout=5)
            s.sendall(b"sayHello soak")
            n = 0
            while not stop.is_set():
                s.sendall(commands[n % len(commands)])
                n += 1
                s.settimeout(0.01)
                try:
                    s.recv(65536)
                except socket.timeout:
                    pass
                stop.wait(1.0)
            s.close()
        except OSError as e:
            errors.append("control %s: %s" % (source, e))
            stop.wait(1.0)


def jpeg_chunks(colour):
    from PIL import Image
    out = io.BytesIO()
    Image.new("RGB", (1280, 720), colour).save(out, "JPEG", quality=85)
    picture = out.getvalue()
    last = (len(picture) - 1) // 1400
    for index in range(last + 1):
        payload = picture[index * 1400:(index + 1) * 1400]
        header = struct.pack(">IIQIIIQII", 1, 1, 0, len(picture), index, last, 0, len(payload), 0)
        yield (header + payload).ljust(1450, b"\0")


def picture_pusher(source, colour, stop):
    c = connect(CONTROL, source=source)
    c.sendall(b"sayHello pusher")
    time.sleep(0.2)
    c.sendall(b"ScreenCap start")
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((source, 0))
    chunks = list(jpeg_chunks(colour))
    while not stop.is_set():
        for d in chunks:
            udp.sendto(d, ("127.0.0.1", PRESENCE))
        stop.wait(0.5)
    c.sendall(b"ScreenCap finish")
    c.close()


def file_saver(source, port, save_dir, stop):
    c = connect(CONTROL, source=source)
    c.sendall(b"sayHello saver")
    time.sleep(0.2)
    c.sendall(("auth files %d x" % port).encode())
    n = 0
    while not stop.is_set():
        time.sleep(0.2)
        c.sendall(("Savefile x /file%d.bin application/octet-stream" % (n % 4)).encode())
        n += 1
        stop.wait(5)
        c.sendall(b"CopyControl")
        stop.wait(1)
        for f in os.listdir(save_dir):  # saved files go so the next round downloads again
            if f.startswith("file"):
                os.unlink(os.path.join(save_dir, f))
    c.close()


def sample(pid):
    with open("/proc/%d/status" % pid) as f:
        status = f.read()
    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
    threads = int(re.search(r"Threads:\s+(\d+)", status).group(1))
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return rss, threads, fds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=10)
    args = parser.parse_args()
    seconds = args.minutes * 60

    home = tempfile.mkdtemp(prefix="tavora-soak-")
    save_dir = os.path.join(home, "saved")
    files_dir = os.path.join(home, "files")
    os.makedirs(save_dir)
    os.makedirs(files_dir)
    for i in range(4):
        with open(os.path.join(files_dir, "file%d.bin" % i), "wb") as f:
            f.write(os.urandom(8 << 20))
    os.makedirs(os.path.join(home, ".config", "TavoraServer"))
    with open(os.path.join(home, ".config", "TavoraServer", "TavoraServer.ini"), "w") as f:
        f.write("[General]\nmulti_screen=true\nsave_directory=%s\n" % save_dir)
    class QuietHandler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(QuietHandler, directory=files_dir)
    # The receiver downloads from the address the sender spoke from.
    files = http.server.ThreadingHTTPServer((SAVER, 0), handler)
    threading.Thread(target=files.serve_forever, daemon=True).start()

    receiver = Receiver(home=home, env={"TAVORA_GUI_PROBE": "1"}).start()
    for port in (CONTROL, 51040, 51030):
        wait_port(port)
    stop = threading.Event()
    errors = []
    senders = [mirror_sender("127.0.0.%d" % (2 + i), seconds) for i in range(4)]
    workers = [threading.Thread(target=control_client, args=("127.0.1.%d" % (1 + i), stop, errors))
               for i in range(100)]
    workers += [threading.Thread(target=picture_pusher, args=("127.0.0.%d" % (6 + i), c, stop))
                for i, c in enumerate([(200, 30, 30), (30, 200, 30)])]
    workers.append(threading.Thread(target=file_saver, args=(SAVER, files.server_address[1], save_dir, stop)))
    for w in workers:
        w.daemon = True
        w.start()

    samples, gui = [], []
    start = time.monotonic()
    failed = []
    print("%6s %10s %8s %6s %12s" % ("t/s", "rss/KiB", "threads", "fds", "gui wait/ms"), flush=True)
    while time.monotonic() - start < seconds:
        time.sleep(10)
        if not receiver.alive():
            failed.append("the receiver ended")
            break
        rss, threads, fds = sample(receiver.proc.pid)
        waits = [int(m) for m in re.findall(r"gui probe: max wait (\d+) ms", receiver.log())]
        wait = waits[-1] if waits else -1
        samples.append((rss, threads, fds))
        gui.append(wait)
        print("%6d %10d %8d %6d %12d" % (time.monotonic() - start, rss, threads, fds, wait), flush=True)
        if wait > GUI_LIMIT_MS:
            failed.append("GUI thread waited %d ms" % wait)
    stop.set()
    for s in senders:
        s.terminate()
    receiver.stop()
    files.shutdown()
    log = receiver.log()
    finished, failed_downloads = log.count("download finish "), len(re.findall(r"download of \S+ failed", log))
    print("downloads: %d finished, %d failed; mirror streams timed out: %d" % (
        finished, failed_downloads, log.count("mirror timeout")))
    if not finished:
        failed.append("no file was downloaded")

    # Growth without bound: after warm-up (the first third), the last samples must stay
    # near the highest value of the middle third.
    if len(samples) >= 6:
        third = len(samples) // 3
        for i, (name, slack) in enumerate([("resident memory", 1.10), ("threads", 1.05), ("descriptors", 1.10)]):
            middle = max(s[i] for s in samples[third:2 * third])
            end = max(s[i] for s in samples[-3:])
            if end > middle * slack + 4:
                failed.append("%s grew from %d to %d" % (name, middle, end))
            print("%s: start %d, after warm-up %d, end %d" % (name, samples[0][i], middle, samples[-1][i]))
    print("gui wait: max %d ms" % max(gui or [0]))
    if errors:
        print("client errors: %d (first: %s)" % (len(errors), errors[0]))
    shutil.rmtree(home, ignore_errors=True)
    if failed:
        print("soak FAILED: " + "; ".join(failed))
        return 1
    print("soak passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
