"""Debian's chromium sharing a virtual display of its own to the receiver's share
page: an Xvfb with a solid root colour, the browser trusting the receiver's own
certificate by its public-key pin, and the page's state read from the console lines
the browser writes to its standard error."""
import asyncio
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request

import websockets

from tavora_rig import scaled

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


def free_display():
    return subprocess.check_output([os.path.join(ROOT, "scripts", "free-display.sh")], text=True).strip()


class SharedDisplay:
    """An X server of `size` showing one colour, for a browser to capture."""

    def __init__(self, colour, size="1280x720"):
        self.colour = colour
        self.size = size
        self.proc = None

    def __enter__(self):
        for _ in range(5):
            self.display = ":" + free_display()
            # -noreset: a reset would paint the root black while the browser captures.
            self.proc = subprocess.Popen(["Xvfb", self.display, "-screen", "0", self.size + "x24", "-nolisten", "tcp",
                                          "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + scaled(10)
            while time.time() < deadline and self.proc.poll() is None:
                if subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    subprocess.run(["xsetroot", "-display", self.display, "-solid", self.colour], check=True)
                    return self
                time.sleep(0.1)
            self.proc.kill()
            self.proc.wait()
        raise AssertionError("no Xvfb for the shared display")

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


def spki_pin(cert_pem_path):
    """base64 SHA-256 of the certificate's public key (what chromium's pin list takes)."""
    pub = subprocess.run(["openssl", "x509", "-in", cert_pem_path, "-pubkey", "-noout"], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pub, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


class Browser:
    """One chromium on `display` opening `url` (or a list of them, one tab each, the
    last in front), trusting only the pinned key."""

    def __init__(self, display, url, pin, extra_args=(), extra_env=None):
        self.profile = tempfile.mkdtemp(prefix="tavora-chromium-")
        self.log_path = os.path.join(self.profile, "stderr.log")
        self._log = open(self.log_path, "wb")
        env = dict(os.environ, DISPLAY=display, HOME=self.profile)
        env.pop("XDG_RUNTIME_DIR", None)
        env.update(extra_env or {})
        urls = [url] if isinstance(url, str) else list(url)
        self.proc = subprocess.Popen([
            "chromium", "--no-sandbox", "--user-data-dir=" + self.profile, "--no-first-run",
            "--password-store=basic", "--auto-select-desktop-capture-source=Entire screen",
            "--ignore-certificate-errors-spki-list=" + pin, "--autoplay-policy=no-user-gesture-required",
            "--window-position=640,360", "--window-size=640,360", "--enable-logging=stderr", "--v=0",
            "--disable-gpu", "--no-default-browser-check", "--disable-background-networking",
            *extra_args, *urls],
            env=env, stdout=self._log, stderr=subprocess.STDOUT, start_new_session=True)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def states(self):
        """The page's states in order (their key, without the values shown with it)."""
        return [line.split("tavora-share state: ", 1)[1].split('"')[0].split(" ")[0]
                for line in self.log().splitlines() if "tavora-share state: " in line]

    def wait_state(self, state, timeout=60):
        deadline = time.time() + scaled(timeout)
        while time.time() < deadline:
            if state in self.states():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError("page never reached %r (states %s):\n%s" % (state, self.states(), self.log()[-4000:]))

    def evaluate(self, expression, url_part=":52443/", timeout=30):
        """The value of a JavaScript expression in the tab whose address contains
        `url_part`, through the browser's DevTools port (start it with
        --remote-debugging-port=0)."""
        deadline = time.time() + scaled(timeout)
        port = None
        while port is None and time.time() < deadline:
            m = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", self.log())
            port = m and int(m.group(1))
            time.sleep(0.1)
        assert port, "no DevTools port in the browser's log"
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=scaled(10)) as r:
            tabs = [t for t in json.load(r) if t.get("type") == "page" and url_part in t.get("url", "")]
        assert tabs, "no tab at %s" % url_part

        async def ask():
            async with websockets.connect(tabs[0]["webSocketDebuggerUrl"], max_size=None) as ws:
                await ws.send(json.dumps({"id": 1, "method": "Runtime.evaluate", "params": {
                    "expression": expression, "returnByValue": True, "awaitPromise": True, "userGesture": True}}))
                while True:
                    reply = json.loads(await asyncio.wait_for(ws.recv(), scaled(timeout)))
                    if reply.get("id") == 1:
                        return reply["result"]

        result = asyncio.run(ask())
        assert "exceptionDetails" not in result, result
        return result["result"].get("value")

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(scaled(10))
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self._log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
