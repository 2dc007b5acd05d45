#!/usr/bin/python3
"""A sender's file service for the image page tests: serves a directory, logs every
request path on stdout ("GET /a.png"), and offers /moved (302 to /a.png), /loop (302
to itself), /tofile (302 to the served a.png as a file: URL), /big (96 MiB without a
length) and /drip (a byte every 200 ms for 30 s); the last two print "DONE <path>"
when all was sent and "CUT <path>" when the client hung up. Prints "PORT <n>" once
listening on 127.0.0.1."""
import http.server
import sys
import threading
import time

_say_lock = threading.Lock()


def say(line):
    # One write per line under a lock: print() writes the text and its newline
    # separately, so lines of handler threads running at once could interleave.
    with _say_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        say("GET " + self.path)
        if self.path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/a.png")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/tofile":
            self.send_response(302)
            self.send_header("Location", "file://" + sys.argv[1] + "/a.png")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path in ("/big", "/drip"):
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.end_headers()
            big = self.path == "/big"
            block = b"\0" * (1 << 20) if big else b"\0"
            try:
                for _ in range(96 if big else 150):
                    self.wfile.write(block)
                    self.wfile.flush()
                    if not big:
                        time.sleep(0.2)
                say("DONE " + self.path)
            except OSError:
                say("CUT " + self.path)
            return
        if self.path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def end_headers(self):
        # Every download must reach the server so that the tests can count them.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                         lambda *a: Handler(*a, directory=sys.argv[1]))
say("PORT %d" % server.server_address[1])
server.serve_forever()
