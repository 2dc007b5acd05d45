"""The share port under a room's load, black-box: hundreds of short shares from one
and from many addresses and a moderator reloading its page must each be answered,
and afterwards the receiver holds no more descriptors, threads or memory than before
(every ended connection gave back its slot and whatever it held). Idle connections
that never finish TLS must not keep a real client out, and a page sending junk as
fast as it can must not flood the log."""
import asyncio
import http.client
import json
import os
import re
import subprocess
import tempfile
import time

import pytest

from sharerig import SHARE, figures, h264_units, https_get, in_parallel, live_view, share, tls, wait_for
from tavora_rig import Receiver, scaled, wait_port

OUT = os.environ.get("TAVORA_LESSON_OUT")  # a folder for the figures, for the documentation


def start_receiver(settings=""):
    home = tempfile.mkdtemp(prefix="tavora-home-")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    with open(os.path.join(config, "TavoraServer.ini"), "w") as f:
        f.write("[General]\nmulti_screen=true\n" + settings)
    r = Receiver(home=home).start()
    r.wait_for_log("share port %d listening" % SHARE)
    wait_port(SHARE)
    return r


def login(password):
    conn = http.client.HTTPSConnection("127.0.0.1", SHARE, context=tls(), timeout=scaled(10))
    conn.request("POST", "/api/login", body=json.dumps({"password": password}),
                 headers={"Host": "127.0.0.1:%d" % SHARE, "Origin": "https://127.0.0.1:%d" % SHARE,
                          "Content-Type": "application/json"})
    r = conn.getresponse()
    r.read()
    assert r.status == 200, r.status
    return re.search(r"tavora_moderator=([0-9a-f]+);", r.getheader("Set-Cookie")).group(1)


UNITS = None


def units():
    global UNITS
    if UNITS is None:
        UNITS = h264_units(size="1280x720", frames=10, keyint=10)
    return UNITS


def shares(addresses, count, abrupt=False):
    # Round robin over the addresses, so that one address's shares follow each other.
    return [lambda a=addresses[i % len(addresses)]: share(a, units(), seconds=0.2, password="1234", abrupt=abrupt)
            for i in range(count)]


def reloads(cookie, count):
    async def reload():
        # What a reload of the page does: the page, then its live view.
        page = await https_get("/moderate")
        state = await live_view(cookie)
        return "welcome" if page == 200 and state and state.get("type") == "state" else "failed %r" % page
    return [reload for _ in range(count)]


ONE = ["127.0.0.1"]
ROOM = ["127.0.0.%d" % (10 + i) for i in range(25)]
CASES = {
    # name: (warm-up jobs, measured jobs, at once, resident memory it may add in MiB)
    "200 shares from one address": (lambda c: shares(ONE, 3), lambda c: shares(ONE, 200), 2, 64),
    # Up to six decoders at once, each with frame threads: part of what they freed stays
    # in the C library's heaps (measured +72 to +145 MiB with two heaps, up to +175 MiB
    # with one per thread); before, windows and threads piled up too (+385 MiB).
    "500 shares from 25 addresses": (lambda c: shares(ROOM, 50), lambda c: shares(ROOM, 500), 6, 192),
    "100 browsers closed mid-share": (lambda c: shares(ONE, 3), lambda c: shares(ONE, 100, abrupt=True), 2, 64),
    "100 reloads of the moderator page": (lambda c: reloads(c, 3), lambda c: reloads(c, 100), 1, 64),
}


