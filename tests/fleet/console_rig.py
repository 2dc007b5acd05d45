"""The campus console as the tests start it: TavoraFleet with its own data folder, an
admin password file and the console's broker credentials, and an HTTPS client for its
interface (with the session cookie)."""
import http.client
import json
import os
import ssl
import subprocess
import time

from tavora_rig import program, scaled

ADMIN = "campus-admin-1"


class Console:
    def __init__(self, broker, folder, port):
        self.broker, self.folder, self.port = broker, folder, port
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "admin"), "w") as f:
            f.write(ADMIN + "\n")
        with open(os.path.join(folder, "broker-password"), "w") as f:
            f.write(broker.console[1] + "\n")
        self.cookie = None
        self.proc = None

    def start(self):
        self.log_path = os.path.join(self.folder, "console-%d.log" % time.monotonic_ns())
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([program("TavoraFleet"), "--broker", self.broker.url(), "--ca", self.broker.ca,
                                      "--user", self.broker.console[0], "--broker-password-file",
                                      os.path.join(self.folder, "broker-password"), "--admin-password-file",
                                      os.path.join(self.folder, "admin"), "--port", str(self.port), "--data",
                                      self.folder], stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.time() + scaled(10)
        while b"serving" not in open(self.log_path, "rb").read():
            assert self.proc.poll() is None and time.time() < deadline, open(self.log_path).read()
            time.sleep(0.05)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self._log.close()

    def request(self, path, body=None, source="127.0.0.1", cookie=True, raw=False):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE  # the console's own certificate, started here
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=ctx, timeout=scaled(10),
                                           source_address=(source, 0))
        headers = {"Host": "127.0.0.1:%d" % self.port, "Origin": "https://127.0.0.1:%d" % self.port}
        if cookie and self.cookie:
            headers["Cookie"] = "tavora_moderator=" + self.cookie
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        conn.request("POST" if body is not None else "GET", path, body=data, headers=headers)
        r = conn.getresponse()
        payload = r.read()
        conn.close()
        if raw:
            return r.status, payload, r.getheader("Set-Cookie") or ""
        return r.status, (json.loads(payload) if payload and r.getheader("Content-Type", "").startswith(
            "application/json") else payload), r.getheader("Set-Cookie") or ""

    def login(self, password=ADMIN, source="127.0.0.1"):
        status, body, cookie = self.request("/api/login", {"password": password}, source=source, cookie=False)
        if status == 200:
            self.cookie = cookie.split(";")[0].split("=", 1)[1]
        return status

    def rooms(self, group=""):
        status, body, _ = self.request("/api/rooms" + ("/" + group if group else ""))
        assert status == 200, (status, body)
        return body
