"""A lesson, black-box: a teacher keeps the moderator's live view open throughout
while 8 laptops share 40 times (a still slide and a moving 1920x1080 video, a few
seconds each, several at once), two visitors mistype the password and one is locked
out, and both pages are reloaded again and again. At the end every feature still
works, and the receiver holds no more connection slots, descriptors, threads or
memory than after the first round of shares."""
import asyncio
import json
import os
import re
import tempfile
import time

from PIL import ImageGrab

from sharerig import (SHARE, figures, h264_units, https_get, in_parallel, share, tls,
                      wait_for, ORIGIN)
from tavora_rig import Receiver, scaled, wait_port

import http.client
import websockets

LAPTOPS = ["127.0.0.%d" % (30 + i) for i in range(8)]
SLIDE = (51, 102, 204)  # the still slide's colour
OUT = os.environ.get("TAVORA_LESSON_OUT")  # a folder for the figures, for the documentation


def start_receiver():
    home = tempfile.mkdtemp(prefix="tavora-home-")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    with open(os.path.join(config, "TavoraServer.ini"), "w") as f:
        f.write("[General]\nmulti_screen=true\npassword=1234\n")
    r = Receiver(home=home).start()
    r.wait_for_log("share port %d listening" % SHARE)
    wait_port(SHARE)
    return r


def api(path, body=None, cookie=None, source="127.0.0.1"):
    conn = http.client.HTTPSConnection("127.0.0.1", SHARE, context=tls(), timeout=scaled(10),
                                       source_address=(source, 0))
    headers = {"Host": "127.0.0.1:%d" % SHARE, "Origin": ORIGIN}
    if cookie:
        headers["Cookie"] = "tavora_moderator=" + cookie
    data = json.dumps(body).encode() if body is not None else None
    if data:
        headers["Content-Type"] = "application/json"
    conn.request("POST" if data else "GET", path, body=data, headers=headers)
    r = conn.getresponse()
    raw = r.read()
    conn.close()
    return r.status, (json.loads(raw) if raw else {}), r.getheader("Set-Cookie") or ""


def login():
    status, body, cookie = api("/api/login", {"password": "1234"})
    assert status == 200, (status, body)
    return re.search(r"tavora_moderator=([0-9a-f]+);", cookie).group(1)


def screen_near(point, colour, tol=40):
    pixel = ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).getpixel(point)
    return all(abs(int(p) - q) <= tol for p, q in zip(pixel[:3], colour))


class Teacher:
    """The moderator's live view, open for the whole lesson (opened again after each
    reload); remembers the most senders it saw at once."""

    def __init__(self, cookie):
        self.cookie, self.most, self.states, self.task = cookie, 0, 0, None

    async def watch(self):
        async with websockets.connect("wss://127.0.0.1:%d/api/live" % SHARE, ssl=tls(), origin=ORIGIN,
                                      max_size=8 << 20,
                                      extra_headers={"Cookie": "tavora_moderator=" + self.cookie}) as ws:
            async for msg in ws:
                state = json.loads(msg)
                if state.get("type") == "state":
                    self.states += 1
                    self.most = max(self.most, len(state.get("senders", [])))

    def open(self):
        self.task = asyncio.ensure_future(self.watch())

    async def reload(self):
        self.task.cancel()
        await asyncio.gather(self.task, return_exceptions=True)
        assert await https_get("/moderate") == 200
        self.open()


