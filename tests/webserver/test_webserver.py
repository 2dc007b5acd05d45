"""The embedded web server of the real receiver, asked by real clients (curl, and
Python's http.client or a raw socket where a client would tidy the request)."""
import http.client
import os
import socket
import subprocess
import time

import pytest

from tavora_rig import Receiver, wait_port
import webroot

PORT = 52080
TLS_PORT = 52453  # not the share port, which the receiver holds at the same time


@pytest.fixture(scope="module")
def receiver():
    app, exe = webroot.make_copy(
        {"port": PORT, "maxThreads": 4, "readTimeout": 2000, "maxRequestSize": 16000},
        {"cacheTime": 60000, "maxCachedFileSize": 65536})
    with Receiver(executable=exe) as r:
        r.wait_for_log("HttpListener: Listening on port %d,host " % PORT)
        wait_port(PORT)
        r.app = app
        yield r


def curl(*args):
    out = subprocess.run(["curl", "-s", "-S", "--max-time", "10", "-w", "\n%{http_code}", *args],
                         capture_output=True, check=True)
    body, _, code = out.stdout.rpartition(b"\n")
    return int(code), body


def raw_get(path, port=PORT):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.putrequest("GET", path, skip_host=False, skip_accept_encoding=True)
    conn.endheaders()
    resp = conn.getresponse()
    body = resp.read()
    conn.close()
    return resp.status, body


def read_all(sock, deadline=10):
    sock.settimeout(deadline)
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return data


def test_index_page_with_type_and_cache_control(receiver):
    out = subprocess.run(["curl", "-s", "-i", "--max-time", "10", "http://127.0.0.1:%d/" % PORT],
                         capture_output=True, check=True).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200")
    assert b"Content-Type: text/html; charset=UTF-8" in head
    assert b"Cache-Control: max-age=60" in head
    with open(os.path.join(receiver.app, "webserver", "docroot", "index.html"), "rb") as f:
        assert body == f.read()


def test_small_file_is_cached_and_large_one_never(receiver):
    for _ in range(2):
        assert curl("http://127.0.0.1:%d/small.bin" % PORT) == (200, webroot.SMALL)
        assert curl("http://127.0.0.1:%d/big.bin" % PORT) == (200, webroot.BIG)
    receiver.wait_for_log("StaticFileController: Cache hit for /small.bin")
    log = receiver.log()
    assert log.count("StaticFileController: Cache miss for /small.bin") == 1
    assert log.count("StaticFileController: Cache miss for /big.bin") == 2
    assert "Cache hit for /big.bin" not in log


def test_large_file_bytes_on_one_connection_whole_ranged_and_head(receiver):
    """The large file leaves the way the kernel copies it; what arrives is the file,
    also for byte ranges and after other replies on the same connection."""
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    try:
        asked = [
            ("GET", {}, 200, webroot.BIG),
            ("GET", {"Range": "bytes=1000-1999"}, 206, webroot.BIG[1000:2000]),
            ("GET", {"Range": "bytes=65530-"}, 206, webroot.BIG[65530:]),
            ("HEAD", {}, 200, b""),
            ("GET", {}, 200, webroot.SMALL),
            ("GET", {}, 200, webroot.BIG),
        ]
        for method, headers, status, body in asked:
            conn.request(method, "/small.bin" if body == webroot.SMALL else "/big.bin", headers=headers)
            resp = conn.getresponse()
            assert (resp.status, resp.read()) == (status, body), (method, headers)
        conn.request("GET", "/big.bin", headers={"Range": "bytes=0-9,69990-69999"})
        resp = conn.getresponse()
        parts = resp.read()
        assert resp.status == 206
        assert webroot.BIG[:10] in parts and webroot.BIG[69990:] in parts
    finally:
        conn.close()


def test_parent_path_is_forbidden_even_for_existing_file(receiver):
    assert raw_get("/sub/../small.bin") == (403, b"403 forbidden")
    code, body = curl("--path-as-is", "http://127.0.0.1:%d/sub/../index.html" % PORT)
    assert (code, body) == (403, b"403 forbidden")
    assert "StaticFileController: detected forbidden characters in path /sub/../small.bin" in receiver.log()


@pytest.mark.parametrize("path", [
    "/%2e%2e/secret.txt",
    "/sub/%2E%2E/%2e%2e/secret.txt",
    "/..%2fsecret.txt",
    "/%2e%2e%5csecret.txt",
    "/sub%5c..%5c..%5csecret.txt",
    "/small.bin%00.html",
    "/outside.txt",
    "/updir/secret.txt",
    "/updir/",
    "..",
    "../secret.txt",
])
def test_escapes_never_give_the_file(receiver, path):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    reply = read_all(s)
    s.close()
    status = reply.split(b"\r\n", 1)[0]
    assert status.split(b" ")[1] in (b"400", b"403", b"404"), reply[:200]
    assert webroot.SECRET not in reply
    assert b"[listener]" not in reply


