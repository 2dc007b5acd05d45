"""A real nginx serving a directory, standing in for a sender's file service (HEAD,
Content-Length, byte ranges). Started inside the test's private network namespace on
a free port of all loopback addresses; /slow/ is rate-limited for transfers that
must last a while."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

CONFIG = """
{user}
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log {work}/access.log;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    types {{ video/mp4 mp4; audio/mpeg mp3; text/html html; application/octet-stream bin; }}
    default_type application/octet-stream;
    sendfile on;
    server {{
        listen {port};
        root {root};
        location /slow/ {{ limit_rate {slow_rate}; }}
    }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


class Nginx:
    def __init__(self, root, slow_rate="200k"):
        self.root = root
        self.slow_rate = slow_rate
        self.work = tempfile.mkdtemp(prefix="tavora-nginx-")
        self.port = free_port()
        self.proc = None

    def __enter__(self):
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as f:
            # The test's files are private to the user running it, workers included.
            user = "user root;" if os.geteuid() == 0 else ""
            f.write(CONFIG.format(user=user, work=self.work, port=self.port, root=self.root, slow_rate=self.slow_rate))
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", self.work], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return self
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        raise AssertionError("nginx did not start: " + open(os.path.join(self.work, "error.log")).read())

    def requests(self):
        with open(os.path.join(self.work, "access.log")) as f:
            return f.read()

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)