def test_a_lesson_leaves_every_feature_working_and_nothing_behind():
    slide = h264_units(source="color=c=0x3366cc", size="1920x1080", frames=3, rate=1, keyint=1)
    video = h264_units(source="testsrc2", size="1920x1080", frames=45, rate=15, keyint=15)
    r = start_receiver()
    pid = r.proc.pid
    lines = []

    def note(what):
        f = figures(pid)
        lines.append("%-34s fds %4d  threads %3d  rss %7.1f MiB" % (what, f["fds"], f["threads"], f["rss_kib"] / 1024))
        return f

    try:
        cookie = login()
        note("receiver started")

        async def lesson():
            teacher = Teacher(cookie)
            teacher.open()
            # First round: each laptop's window is made.
            assert await in_parallel([lambda a=a: share(a, video, seconds=1, password="1234", rate=15)
                                      for a in LAPTOPS], 8) == ["welcome"] * 8
            await asyncio.sleep(0)  # lets the teacher's view read what came meanwhile
            return teacher

        async def whole():
            teacher = await lesson()
            wait_until_closed()
            before = note("after the first round")
            # The slide alone first: a still picture is on the big screen at once.
            slide_done = asyncio.ensure_future(share(LAPTOPS[0], slide, seconds=6, password="1234", rate=1,
                                                     name="slides"))
            deadline = time.monotonic() + scaled(20)
            while not screen_near((960, 540), SLIDE) and time.monotonic() < deadline:
                await asyncio.sleep(0.2)
            slide_shown = screen_near((960, 540), SLIDE)
            assert await slide_done == "welcome"
            # 40 shares, slides and videos, 8 laptops, several at once; the teacher
            # reloads the moderator page and visitors the share page meanwhile.
            jobs = []
            for i in range(40):
                a = LAPTOPS[i % 8]
                units, rate = (slide, 1) if i % 4 == 0 else (video, 15)
                jobs.append(lambda a=a, u=units, k=rate: share(a, u, seconds=2.5, password="1234", rate=k))
            reloads = []

            async def reloading():
                for i in range(5):
                    await teacher.reload()
                    reloads.append(await https_get("/", source=LAPTOPS[i]))
                    await asyncio.sleep(1)
            results, _ = await asyncio.gather(in_parallel(jobs, 6), reloading())
            # Two typos, then the right password; then a visitor locked out.
            typos = [await share(LAPTOPS[1], video, password="1243"), await share(LAPTOPS[1], video, password="4321"),
                     await share(LAPTOPS[1], video, password="1234")]
            lockout = [await share(LAPTOPS[2], video, password="0000") for _ in range(5)]
            locked = await share(LAPTOPS[2], video, password="1234")
            await teacher.reload()
            return before, slide_shown, results, reloads, typos, lockout, locked, teacher

        def wait_until_closed():
            import subprocess

            def closed():
                out = subprocess.run(["ss", "-Htn", "state", "established", "sport", "= :%d" % SHARE],
                                     capture_output=True, text=True).stdout
                return len(out.strip().splitlines()) <= 1  # only the teacher's live view
            wait_for("connections closed", closed, 30)

        started = time.monotonic()
        before, slide_shown, results, reloads, typos, lockout, locked, teacher = asyncio.run(whole())
        took = time.monotonic() - started
        wait_until_closed()
        after = wait_for_figures(pid, before)
        lines.append("%-34s fds %4d  threads %3d  rss %7.1f MiB" % (
            "after the lesson", after["fds"], after["threads"], after["rss_kib"] / 1024))
        lines.append("lesson: %d shares, %d page reloads, %.0f s; the teacher saw at most %d senders in %d states"
                     % (len(results) + 9, len(reloads), took, teacher.most, teacher.states))

        # Every feature still works: a share from every laptop at once, the slide on
        # the screen, the moderator's login and state, both pages.
        async def end():
            return await in_parallel([lambda a=a: share(a, video, seconds=1, password="1234", rate=15)
                                      for a in LAPTOPS if a != LAPTOPS[2]], 8), await https_get("/moderate"), \
                await https_get("/")
        finals, moderate, page = asyncio.run(end())
        final_login = login()
        status, state, _ = api("/api/state", cookie=final_login)
        print("\n".join(lines))
        if OUT:
            with open(os.path.join(OUT, "lesson-figures.txt"), "w") as f:
                f.write("\n".join(lines) + "\n")
        assert slide_shown, "the still slide never reached the big screen"
        assert results == ["welcome"] * 40, results
        assert reloads == [200] * 5, reloads
        assert typos == ["password", "password", "welcome"], typos
        assert lockout == ["password"] * 5 and locked != "welcome", (lockout, locked)
        assert finals == ["welcome"] * 7, finals
        assert (moderate, page, status) == (200, 200, 200)
        assert teacher.most >= 2 and teacher.states > 0
        assert after["fds"] <= before["fds"] + 4, lines
        assert own_threads(after) <= own_threads(before) + 2, "\n".join(lines + ["threads gained: " + names_gained(
            before, after)])
        assert after["rss_kib"] <= before["rss_kib"] + 96 * 1024, lines
    finally:
        if not r.alive():
            print("receiver ended (%s); its output's end:\n%s" % (r.proc.returncode, r.log()[-8000:]))
        r.stop()


def own_threads(f):
    """Threads less Qt's global pool: its idle workers expire 30 s after their last job
    (a TLS handshake, a host lookup) and there are never more than the cores."""
    return f["threads"] - f["names"].get("Thread (pooled)", 0)


def names_gained(before, after):
    """The thread names there are more of after than before, in full and sorted."""
    b, a = before["names"], after["names"]
    return ", ".join("%s %+d" % (n, a.get(n, 0) - b.get(n, 0)) for n in sorted(set(a) | set(b))
                     if a.get(n, 0) != b.get(n, 0)) or "none"


def wait_for_figures(pid, before):
    """The figures once sockets and decode threads of the last shares are gone (they go
    a little after their connections), or as they are after a generous wait."""
    try:
        return wait_for("figures back", lambda: (lambda f: f if own_threads(f) <= own_threads(before) + 2
                                                 and f["fds"] <= before["fds"] + 4 else None)(figures(pid)), 20)
    except AssertionError:
        return figures(pid)
