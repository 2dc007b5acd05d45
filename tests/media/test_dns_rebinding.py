"""A sender names its video by a host name whose answers change (TTL 0: first the
sender's own address, then this machine's loopback). The receiver, resolving through
a DNS server of this test (its own /etc/resolv.conf in a private mount namespace), must
fetch and play from the address it checked (video player, image page and file
receiver alike): the loopback-only service, which serves the same files at the same
port and paths, must never be asked, and the sender's service must
be asked with the name in its Host header."""
import ctypes
import http.server
import os
import socket
import socketserver
import struct
import tempfile
import threading

import pytest
from PIL import Image

from mediafiles import clip
from mediarig import Sender, wait_for
from tavora_rig import Receiver, wait_port

CONTROL = 8121
SENDER = "127.0.0.2"
DNS = "127.0.0.53"
NAME = "video.rebind.test"


class Dns:
    """Answers A queries for NAME: the first with the sender's address, every later one
    with 127.0.0.1, all with TTL 0; other queries get no answer records."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((DNS, 53))
        self.answers = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(512)
            except OSError:
                return
            if len(query) < 17:
                continue
            end = query.index(b"\x00", 12) + 5  # the question's name, type and class
            name = []
            i = 12
            while query[i]:
                name.append(query[i + 1:i + 1 + query[i]].decode().lower())
                i += 1 + query[i]
            qtype = struct.unpack_from(">H", query, i + 1)[0]
            answers = b""
            if ".".join(name) == NAME and qtype == 1:
                address = SENDER if not self.answers else "127.0.0.1"
                self.answers.append(address)
                answers = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 0, 4) + socket.inet_aton(address)
            header = query[:2] + b"\x81\x80" + struct.pack(">HHHH", 1, 1 if answers else 0, 0, 0)
            self.sock.sendto(header + query[12:end] + answers, peer)

    def close(self):
        self.sock.close()


class Service:
    """A file service on host:port serving `root`; every request logged with its Host."""

    def __init__(self, host, port, root):
        self.log = []
        service = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=root, **kwargs)

            def log_message(self, *args):
                pass

            def do_GET(self):
                service.log.append((self.command, self.path, self.headers.get("Host")))
                super().do_GET()

            def do_HEAD(self):
                service.log.append((self.command, self.path, self.headers.get("Host")))
                super().do_HEAD()

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server((host, port), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def own_resolver(conf):
    """For the receiver's process: a mount namespace of its own with `conf` over
    /etc/resolv.conf."""
    libc = ctypes.CDLL(None, use_errno=True)
    CLONE_NEWNS, MS_REC, MS_PRIVATE, MS_BIND = 0x20000, 0x4000, 1 << 18, 0x1000

    def run():
        if libc.unshare(CLONE_NEWNS) != 0:
            raise OSError(ctypes.get_errno(), "unshare")
        if libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            raise OSError(ctypes.get_errno(), "mount private")
        if libc.mount(conf.encode(), b"/etc/resolv.conf", None, MS_BIND, None) != 0:
            raise OSError(ctypes.get_errno(), "bind resolv.conf")

    return run


def gets(service):
    return [entry for entry in service.log if entry[0] == "GET"]


# The video player (size query, then mpv), the image page and the file receiver.
COMMANDS = {"video": "Openfile x {url}v.mp4 video/mp4", "picture": "Openfile x {url}p.png image/png",
            "save": "Savefile x {url}p.png x"}


@pytest.fixture(scope="module")
def dns():
    server = Dns()
    yield server
    server.close()


@pytest.mark.parametrize("what", sorted(COMMANDS))
def test_a_name_that_changes_its_answer_is_fetched_from_the_checked_address(dns, what):
    dns.answers = []  # the next lookup of the name is its first
    work = tempfile.mkdtemp(prefix="tavora-rebind-")
    sender_root, local_root = os.path.join(work, "sender"), os.path.join(work, "local")
    for root in (sender_root, local_root):
        os.makedirs(root)
        clip(os.path.join(root, "v.mp4"), 2)
        Image.new("RGB", (64, 48), (200, 30, 30)).save(os.path.join(root, "p.png"))
    conf = os.path.join(work, "resolv.conf")
    with open(conf, "w") as f:
        f.write("nameserver %s\noptions attempts:2 timeout:2\n" % DNS)
    sender_service = Service(SENDER, 0, sender_root)
    local_service = Service("127.0.0.1", sender_service.port, local_root)  # this machine only
    port = sender_service.port
    receiver = Receiver(preexec=own_resolver(conf)).start()
    try:
        wait_port(CONTROL)
        sender = Sender(SENDER)
        sender.call(COMMANDS[what].format(url="http://%s:%d/" % (NAME, port)))
        # The fetches, wherever they go: for the video the size query and mpv's own.
        wanted = 2 if what == "video" else 1
        wait_for(lambda: len(gets(sender_service)) + len(gets(local_service)) >= wanted, timeout=30,
                 what="the fetches")
        assert dns.answers and dns.answers[0] == SENDER, dns.answers
        assert local_service.log == [], "the loopback-only service was asked: %s (DNS answered %s)" % (
            local_service.log, dns.answers)
        hosts = {h for _, _, h in sender_service.log}
        assert hosts == {"%s:%d" % (NAME, port)}, sender_service.log
        assert any(c == "GET" for c, _, _ in sender_service.log), sender_service.log
        sender.close()
    finally:
        receiver.stop()
        sender_service.close()
        local_service.close()
