"""What a sender may make the receiver fetch, through the real receiver on Xvfb: only
http(s) from a host, never a local file, a data: URL or a FIFO; with "auth" only paths on
the sender's own file service, whatever the port word or the path holds; without it a
whole URL, but not to this machine unless it is the sender's own address; redirects only
within the sender's host, for the downloader, the size query, the image page and the
players; mpv never reads a relative local path; the receiver works in a folder of its
own. Python HTTP servers stand in for the senders' file services (they log every
request), one more on 127.0.0.200 for a service only this machine can reach."""
import http.server
import os
import shutil
import socketserver
import stat
import tempfile
import threading
import time

import pytest
from PIL import Image

from mediafiles import clip
from mediarig import Sender, wait_for
from nginx_rig import Nginx
from tavora_rig import Receiver, wait_port

CONTROL = 8121
SECRET_HOST = "127.0.0.200"
SECRET = b"only for this machine\n"


class Service:
    """A sender's file service on one loopback address: files from `root`, every request
    logged; /away/NAME redirects to `away` + NAME (another host), /home/NAME to
    `home` + NAME (the same host)."""

    def __init__(self, host, root, away=None, home=None):
        self.host, self.root, self.away, self.home = host, root, away, home
        self.log = []
        self.lock = threading.Lock()
        service = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=service.root, **kwargs)

            def log_message(self, *args):
                pass

            def route(self):
                with service.lock:
                    service.log.append((self.command, self.path))
                for prefix, target in (("/away/", service.away), ("/home/", service.home)):
                    if target and self.path.startswith(prefix):
                        self.send_response(302)
                        self.send_header("Location", target + self.path[len(prefix):])
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return True
                return False

            def do_GET(self):
                if not self.route():
                    super().do_GET()

            def do_HEAD(self):
                if not self.route():
                    super().do_HEAD()

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server((host, 0), Handler)
        self.port = self.server.server_address[1]
        self.url = "http://%s:%d/" % (host, self.port)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def requests(self, since=0):
        with self.lock:
            return list(self.log[since:])

    def mark(self):
        with self.lock:
            return len(self.log)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture(scope="module")
