"""The campus console end to end: TavoraFleet against mosquitto (TLS, the ACL) with three
real receivers and 2,000 simulated rooms. Every room shows within its deadline, a killed
receiver shows offline, orders through the console reach the rooms (screenshot on
demand), the admin login locks out and needs its cookie, the metrics and the usage
history are right, and a restarted console shows the same fleet from the broker alone."""
import http.client
import io
import json
import os
import signal
import ssl
import sys
import tempfile
import time

import pytest
from PIL import Image

from campus_rig import Broker, Screen, campus_receiver, free_port
from console_rig import Console
from tavora_rig import wait_for

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "fleet"))
from loadgen import Generator  # noqa: E402

ROOMS = {"k1": "north/hall", "k2": "south", "k3": "north/annex"}
SIMULATED = 2000
EVIDENCE = os.environ.get("TAVORA_FLEET_SHOTS")


@pytest.fixture(scope="module")
def site():
    folder = tempfile.mkdtemp(prefix="console-")
    broker = Broker(folder, ROOMS)
    screens = {r: Screen() for r in ROOMS}
    receivers = {r: campus_receiver(broker, r, g, screens[r]) for r, g in ROOMS.items()}
    console = Console(broker, os.path.join(folder, "console"), free_port()).start()
    try:
        for r in receivers.values():
            r.start()
        yield broker, console, receivers
    finally:
        console.stop()
        for r in receivers.values():
            r.stop()
        for s in screens.values():
            s.stop()
        broker.stop()


def test_login_locks_out_and_needs_the_cookie(site):
    broker, console, _ = site
    assert console.request("/api/rooms", cookie=False)[0] == 401
    for _ in range(5):
        assert console.login("wrong", source="127.0.0.9") == 401
    assert console.login(source="127.0.0.9") == 429  # locked, even with the right password
    status, _, cookie = console.request("/api/login", {"password": "campus-admin-1"}, cookie=False, raw=True)
    assert status == 200 and all(a in cookie for a in ("Secure", "HttpOnly", "SameSite=Strict")), cookie
    assert console.login() == 200
    # A page elsewhere cannot post orders with the admin's cookie.
    ctx = ssl.create_default_context()
    ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
    conn = http.client.HTTPSConnection("127.0.0.1", console.port, context=ctx)
    conn.request("POST", "/api/command", body=json.dumps({"target": "all", "action": "stop_all"}),
                 headers={"Origin": "https://evil.example", "Cookie": "tavora_moderator=" + console.cookie,
                          "Content-Type": "application/json"})
    assert conn.getresponse().status == 403


def test_one_host_cannot_take_the_port_and_only_aead_suites_are_offered(site):
    _, console, _ = site
    import socket
    import subprocess
    idle = []
    try:
        for _ in range(40):  # connections that never start TLS, from one host
            s = socket.socket()
            s.bind(("127.0.0.7", 0))
            s.connect(("127.0.0.1", console.port))
            idle.append(s)
        assert console.request("/api/rooms", cookie=False)[0] == 401  # another host is served
        with pytest.raises((OSError, http.client.HTTPException)):  # this one has its share in use
            console.request("/api/rooms", cookie=False, source="127.0.0.7")
    finally:
        for s in idle:
            s.close()

    def handshake(cipher):
        return subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % console.port, "-tls1_2",
                               "-cipher", cipher], input=b"", capture_output=True, timeout=20).returncode == 0
    assert handshake("ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256")
    assert not handshake("ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA:AES128-SHA")


