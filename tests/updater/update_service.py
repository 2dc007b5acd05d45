"""A stand-in for the maker's update service, for the updater tests.

python3 update_service.py STATE_DIR  -> prints the port it listens on (127.0.0.1).

- POST /app/help/upload/WindowsTavoraUpdate.php: the body and content type are
  appended to STATE_DIR/requests.log; the answer is STATE_DIR/answer.json.
- HEAD/GET /ranged/NAME and /plain/NAME: STATE_DIR/files/NAME; "ranged" announces
  "Accept-Ranges: BYTES" and honours "Range: bytes=N-", "plain" does neither. Every GET
  appends "NAME RANGE" to STATE_DIR/gets.log. STATE_DIR/cut/NAME holding K makes the
  next GET of NAME, and repeats of it with the same range, stop after K body bytes
  (the first GET of another range removes the file).
"""
import http.server
import json
import os
import re
import sys

STATE = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(os.path.join(STATE, "requests.log"), "a") as f:
            f.write(json.dumps({"path": self.path, "type": self.headers.get("Content-Type"),
                                "body": body.decode()}) + "\n")
        try:
            with open(os.path.join(STATE, "answer.json"), "rb") as f:
                answer = f.read()
        except OSError:
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def _file(self):
        m = re.fullmatch(r"/(ranged|plain)/([A-Za-z0-9._-]+)", self.path)
        if not m:
            return None, None, None
        path = os.path.join(STATE, "files", m.group(2))
        if not os.path.exists(path):
            return None, None, None
        with open(path, "rb") as f:
            return m.group(1) == "ranged", m.group(2), f.read()

    def do_HEAD(self):
        ranged, name, data = self._file()
        if data is None:
            self.send_error(404)
            return
        self.send_response(200)
        if ranged:
            self.send_header("Accept-Ranges", "BYTES")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()

    def do_GET(self):
        ranged, name, data = self._file()
        if data is None:
            self.send_error(404)
            return
        asked = self.headers.get("Range")
        with open(os.path.join(STATE, "gets.log"), "a") as f:
            f.write("%s %s\n" % (name, asked or "-"))
        start = 0
        m = re.fullmatch(r"bytes=(\d+)-", asked or "")
        if ranged and m and int(m.group(1)) < len(data):
            start = int(m.group(1))
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        else:
            self.send_response(200)
        body = data[start:]
        # A cut holds for the next GET and for the client's own repeats of it (an HTTP
        # client may send an interrupted request once more by itself); a GET of another
        # range ends it.
        cut = os.path.join(STATE, "cut", name)
        keep, stated = None, True
        if os.path.exists(cut):
            with open(cut) as f:
                words = f.read().split()
            first = words[-1] if words[-1].startswith("range=") else None
            if first is None or first == "range=%s" % (asked or "-"):
                keep, stated = int(words[0]), "nolength" not in words
                if first is None:
                    with open(cut, "a") as f:
                        f.write(" range=%s" % (asked or "-"))
            else:
                os.remove(cut)
        if stated:
            self.send_header("Content-Length", str(len(body)))
        else:  # the body ends where the connection does
            self.send_header("Connection", "close")
        if ranged:
            self.send_header("Accept-Ranges", "BYTES")
        self.end_headers()
        if keep is not None:
            self.wfile.write(body[:keep])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