@pytest.mark.parametrize("case", list(CASES))
def test_every_ended_connection_gives_back_what_it_held(case):
    warm_up, measured, width, memory_mib = CASES[case]
    r = start_receiver("password=1234\n")
    try:
        cookie = login("1234")
        pid = r.proc.pid
        # The first shares of each address make its window; what follows must reuse it.
        assert set(asyncio.run(in_parallel(warm_up(cookie), width))) == {"welcome"}

        def settled():
            # No connection of ours left open: only the listening socket on the port.
            out = subprocess.run(["ss", "-Htn", "state", "established", "sport", "= :%d" % SHARE],
                                 capture_output=True, text=True).stdout
            return not out.strip()
        wait_for("connections closed", settled, 30)
        before = figures(pid)
        started = time.monotonic()
        results = asyncio.run(in_parallel(measured(cookie), width))
        took = time.monotonic() - started
        wait_for("connections closed", settled, 30)
        # Decode threads and sockets go a little after the connection; wait for that,
        # not for a fixed time.
        try:
            after = wait_for("figures back", lambda: (lambda f: f if f["threads"] <= before["threads"] + 2
                                                      and f["fds"] <= before["fds"] + 4 else None)(figures(pid)), 20)
        except AssertionError:
            after = figures(pid)
        line = "%s: %d in %.1f s; before %s, after %s" % (case, len(results), took, before, after)
        print(line)
        if OUT:
            with open(os.path.join(OUT, "share-port-load.txt"), "a") as f:
                f.write(line + "\n")
        refused = [(i, x) for i, x in enumerate(results) if x != "welcome"]
        assert not refused, "%d of %d not served, first %r\n%s" % (len(refused), len(results), refused[:3], line)
        assert after["fds"] <= before["fds"] + 4, line
        assert after["threads"] <= before["threads"] + 2, line
        assert after["rss_kib"] <= before["rss_kib"] + memory_mib * 1024, line
        # Still served afterwards, from the same and from a new address.
        again = asyncio.run(in_parallel(shares(["127.0.0.1", "127.0.0.99"], 2), 2))
        assert again == ["welcome", "welcome"], again
    finally:
        r.stop()


def x_windows(pid):
    # A search that meets a window being destroyed fails (BadWindow) and lists nothing:
    # asked again, as the receiver always has windows of its own.
    for _ in range(50):
        p = subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True, text=True)
        if p.returncode == 0 and p.stdout.split():
            return len(p.stdout.split())
        time.sleep(0.1)
    raise AssertionError("xdotool lists no window of the receiver: %s" % p.stderr)


def own_threads(f):
    # Qt's global pool keeps idle workers for 30 s, never more than the cores.
    return f["threads"] - f["names"].get("Thread (pooled)", 0)


def test_visitors_from_ever_new_addresses_leave_a_bounded_number_of_windows():
    # A host rotating its addresses is a new visitor each time, password or not: the
    # windows of their ended shares may not pile up with their decoders and threads.
    r = start_receiver()
    try:
        pid = r.proc.pid
        first = ["127.0.0.%d" % (100 + i) for i in range(8)]
        assert set(asyncio.run(in_parallel(shares(first, 8), 4))) == {"welcome"}

        def settled():
            out = subprocess.run(["ss", "-Htn", "state", "established", "sport", "= :%d" % SHARE],
                                 capture_output=True, text=True).stdout
            return not out.strip()
        wait_for("connections closed", settled, 30)
        before, windows_before = figures(pid), x_windows(pid)
        rotating = ["127.0.0.%d" % (120 + i) for i in range(60)]
        results = asyncio.run(in_parallel(shares(rotating, 60), 6))
        wait_for("connections closed", settled, 30)

        def bounded():
            f, w = figures(pid), x_windows(pid)
            return (f, w) if (own_threads(f) <= own_threads(before) + 2 and w <= windows_before + 2
                              and f["fds"] <= before["fds"] + 4) else None
        try:
            after, windows_after = wait_for("threads and windows back", bounded, 20)
        except AssertionError:
            after, windows_after = figures(pid), x_windows(pid)
        line = "60 new addresses: threads %d -> %d (own %d -> %d), X windows %d -> %d" % (
            before["threads"], after["threads"], own_threads(before), own_threads(after), windows_before, windows_after)
        print(line)
        if OUT:
            with open(os.path.join(OUT, "share-port-load.txt"), "a") as f:
                f.write(line + "\n")
        assert results == ["welcome"] * 60, results
        assert own_threads(after) <= own_threads(before) + 2, line
        assert windows_after <= windows_before + 2, line
        assert after["fds"] <= before["fds"] + 4, line
        # A visitor from a freed window's address shares again: a new window shows it.
        assert asyncio.run(in_parallel(shares(rotating[:1], 1), 1)) == ["welcome"]
    finally:
        r.stop()