def world():
    root = tempfile.mkdtemp(prefix="tavora-fetch-")
    os.chmod(root, 0o755)
    clip(os.path.join(root, "clip.mp4"), 6)
    for name in ("a", "b", "c"):
        Image.new("RGB", (64, 48), (10, 200, 10)).save(os.path.join(root, name + ".png"))
    with open(os.path.join(root, "file.bin"), "wb") as f:
        f.write(os.urandom(300_000))
    secret_root = tempfile.mkdtemp(prefix="tavora-secret-")
    for name in ("secret.txt", "secret-size.txt", "clip.mp4", "a.png", "n.png", "doc.pdf"):
        with open(os.path.join(secret_root, name), "wb") as f:
            f.write(SECRET)
    secret = Service(SECRET_HOST, secret_root)

    home = tempfile.mkdtemp(prefix="tavora-home-")
    bin_dir = os.path.join(home, "bin")
    os.makedirs(bin_dir)
    record = os.path.join(home, "opened.txt")
    for program in ("xdg-open", "libreoffice"):
        with open(os.path.join(bin_dir, program), "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + record + "\n")
        os.chmod(os.path.join(bin_dir, program), 0o755)
    # What a user keeps at home: a private key, a document, a video; and a folder named
    # "http:" so that "http:/../Videos/x" is a real relative path from the home.
    os.makedirs(os.path.join(home, ".ssh"), mode=0o700)
    key = os.path.join(home, ".ssh", "id_ed25519")
    with open(key, "wb") as f:
        f.write(b"-----BEGIN OPENSSH PRIVATE KEY-----\nnot really\n")
    os.chmod(key, 0o600)
    os.makedirs(os.path.join(home, "Documents"))
    with open(os.path.join(home, "Documents", "private.pdf"), "wb") as f:
        f.write(b"%PDF-1.4\n% private\n")
    os.makedirs(os.path.join(home, "Videos"))
    shutil.copy(os.path.join(root, "clip.mp4"), os.path.join(home, "Videos", "private.mp4"))
    os.makedirs(os.path.join(home, "http:"))
    fifo = os.path.join(home, "fifo")
    os.mkfifo(fifo)

    with Nginx(root) as media, Receiver(home=home, env={"PATH": bin_dir + ":" + os.environ["PATH"]},
                                        cwd=home) as receiver:
        wait_port(CONTROL)

        class World:
            pass

        w = World()
        w.receiver, w.home, w.root, w.secret, w.media = receiver, home, root, secret, media
        w.record, w.key, w.fifo = record, key, fifo
        w.saved = os.path.join(home, "Documents", "TavoraServer")
        w.services = []

        def service(host):
            s = Service(host, root, away=secret.url, home="http://%s:%d/" % (host, media.port))
            w.services.append(s)
            return s

        w.service = service
        yield w
        for s in w.services:
            s.close()
    secret.close()
    shutil.rmtree(root, ignore_errors=True)
    shutil.rmtree(secret_root, ignore_errors=True)


def saved_names(w):
    return set(os.listdir(w.saved)) if os.path.isdir(w.saved) else set()


def opened(w):
    return open(w.record).read() if os.path.exists(w.record) else ""


def copy_status(sender):
    return sender.call("CopyControl").split(b"\r\n")


def barrier(w, address):
    """A well-behaved transfer from another sender, complete: whatever the receiver
    did with the commands before it (GUI thread, downloader) is done by then."""
    s = Sender(address, w.media.port)
    name = "barrier-%d.bin" % time.monotonic_ns()
    shutil.copy(os.path.join(w.root, "file.bin"), os.path.join(w.root, name))
    s.call("Savefile x /%s application/octet-stream" % name)
    wait_for(lambda: copy_status(s)[1:4] == [name.encode(), b"100", b"T"], timeout=30, what="the barrier transfer")
    s.close()
    return name


class Refusal:
    """Counts the receiver's lines with `text` from now on (make it before the command)."""

    def __init__(self, w, text):
        self.w, self.text = w, text
        self.before = w.receiver.log().count(text)

    def wait(self, other, what):
        """Until the receiver logged the refusal, or `other()` holds (it did not refuse)."""
        wait_for(lambda: self.w.receiver.log().count(self.text) > self.before or other(), timeout=30, what=what)


LOCAL = [
    ("Savefile x file://{key} application/octet-stream", "Savefile"),
    ("Savefile x data:application/octet-stream;base64,c2VjcmV0 application/octet-stream", "Savefile"),
    ("Openfile x file://{home}/Documents/private.pdf application/pdf", "Openfile"),
    ("Openfile x data:application/pdf;base64,JVBERi0xLjQK application/pdf", "Openfile"),
]


@pytest.mark.parametrize("command,keyword", LOCAL, ids=["save-file", "save-data", "open-file", "open-data"])
def test_local_files_and_data_urls_are_neither_copied_nor_shown(world, command, keyword):
    w = world
    s = Sender("127.0.0.31")  # no "auth": the path is a whole URL
    before, shown = saved_names(w), opened(w)
    refusal = Refusal(w, "%s from 127.0.0.31 refused" % keyword)
    s.call(command.format(key=w.key, home=w.home))
    refusal.wait(lambda: saved_names(w) - before or opened(w) != shown, "the refusal or a copy")
    name = barrier(w, "127.0.0.32")
    assert saved_names(w) - before == {name}
    assert opened(w) == shown
    s.close()


@pytest.mark.parametrize("command", ["Savefile x file://{fifo} application/octet-stream",
                                     "Openfile x file://{fifo} application/pdf"], ids=["save", "open"])
def test_a_fifo_does_not_freeze_the_receiver(world, command):
    w = world
    s = Sender("127.0.0.33")
    try:
        s.call(command.format(fifo=w.fifo))
        # Page switches wait for the GUI thread: answered means it is not stuck.
        for _ in range(2):
            assert s.call("ScreenCap start", timeout=15) == b""
            assert s.call("ScreenCap finish", timeout=15) == b""
    finally:
        # A receiver stuck on the FIFO (as before) is let go for the tests after this.
        try:
            os.close(os.open(w.fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        s.close()


def secret_untouched(w, mark):
    assert w.secret.requests(mark) == []
    assert not {n for n in saved_names(w) if n.startswith("secret") or n in ("admin",)}


def tricks():
    # (address, auth port word or None, command); {port}: the sender's service,
    # {secret}: the service only this machine can reach.
    return [
        ("127.0.0.41", "{port}@127.0.0.200:{secret}", "Savefile x /secret.txt application/octet-stream"),
        ("127.0.0.42", "{port}", "Savefile x @127.0.0.200:{secret}/secret.txt application/octet-stream"),
        ("127.0.0.43", "{port}", "Openfile x @127.0.0.200:{secret}/doc.pdf application/pdf"),
        ("127.0.0.44", "{port}", "Openfile x @127.0.0.200:{secret}/clip.mp4 video/mp4"),
        ("127.0.0.45", None, "Savefile x http://127.0.0.200:{secret}/secret.txt application/octet-stream"),
        ("127.0.0.46", None, "Savefile x http://2130706632:{secret}/secret.txt application/octet-stream"),
        ("127.0.0.47", None, "Openfile x http://127.0.0.200:{secret}/clip.mp4 video/mp4"),
        ("127.0.0.48", None, "Openfile x http://127.0.0.200:{secret}/a.png image/png"),
        ("127.0.0.49", "{port}", "Openfile x /a.png image/png @127.0.0.200:{secret}/a.png"),
    ]


@pytest.mark.parametrize("address,port_word,command", tricks(),
                         ids=["auth-port-word", "at-path-save", "at-path-open", "at-path-video", "whole-url-save",
                              "whole-url-numeric", "whole-url-video", "whole-url-image", "at-path-neighbour"])
def test_no_port_word_path_or_whole_url_reaches_a_service_of_this_machine(world, address, port_word, command):
    w = world
    own = w.service(address)
    mark = w.secret.mark()
    s = Sender(address)
    if port_word is not None:
        s.call("auth files %s x" % port_word.format(port=own.port, secret=w.secret.port))
    refusal = Refusal(w, "from %s refused" % address)
    s.call(command.format(secret=w.secret.port))
    refusal.wait(lambda: w.secret.requests(mark), "the refusal or a request to the secret service")
    barrier(w, "127.0.0.32")
    secret_untouched(w, mark)
    s.close()


def test_a_bad_port_word_leaves_the_sender_without_file_service(world):
    w = world
    s = Sender("127.0.0.50")
    for word in ("0", "65536", "80x", "-1", "80@127.0.0.200:1"):
        before = w.receiver.log().count("port word %s refused" % word)
        s.call("auth files %s x" % word)
        wait_for(lambda: w.receiver.log().count("port word %s refused" % word) > before, what="the refusal")
    s.close()


REDIRECTS = [
    ("Savefile x /away/secret.txt application/octet-stream", None),
    ("Savefile x /away/secret-size.txt application/octet-stream", "secret-size.txt"),  # the size query first
    ("Openfile x /away/doc.pdf application/pdf", None),
    ("Openfile x /away/clip.mp4 video/mp4", None),
    ("Openfile x /away/a.png image/png", None),
    ("Openfile x /b.png image/png /away/n.png /c.png", None),
]


@pytest.mark.parametrize("command,present", REDIRECTS,
                         ids=["download", "size-query", "document", "video", "image", "neighbour"])
def test_redirects_to_another_host_are_refused(world, command, present):
    w = world
    address = "127.0.0.%d" % (60 + REDIRECTS.index((command, present)))
    own = w.service(address)
    if present:
        os.makedirs(w.saved, exist_ok=True)
        with open(os.path.join(w.saved, present), "wb") as f:
            f.write(b"0123456789")
    mark = w.secret.mark()
    s = Sender(address, own.port)
    refusal = Refusal(w, "refused: another host")
    s.call(command)
    refusal.wait(lambda: w.secret.requests(mark), "the refusal or a request to the secret service")
    barrier(w, "127.0.0.32")
    assert w.secret.requests(mark) == []
    if present:
        assert open(os.path.join(w.saved, present), "rb").read() == b"0123456789"
        os.remove(os.path.join(w.saved, present))
    assert not {n for n in saved_names(w) if n.startswith("secret")}
    s.close()


def test_redirects_within_the_senders_host_and_its_own_whole_urls_still_work(world):
    w = world
    own = w.service("127.0.0.70")
    mark = w.secret.mark()
    s = Sender("127.0.0.70", own.port)
    # The download follows a redirect to another port of the same host.
    s.call("Savefile x /home/file.bin application/octet-stream")
    wait_for(lambda: copy_status(s)[1:4] == [b"file.bin", b"100", b"T"], timeout=30, what="the transfer")
    with open(os.path.join(w.saved, "file.bin"), "rb") as f, open(os.path.join(w.root, "file.bin"), "rb") as g:
        assert f.read() == g.read()
    # The video through a redirect plays.
    s.call("Openfile x /home/clip.mp4 video/mp4")
    duration = wait_for(lambda: int(s.call("MediaControl getDuration")), timeout=30, what="a duration")
    assert abs(duration - 6000) <= 100
    wait_for(lambda: int(s.call("MediaControl getCurrentPos")) > 300, what="playback to advance")
    s.call("MediaControl finish")
    # A picture set: all three fetched.
    s.call("Openfile x /b.png image/png /a.png /c.png")
    wait_for(lambda: {p for m, p in own.requests()} >= {"/b.png", "/a.png", "/c.png"}, what="the set's pictures")
    s.call("ImageControl finish")
    s.close()

    # Without "auth", a whole URL to the sender's own address.
    t = Sender("127.0.0.71")
    mine = w.service("127.0.0.71")
    t.call("Openfile x %sclip.mp4 video/mp4" % mine.url)
    duration = wait_for(lambda: int(t.call("MediaControl getDuration")), timeout=30, what="a duration")
    assert abs(duration - 6000) <= 100
    t.call("MediaControl finish")
    os.remove(os.path.join(w.saved, "file.bin"))
    t.call("Savefile x %sfile.bin application/octet-stream" % mine.url)
    wait_for(lambda: copy_status(t)[1:4] == [b"file.bin", b"100", b"T"], timeout=30, what="the transfer")
    assert ("GET", "/file.bin") in mine.requests()
    assert w.secret.requests(mark) == []
    t.close()


def test_http_without_host_is_never_played_as_a_local_file(world):
    w = world
    s = Sender("127.0.0.72")
    refusal = Refusal(w, "from 127.0.0.72 refused")
    s.call("Openfile x http:/../Videos/private.mp4 video/mp4")
    refusal.wait(lambda: int(s.call("MediaControl getDuration")) > 0, "the refusal or the local video playing")
    barrier(w, "127.0.0.32")
    assert int(s.call("MediaControl getDuration")) == 0
    s.call("MediaControl finish")
    s.close()


def test_the_receiver_works_in_an_empty_private_folder(world):
    w = world
    cwd = os.readlink("/proc/%d/cwd" % w.receiver.proc.pid)
    assert os.path.realpath(cwd) != os.path.realpath(w.home)
    assert os.listdir(cwd) == []
    info = os.stat(cwd)
    assert stat.S_IMODE(info.st_mode) == 0o700 and info.st_uid == os.geteuid()
