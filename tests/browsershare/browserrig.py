"""Debian's browsers sharing a virtual display of their own to the receiver's share
page: an Xvfb of a laptop's size with a solid root colour (and coloured rectangles
where a test wants landmarks), the browser trusting the receiver's own certificate
(chromium by its public-key pin, firefox by the certificate in its profile's store),
and the page's state read from the browser's console lines."""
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

from Xlib import X
from Xlib import display as xdisplay

from bidi import Bidi
from tavora_rig import scaled

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


def free_display():
    return subprocess.check_output([os.path.join(ROOT, "scripts", "free-display.sh")], text=True).strip()


SIZES = {"720p": (1280, 720), "1080p": (1920, 1080), "1440p": (2560, 1440)}


class SharedDisplay:
    """An X server of `size` showing one colour, for a browser to capture."""

    def __init__(self, colour, size=(1280, 720)):
        # (width, height), or "WIDTHxHEIGHT"
        self.colour = colour
        self.size = tuple(int(v) for v in size.split("x")) if isinstance(size, str) else tuple(size)
        self.proc = None
        self._x = None

    def __enter__(self):
        for _ in range(5):
            self.display = ":" + free_display()
            # -noreset: a reset would paint the root black while the browser captures.
            self.proc = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "%dx%dx24" % self.size, "-nolisten", "tcp",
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

    def rectangle(self, x, y, w, h, colour):
        """A borderless window of one colour that the X server itself keeps painted
        (its background), above the root and below nothing that maps later."""
        if self._x is None:
            self._x = xdisplay.Display(self.display)
        screen = self._x.screen()
        pixel = screen.default_colormap.alloc_named_color(colour).pixel
        window = screen.root.create_window(x, y, w, h, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                           background_pixel=pixel, override_redirect=True)
        window.map()
        self._x.sync()
        return window

    def browser_geometry(self):
        """Where a browser's window goes: the lower right quarter, so the upper half
        and the lower left quarter show what the test draws."""
        w, h = self.size
        return w // 2, h // 2, w // 2, h // 2

    def __exit__(self, *exc):
        if self._x is not None:
            self._x.close()
        self.proc.terminate()
        self.proc.wait()


