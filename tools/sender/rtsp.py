"""A small RTSP client: what a mirroring sender says to the receiver's AirPlay service."""
import socket
import time


def request(method, url, cseq, body=b"", headers=None):
    lines = ["%s %s RTSP/1.0" % (method, url), "CSeq: %d" % cseq]
    for k, v in (headers or {}).items():
        lines.append("%s: %s" % (k, v))
    if body:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def names(self):
        return [k for k, _ in self.headers]


class Client:
    def __init__(self, port=51040, source="127.0.0.1", host="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((source, 0))
        self.sock.settimeout(5)
        self.sock.connect((host, port))
        self.pending = b""
        self.closed = False

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self, timeout):
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return False
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.pending += chunk
        return True

    def read(self, timeout=5):
        """One reply, or None when nothing complete arrives in time."""
        deadline = time.time() + timeout
        while b"\r\n\r\n" not in self.pending:
            if time.time() > deadline or not self._fill(max(0.01, deadline - time.time())):
                return None
        head, rest = self.pending.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = []
        for line in lines[1:]:
            k, _, v = line.partition(": ")
            headers.append((k, v))
        length = 0
        for k, v in headers:
            if k.lower() == "content-length":
                length = int(v)
        while len(rest) < length:
            if time.time() > deadline or not self._fill(max(0.01, deadline - time.time())):
                return None
            head2, rest = self.pending.split(b"\r\n\r\n", 1)
        self.pending = rest[length:]
        return Reply(lines[0], headers, rest[:length])

    def call(self, method, url, cseq, body=b"", headers=None):
        self.send(request(method, url, cseq, body, headers))
        return self.read()

    def closed_within(self, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline and not self.closed:
            self._fill(max(0.01, deadline - time.time()))
        return self.closed
