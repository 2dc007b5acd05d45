"""A screenshot of a page that needs a session cookie: headless Chromium driven over its
DevTools protocol (set the cookie, open the page, wait, capture)."""
import asyncio
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.request

import websockets


async def _shoot(ws_url, url, cookie, path, wait_s):
    async with websockets.connect(ws_url, max_size=50 * 2**20) as ws:
        n = 0

        async def call(method, **params):
            nonlocal n
            n += 1
            await ws.send(json.dumps({"id": n, "method": method, "params": params}))
            while True:
                m = json.loads(await ws.recv())
                if m.get("id") == n:
                    return m.get("result", {})

        await call("Network.enable")
        await call("Network.setCookie", name="tavora_moderator", value=cookie, url=url, secure=True, httpOnly=True)
        await call("Emulation.setDeviceMetricsOverride", width=1400, height=1000, deviceScaleFactor=1, mobile=False)
        await call("Page.navigate", url=url)
        await asyncio.sleep(wait_s)
        shot = await call("Page.captureScreenshot", format="png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))


def shoot(url, cookie, path, wait_s=4):
    profile = tempfile.mkdtemp(prefix="pageshot-")
    port_file = os.path.join(profile, "DevToolsActivePort")
    proc = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--ignore-certificate-errors",
                             "--user-data-dir=" + profile, "--remote-debugging-port=0", "about:blank"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 30
        while not os.path.exists(port_file) and time.time() < deadline:
            time.sleep(0.1)
        port = int(open(port_file).read().split()[0])
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json" % port))
        page = next(t for t in targets if t["type"] == "page")
        asyncio.run(_shoot(page["webSocketDebuggerUrl"], url, cookie, path, wait_s))
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(profile, ignore_errors=True)