def test_real_and_simulated_rooms_are_listed(site):
    broker, console, receivers = site
    assert console.login() == 200
    wait_for("both receivers online", lambda: sum(r["online"] for r in console.rooms()["rooms"]) == len(ROOMS), timeout=5)
    gen = Generator("localhost", broker.port, broker.ca, *broker.console, rooms=SIMULATED)
    started = time.monotonic()
    gen.start()
    try:
        wait_for("all rooms listed", lambda: len(console.rooms()["rooms"]) == SIMULATED + len(ROOMS)
                 and console.rooms()["online"] == SIMULATED + len(ROOMS), timeout=10)
        took = time.monotonic() - started
        print("%d rooms listed after %.1f s" % (SIMULATED + len(ROOMS), took))
        north = console.rooms("north")["rooms"]
        assert [r["room"] for r in north] == ["k3", "k1"] and north[1]["name"] == "Room k1"
        assert [r["room"] for r in console.rooms("north/hall")["rooms"]] == ["k1"]
        assert len(console.rooms("campus/b3")["rooms"]) == SIMULATED // 10
        status, metrics, _ = console.request("/metrics", cookie=False)
        text = metrics.decode()
        assert "tavora_rooms_online %d\n" % (SIMULATED + len(ROOMS)) in text
        assert "tavora_shares_active %d\n" % len([i for i in range(SIMULATED) if i % 7 == 0]) in text
        rss = int(open("/proc/%d/statm" % console.proc.pid).read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        print("console resident memory %.1f MiB with %d rooms" % (rss / 2**20, SIMULATED + len(ROOMS)))
        assert rss < 400 * 2**20
        if EVIDENCE:
            shoot_page(console, os.path.join(EVIDENCE, "console-2003-rooms.png"))
    finally:
        gen.stop()
    wait_for("simulated rooms gone", lambda: len(console.rooms()["rooms"]) == len(ROOMS))


def test_orders_and_screenshot_through_the_console(site):
    broker, console, receivers = site
    assert console.login() == 200
    room_id = "north/hall/k1"
    status, body, _ = console.request("/api/command", {"target": "room", "where": room_id, "action": "screenshot"})
    assert status == 200, body
    wait_for("screenshot", lambda: console.request("/api/screenshot/" + room_id)[0] == 200)
    picture = Image.open(io.BytesIO(console.request("/api/screenshot/" + room_id)[1]))
    assert picture.format == "JPEG" and picture.width == 1280
    detail = wait_for("the reply among the events", lambda: (lambda d: d if any(
        e["kind"] == "reply" and e["id"] == body["id"] for e in d["events"]) else None)(
        console.request("/api/room/" + room_id)[1]))
    assert detail["state"]["name"] == "Room k1"
    # A bad order is refused by the console before it reaches the broker.
    status, bad, _ = console.request("/api/command", {"target": "all", "action": "message", "text": "x", "duration": 0})
    assert status == 400 and "duration" in bad["error"]
    status, bad, _ = console.request("/api/command", {"target": "group", "where": "#", "action": "stop_all"})
    assert status == 400
    # A group order: only south answers.
    status, body, _ = console.request("/api/command", {"target": "group", "where": "south", "action": "set",
                                                       "settings": {"name": "South wing"}})
    assert status == 200
    wait_for("south renamed", lambda: [r["name"] for r in console.rooms("south")["rooms"]] == ["South wing"])
    assert [r["name"] for r in console.rooms("north")["rooms"]] == ["Room k3", "Room k1"]
    if EVIDENCE:
        shoot_page(console, os.path.join(EVIDENCE, "console-real-rooms.png"))


def test_history_and_restart(site):
    broker, console, receivers = site
    client = broker.client()
    try:
        for _ in range(3):
            client.publish("tavora/south/k2/events", {"kind": "share_started", "sender": "10.1.1.1", "kind2": "x",
                                                      "at": int(time.time() * 1000)})
        assert console.login() == 200
        day = time.strftime("%Y-%m-%d", time.gmtime())
        wait_for("history", lambda: ("%s,south/k2,3" % day) in console.request("/api/history.csv")[1].decode())
    finally:
        client.close()
    before = sorted((r["id"], r["online"], r["name"]) for r in console.rooms()["rooms"])
    console.stop()
    console.start()
    assert console.login() == 200
    wait_for("same fleet after a restart",
             lambda: sorted((r["id"], r["online"], r["name"]) for r in console.rooms()["rooms"]) == before)
    assert ("%s,south/k2,3" % day) in console.request("/api/history.csv")[1].decode()
    # A killed receiver goes offline (its last will).
    receivers["k2"].proc.send_signal(signal.SIGKILL)
    receivers["k2"].proc.wait()
    wait_for("k2 offline", lambda: [r["online"] for r in console.rooms("south")["rooms"]] == [False])
    assert "offline" in console.rooms("south")["rooms"][0]["alerts"]


def shoot_page(console, path):
    """The fleet page as a browser shows it, logged in (tools/fleet/pageshot.py)."""
    from pageshot import shoot
    shoot("https://127.0.0.1:%d/" % console.port, console.cookie, path)