def spki_pin(cert_pem_path):
    """base64 SHA-256 of the certificate's public key (what chromium's pin list takes)."""
    pub = subprocess.run(["openssl", "x509", "-in", cert_pem_path, "-pubkey", "-noout"], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pub, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


class _PageBrowser:
    """What both browsers share: the page's states from its console lines, the end."""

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

    def settled_encoder(self, timeout=60):
        """The page's last encoder once the page has measured it, as (configuration,
        frames it held, share of frames left out because it was behind or None): its
        delay over its first chunks and, for VP9, its first throughput window."""
        deadline = time.time() + scaled(timeout)
        while time.time() < deadline:
            log = self.log()
            made = re.findall(r"tavora-share encoder: (\S+ \d+x\d+)", log)
            if made:
                last = made[-1]
                tail = log[log.rindex("tavora-share encoder: " + last):]
                delay = re.search(r"tavora-share encoder delay: (\d+) frames \(%s\)" % re.escape(last), tail)
                window = re.search(r"tavora-share encoder left out (\d+) of (\d+) frames: %s" % re.escape(last), tail)
                if delay and (window or not last.startswith("vp09")):
                    return last, int(delay.group(1)), window and int(window.group(1)) / int(window.group(2))
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError("the page never measured its encoder:\n" + self.log()[-4000:])

    def _start(self, argv, env):
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(argv, env=env, stdout=self._log, stderr=subprocess.STDOUT,
                                     start_new_session=True)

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


def _environment(display, profile, extra_env):
    env = dict(os.environ, DISPLAY=display, HOME=profile)
    env.pop("XDG_RUNTIME_DIR", None)
    env.update(extra_env or {})
    return env


class Browser(_PageBrowser):
    """One chromium on `display` opening `url` (or a list of them, one tab each, the
    last in front), trusting only the pinned key; its window at `geometry`
    (x, y, width, height)."""

    name = "chromium"

    def __init__(self, display, url, pin, extra_args=(), extra_env=None, geometry=(640, 360, 640, 360)):
        self.profile = tempfile.mkdtemp(prefix="tavora-chromium-")
        self.log_path = os.path.join(self.profile, "stderr.log")
        urls = [url] if isinstance(url, str) else list(url)
        x, y, w, h = geometry
        self._start([
            "chromium", "--no-sandbox", "--user-data-dir=" + self.profile, "--no-first-run",
            "--password-store=basic", "--auto-select-desktop-capture-source=Entire screen",
            "--ignore-certificate-errors-spki-list=" + pin, "--autoplay-policy=no-user-gesture-required",
            "--window-position=%d,%d" % (x, y), "--window-size=%d,%d" % (w, h), "--enable-logging=stderr", "--v=0",
            "--disable-gpu", "--no-default-browser-check", "--disable-background-networking",
            *extra_args, *urls], _environment(display, self.profile, extra_env))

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


# A fresh profile that shares the screen unasked and reaches nothing but the pages it
# is sent to: no updates, studies, telemetry, safe-browsing lists, captive-portal or
# connectivity probes, DNS over HTTPS, OCSP, prefetching or remote settings.
FIREFOX_PREFS = {
    "media.navigator.permission.disabled": True,
    "privacy.webrtc.legacyGlobalIndicator": False,
    "privacy.webrtc.hideGlobalIndicator": True,
    "media.autoplay.default": 0,
    "app.update.disabledForTesting": True,
    "app.update.auto": False,
    "app.normandy.enabled": False,
    "app.shield.optoutstudies.enabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.unified": False,
    "toolkit.telemetry.archive.enabled": False,
    "browser.ping-centre.telemetry": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.blockedURIs.enabled": False,
    "browser.safebrowsing.update.enabled": False,
    "network.prefetch-next": False,
    "network.dns.disablePrefetch": True,
    "network.http.speculative-parallel-limit": 0,
    "browser.urlbar.speculativeConnect.enabled": False,
    "network.trr.mode": 5,
    "security.OCSP.enabled": 0,
    "security.remote_settings.crlite_filters.enabled": False,
    "services.settings.server": "data:,#remote-settings-off",
    "extensions.update.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "extensions.blocklist.enabled": False,
    "browser.newtabpage.enabled": False,
    "browser.startup.page": 0,
    "browser.startup.homepage": "about:blank",
    "browser.startup.homepage_override.mstone": "ignore",
    "startup.homepage_welcome_url": "",
    "browser.aboutwelcome.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.tabs.warnOnClose": False,
    "datareporting.policy.firstRunURL": "",
    "signon.rememberSignons": False,
    "toolkit.startup.max_resumed_crashes": -1,
}


class Firefox(_PageBrowser):
    """One firefox-esr on `display` opening `url` (or a list, one tab each), trusting
    the receiver's certificate `cert` (its PEM file) as an authority of its own
    profile, driven over WebDriver BiDi on its remote port. The log holds what the
    browser wrote and the pages' console lines. Firefox gives a screen only to a
    user's gesture, so a page asked to share by itself (`auto=1`) is loaded without
    it and its Share button is clicked instead, as a visitor would."""

    name = "firefox"

    def __init__(self, display, url, cert, extra_args=(), extra_env=None, geometry=(640, 360, 640, 360)):
        self.profile = tempfile.mkdtemp(prefix="tavora-firefox-")
        self.log_path = os.path.join(self.profile, "stderr.log")
        self.bidi = None
        db = "sql:" + self.profile
        subprocess.run(["certutil", "-N", "-d", db, "--empty-password"], check=True, capture_output=True)
        subprocess.run(["certutil", "-A", "-d", db, "-n", "tavora", "-t", "C,,", "-i", cert], check=True,
                       capture_output=True)
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for key, value in FIREFOX_PREFS.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(key), json.dumps(value)))
        self.display, self.geometry = display, geometry
        env = _environment(display, self.profile, extra_env)
        env["MOZ_CRASHREPORTER_DISABLE"] = "1"
        self._start(["firefox-esr", "--new-instance", "--profile", self.profile, "--remote-debugging-port", "0",
                     *extra_args], env)
        try:
            self._drive([url] if isinstance(url, str) else list(url))
        except BaseException:
            self.close()
            raise

    def _drive(self, urls):
        deadline = time.time() + scaled(60)
        found = None
        while time.time() < deadline and self.proc.poll() is None:
            found = re.search(r"WebDriver BiDi listening on (ws://\S+)", self.log())
            if found:
                break
            time.sleep(0.1)
        if not found:
            raise AssertionError("firefox offered no BiDi port:\n" + self.log()[-4000:])
        self.bidi = Bidi(found.group(1).rstrip("/") + "/session", scaled(30))
        self.bidi.call("session.new", capabilities={"alwaysMatch": {"acceptInsecureCerts": False}})
        self.bidi.call("session.subscribe", events=["log.entryAdded"])
        context = self.bidi.call("browsingContext.getTree")["contexts"][0]["context"]
        click = False
        for i, url in enumerate(urls):
            if i:
                context = self.bidi.call("browsingContext.create", type="tab")["context"]
            click = "auto=1" in url
            url = re.sub(r"([?&])auto=1&?", r"\1", url).replace("?#", "#").rstrip("?&")
            self.bidi.call("browsingContext.navigate", context=context, url=url, wait="none")
        self.context = context
        self._place_window()
        if click:
            self.wait_state("ready")
            self.click("share")

    def _place_window(self):
        # Firefox has no option for its window's place, and with no window manager
        # it opens at the corner: the X server moves it.
        x, y, w, h = self.geometry
        deadline = time.time() + scaled(30)
        while time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                                   env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True)
            windows = found.stdout.split()
            if windows:
                for window in windows:
                    subprocess.run(["xdotool", "windowsize", "--sync", window, str(w), str(h), "windowmove", "--sync",
                                    window, str(x), str(y)], env=dict(os.environ, DISPLAY=self.display), check=True,
                                   capture_output=True)
                return
            time.sleep(0.1)
        raise AssertionError("no firefox window on %s:\n%s" % (self.display, self.log()[-4000:]))

    def click(self, element_id):
        """A real pointer click on the page's element `element_id`."""
        found = self.bidi.call("script.evaluate", expression="document.getElementById(%s)" % json.dumps(element_id),
                               target={"context": self.context}, awaitPromise=False)
        element = {"sharedId": found["result"]["sharedId"]}
        self.bidi.call("input.performActions", context=self.context, actions=[{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "x": 0, "y": 0, "origin": {"type": "element", "element": element}},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}])

    def log(self):
        console = "".join('console: "%s"\n' % params.get("text", "")
                          for method, params in (self.bidi.event_list() if self.bidi else [])
                          if method == "log.entryAdded")
        return super().log() + console

    def close(self):
        if self.bidi is not None:
            self.bidi.close()
        super().close()


def open_browser(kind, shared, url, cert, **kwargs):
    """A chromium or firefox on the SharedDisplay `shared`, its window in the place the
    display keeps for it, trusting the receiver's certificate file `cert`."""
    geometry = shared.browser_geometry()
    if kind == "firefox":
        return Firefox(shared.display, url, cert, geometry=geometry, **kwargs)
    return Browser(shared.display, url, spki_pin(cert), geometry=geometry, **kwargs)