def test_symlink_inside_the_root_is_served(receiver):
    os.symlink(os.path.join(receiver.app, "webserver", "docroot", "sub", "page.txt"),
               os.path.join(receiver.app, "webserver", "docroot", "alias.txt"))
    assert curl("http://127.0.0.1:%d/alias.txt" % PORT) == (200, b"inside\n")


def test_missing_file(receiver):
    assert curl("http://127.0.0.1:%d/nothing-here.html" % PORT) == (404, b"404 not found")


def test_oversized_header_gets_413(receiver):
    code, body = curl("-H", "X-Filler: " + "a" * 20000, "http://127.0.0.1:%d/" % PORT)
    assert (code, body) == (413, b"413 Entity too large")
    # A request just under the limit is still served (the HTTP library allows at most
    # 8 KiB per header line, so the bytes are spread over two).
    assert curl("-H", "X-Filler-1: " + "a" * 7000, "-H", "X-Filler-2: " + "b" * 7000,
                "http://127.0.0.1:%d/small.bin" % PORT)[0] == 200


def hold_all_threads(count):
    """`count` keep-alive connections, each seen served, so each holds a thread.
    Threads of earlier clients may still be winding down: try again until they are."""
    deadline = time.time() + 20
    while True:
        held = []
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
            s.sendall(b"GET /small.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            held.append(s)
        replies = []
        for s in held:
            s.settimeout(5)
            reply = b""
            while not reply.endswith(webroot.SMALL) and b"503" not in reply[:20]:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
            replies.append(reply)
        if all(r.startswith(b"HTTP/1.1 200") for r in replies):
            return held
        for s in held:
            s.close()
        assert time.time() < deadline, replies
        time.sleep(0.2)


def test_one_connection_too_many_gets_503(receiver):
    held = hold_all_threads(4)
    try:
        extra = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        reply = read_all(extra, deadline=5)
        extra.close()
        assert reply.startswith(b"HTTP/1.1 503 too many connections\r\n")
        assert b"Connection: close" in reply
        assert reply.endswith(b"\r\n\r\nToo many connections")
        # The held connections are still served.
        held[0].sendall(b"GET /small.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        assert read_all(held[0]).endswith(webroot.SMALL)
    finally:
        for s in held:
            s.close()
    # Freed threads serve new clients again.
    deadline = time.time() + 10
    while curl("http://127.0.0.1:%d/small.bin" % PORT)[0] != 200:
        assert time.time() < deadline
        time.sleep(0.1)


def test_slow_client_is_cut_after_read_timeout(receiver):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    start = time.monotonic()
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
    s.settimeout(0.3)
    closed_at = None
    while time.monotonic() - start < 10:
        try:
            s.sendall(b"X")  # a byte now and then keeps the connection busy, never complete
            if s.recv(1024) == b"":
                closed_at = time.monotonic() - start
                break
        except socket.timeout:
            continue
        except (BrokenPipeError, ConnectionResetError):
            closed_at = time.monotonic() - start
            break
    s.close()
    assert closed_at is not None, "slow client still connected after 10 s"
    assert 1.5 <= closed_at <= 6, closed_at


def test_tls_listener_and_chinese_index(tmp_path):
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    app, exe = webroot.make_copy(
        {"port": TLS_PORT, "sslKeyFile": key, "sslCertFile": cert}, {"language": "zh"})
    with Receiver(executable=exe) as r:
        r.wait_for_log("HttpListener: Listening on port %d" % TLS_PORT)
        code, body = curl("--cacert", str(cert), "https://127.0.0.1:%d/" % TLS_PORT)
        assert code == 200
        with open(os.path.join(app, "webserver", "docroot", "index_cn.html"), "rb") as f:
            assert body == f.read()
        # The large file, read in blocks under TLS (no kernel copy), whole and in a range.
        assert curl("--cacert", str(cert), "https://127.0.0.1:%d/big.bin" % TLS_PORT) == (200, webroot.BIG)
        assert curl("--cacert", str(cert), "-r", "65000-65999",
                    "https://127.0.0.1:%d/big.bin" % TLS_PORT) == (206, webroot.BIG[65000:66000])
        # Plain HTTP on the TLS port gets no page.
        s = socket.create_connection(("127.0.0.1", TLS_PORT), timeout=10)
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        assert b"<html" not in read_all(s)
        s.close()


def test_port_in_use_is_logged_and_the_rest_runs():
    blocker = socket.socket()
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("0.0.0.0", 52081))
    blocker.listen(1)
    try:
        app, exe = webroot.make_copy({"port": 52081}, {})
        with Receiver(executable=exe) as r:
            r.wait_for_log("HttpListener: Cannot bind on port 52081: Address already in use")
            wait_port(8121)
    finally:
        blocker.close()
