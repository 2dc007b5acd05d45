"""The embedded web server of the real receiver against one greedy or odd client: a
host holding many slow-header connections, and files in the document root that are
not regular files (a FIFO, a socket, a device)."""
import os
import select
import socket
import stat
import subprocess
import time

import pytest

from tavora_rig import Receiver, scaled, wait_port
import webroot

PORT = 52082
FLOOD = 110
PER_ADDRESS = 16  # the documented default of maxConnectionsPerAddress


def get(path, source="127.0.0.1", port=PORT, timeout=8):
    """(status, body) of one GET from a loopback address of our choosing; status 0
    when no answer came in time."""
    out = subprocess.run(["curl", "-s", "--interface", source, "--max-time", str(timeout),
                          "-w", "\n%{http_code}", "http://127.0.0.1:%d%s" % (port, path)],
                         capture_output=True)
    body, _, code = out.stdout.rpartition(b"\n")
    return int(code or 0), body


def slow_header(source):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", PORT))
    s.sendall(b"GET /small.bin HTTP/1.1\r\nHost: x\r\n")  # never finished
    return s


def answered(sockets):
    """The sockets the server has written to or closed."""
    readable, _, _ = select.select(sockets, [], [], 0)
    return readable


def test_one_host_holding_slow_headers_leaves_the_pool_to_others():
    app, exe = webroot.make_copy({"port": PORT, "maxThreads": 100, "readTimeout": 60000}, {})
    with Receiver(executable=exe) as r:
        r.wait_for_log("HttpListener: Listening on port %d,host " % PORT)
        wait_port(PORT)
        flood = [slow_header("127.0.0.2") for _ in range(FLOOD)]
        try:
            # Each refused connection is answered at once; wait until the server has
            # seen them all (with no cap only the ten beyond the pool are answered).
            deadline = time.time() + scaled(20)
            while len(answered(flood)) < FLOOD - PER_ADDRESS and time.time() < deadline:
                time.sleep(0.1)
            for source in ("127.0.0.3", "127.0.0.1"):
                for _ in range(5):
                    assert get("/small.bin", source) == (200, webroot.SMALL)
            refused = answered(flood)
            assert len(refused) == FLOOD - PER_ADDRESS
            for s in refused:
                reply = s.recv(4096)
                assert reply.startswith(b"HTTP/1.1 503 too many connections\r\n"), reply
            r.wait_for_log("127.0.0.2 holds %d connections; more from it are refused" % PER_ADDRESS)
            assert r.log().count("more from it are refused") == 1  # logged once, not per connection
            # The connections it holds are still served.
            held = [s for s in flood if s not in refused]
            held[0].sendall(b"\r\n")
            reply = b""
            while not reply.endswith(webroot.SMALL):
                chunk = held[0].recv(65536)
                assert chunk, reply
                reply += chunk
            assert reply.startswith(b"HTTP/1.1 200")
        finally:
            for s in flood:
                s.close()
        # Once its connections are gone, the host is served again.
        deadline = time.time() + scaled(10)
        while get("/small.bin", "127.0.0.2")[0] != 200:
            assert time.time() < deadline
            time.sleep(0.1)


def add_fifo(root):
    os.mkfifo(os.path.join(root, "pipe.html"))


def add_socket(root):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(os.path.join(root, "sock.html"))
    return s  # kept bound while the test runs


def add_device(root):
    try:
        os.mknod(os.path.join(root, "null.html"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("no permission to make a device node here")


@pytest.mark.parametrize("name,make", [("pipe.html", add_fifo), ("sock.html", add_socket),
                                       ("null.html", add_device)])
def test_non_regular_file_is_404_and_exit_is_not_blocked(name, make):
    app, exe = webroot.make_copy({"port": PORT}, {})
    keep = make(os.path.join(app, "webserver", "docroot"))
    with Receiver(executable=exe) as r:
        r.wait_for_log("HttpListener: Listening on port %d,host " % PORT)
        wait_port(PORT)
        started = time.monotonic()
        assert get("/" + name) == (404, b"404 not found")
        assert time.monotonic() - started < 5
        assert get("/small.bin") == (200, webroot.SMALL)
        r.wait_for_log("StaticFileController: /%s is not a regular file" % name, timeout=5)
        # A receiver asked to end ends on its own, with no worker left hanging.
        stopped_at = time.monotonic()
        r.proc.terminate()
        r.proc.wait(scaled(20))
        assert time.monotonic() - stopped_at < scaled(8)
        assert r.proc.returncode == 0, r.log()
    if keep is not None:
        keep.close()
