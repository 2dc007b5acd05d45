#!/usr/bin/python3
"""Demo sender: mirrors a moving test picture with a tone into a running receiver over
the real protocols (RTSP session on 51040, H.264 on 51030, AAC-ELD over RTP), the way
a desktop sender does, and keeps the session alive until stopped.

    python3 tools/sender/demo.py [--host 127.0.0.1] [--source 127.0.0.1] [--seconds N]
"""
import argparse
import os
import plistlib
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from audiostream import audio_setup, frames, send_paced  # noqa: E402
from mirrorstream import CODEC_CONFIG, ENCODER_ARGS, VIDEO, AccessUnitSplitter, mirror_setup, packet  # noqa: E402
from rtsp import Client  # noqa: E402


def port(name, default):
    return int(os.environ.get(name, default))


def connect(host, port_, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.connect((host, port_))
    return s


def stream_video(host, source, size, stop):
    """A live test pattern (moving) encoded in real time and sent as it is made."""
    encoder = subprocess.Popen(
        ["ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=%s:rate=30" % size,
         "-g", "60"] + ENCODER_ARGS + ["-"], stdout=subprocess.PIPE)
    data = connect(host, port("TAVORA_PORT_MIRROR_DATA", 51030), source)
    splitter = AccessUnitSplitter()
    sent_config = False
    try:
        while not stop.is_set():
            chunk = encoder.stdout.read1(65536)
            if not chunk:
                break
            for unit in splitter.feed(chunk):
                if not sent_config and splitter.config:
                    data.sendall(packet(CODEC_CONFIG, splitter.config))
                    sent_config = True
                if sent_config:
                    data.sendall(packet(VIDEO, unit))
    except OSError as e:
        print("demo: video stream ended: %s" % e, file=sys.stderr)
    finally:
        encoder.kill()
        encoder.wait()
        data.close()


def stream_audio(data_port, host, stop):
    units = frames()
    seq = 100
    while not stop.is_set():
        send_paced(data_port, units, first_seq=seq, host=host, stop=stop)
        seq += len(units)


def check_password(host, source, password):
    """The control protocol's CHECKPASSWORD from the sending address: with a password set,
    the receiver shows only a mirror whose address passed it."""
    with connect(host, port("TAVORA_PORT_CONTROL", 8121), source) as s:
        s.settimeout(10)
        s.sendall(b"CHECKPASSWORD " + password.encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = s.recv(256)
            if not chunk:
                break
            answer += chunk
    if not answer.startswith(b"check success"):
        sys.exit("demo: the receiver refused the password")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1", help="the receiver's address")
    parser.add_argument("--source", default="127.0.0.1", help="local address to send from")
    parser.add_argument("--size", default="1280x720", help="picture size")
    parser.add_argument("--seconds", type=float, default=0, help="stop after this long (0: until Ctrl-C)")
    parser.add_argument("--password", default="", help="the receiver's password, checked first as a sender app does")
    args = parser.parse_args()
    if args.password:
        check_password(args.host, args.source, args.password)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    rtsp = Client(port=port("TAVORA_PORT_AIRPLAY", 51040), source=args.source, host=args.host)
    reply = rtsp.call("SETUP", "rtsp://%s/demo" % args.host, 1,
                      mirror_setup("windowStream", args.source, name=b"Demo sender"))
    if reply is None or "200" not in reply.status:
        sys.exit("demo: the receiver refused the mirror session")
    reply = rtsp.call("SETUP", "rtsp://%s/demo" % args.host, 2, audio_setup())
    data_port = plistlib.loads(reply.body)["streams"][0]["dataPort"]
    workers = [threading.Thread(target=stream_video, args=(args.host, args.source, args.size, stop)),
               threading.Thread(target=stream_audio, args=(data_port, args.host, stop))]
    for w in workers:
        w.start()
    print("demo: mirroring a test picture with a tone to %s (Ctrl-C stops)" % args.host, flush=True)
    started, cseq = time.monotonic(), 3
    try:
        while not stop.is_set():
            if args.seconds and time.monotonic() - started >= args.seconds:
                break
            time.sleep(2)  # keep-alive well inside the receiver's 10 s
            rtsp.call("OPTIONS", "*", cseq)
            cseq += 1
    except KeyboardInterrupt:
        pass
    stop.set()
    for w in workers:
        w.join()
    rtsp.call("TEARDOWN", "rtsp://%s/demo" % args.host, cseq,
              plistlib.dumps({"streams": [{"type": 110}]}, fmt=plistlib.FMT_BINARY))
    rtsp.close()


if __name__ == "__main__":
    main()