def add_addresses(addresses):
    for a in addresses:
        subprocess.run(["ip", "-6", "addr", "add", a + "/128", "dev", "lo", "nodad"], check=True)


async def idle_peer(source, host, stop, opened):
    """A host that opens a TCP connection, never starts TLS, and opens another when the
    receiver closes it."""
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection(host, SHARE, local_addr=(source, 0))
        except OSError:
            await asyncio.sleep(0.05)
            continue
        opened.append(source)
        try:
            await reader.read()  # until the receiver gives up on it
        except OSError:
            pass
        writer.close()


def test_idle_handshakes_never_keep_a_real_client_out():
    room = ["fd00:77::1:%x" % i for i in range(1, 33)]  # one /64, an address per connection
    add_addresses(room + ["fd00:78::1"])
    r = start_receiver()
    try:
        async def run():
            stop = asyncio.Event()
            opened = []
            peers = [asyncio.ensure_future(idle_peer(a, "127.0.0.1", stop, opened))
                     for a in ["127.0.0.%d" % (20 + i) for i in range(4)] for _ in range(40)]
            peers += [asyncio.ensure_future(idle_peer(a, "::1", stop, opened)) for a in room for _ in range(4)]
            deadline = time.monotonic() + scaled(30)
            while len(opened) < len(peers) and time.monotonic() < deadline:
                await asyncio.sleep(0.1)
            answers = []
            for i in range(10):
                answers.append(await https_get("/", source="127.0.0.1", timeout=10))
                answers.append(await https_get("/", source="fd00:78::1", host="::1", timeout=10))
                answers.append(await https_get("/moderate", source="127.0.0.2", timeout=10))
                if 0 in answers:
                    break
            stop.set()
            for p in peers:
                p.cancel()
            await asyncio.gather(*peers, return_exceptions=True)
            return answers, len(opened)
        answers, opened = asyncio.run(run())
        print("answers %s with %d idle connections opened" % (answers, opened))
        assert opened >= 4 * 40 + 32 * 4, opened
        assert answers == [200] * len(answers), answers
    finally:
        r.stop()


def test_a_page_sending_junk_writes_a_count_not_a_line_per_message():
    r = start_receiver()
    try:
        import websockets
        from sharerig import ORIGIN

        async def run():
            async with websockets.connect("wss://127.0.0.1:%d/" % SHARE, ssl=tls(), origin=ORIGIN,
                                          max_size=1 << 20) as ws:
                await ws.send(json.dumps({"type": "hello", "name": "junk", "password": "", "codec": "h264"}))
                assert json.loads(await ws.recv())["type"] == "welcome"
                started = time.monotonic()
                for i in range(20000):
                    await ws.send(b"\x00")
                    await ws.send("x")
                await (await ws.ping())  # every message sent reached the receiver
                return time.monotonic() - started
        took = asyncio.run(run())
        ended = wait_for("the share's end in the log",
                         lambda: re.search(r"share (\S+ browser \d+) ended: .*\((.*)\)", r.log()), 30)
        log = r.log()
        lines = [l for l in log.splitlines() if "dropped" in l and ended.group(1) in l]
        print("%.1f s of junk: %d log lines about it, end line %r" % (took, len(lines), ended.group(0)))
        assert len(lines) <= took + 3, lines[:5]
        assert "40000 bad messages" in ended.group(2), ended.group(0)
        assert asyncio.run(share("127.0.0.1", units())) == "welcome"
    finally:
        r.stop()
