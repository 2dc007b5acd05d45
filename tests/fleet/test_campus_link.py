"""The campus link end to end: mosquitto with TLS, per-room passwords and the ACL;
three real receivers on screens of their own report online and their state, take
messages (read back from their screens by OCR), group orders reach only their group,
an emergency covers a running share, a frozen receiver goes offline by its keep-alive,
a room's credentials cannot publish for another room or give orders, and malformed or
expired commands are refused and answered."""
import io
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import pytest
from PIL import Image

from campus_rig import Broker, Screen, campus_receiver, ocr
from tavora_rig import scaled

DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "sender", "demo.py")
ROOMS = {"r1": "bldg-a/floor-1", "r2": "bldg-a/floor-2", "r3": "bldg-b"}
KEEPALIVE = 5
BROKER_CHECK_S = 5
EVIDENCE = os.environ.get("TAVORA_FLEET_SHOTS")


def expiry(seconds=60):
    return int(time.time() * 1000) + seconds * 1000


def order(action, cmd_id, **fields):
    return dict(fields, id=cmd_id, expires=expiry(), action=action)


def replies_to(console, cmd_id, rooms, timeout=20):
    """room -> reply for `cmd_id` from each of `rooms`."""
    got = {}
    deadline = time.time() + scaled(timeout)
    while set(got) != set(rooms) and time.time() < deadline:
        topic, payload, _ = console.wait_message(
            lambda t, p: t.endswith("/reply") and json.loads(p).get("id") == cmd_id, timeout=deadline - time.time())
        reply = json.loads(payload)
        got[reply["room"]] = reply
    assert set(got) == set(rooms), (cmd_id, got)
    return got


def red_share(image):
    """Part of the screen in the emergency's red."""
    small = image.convert("RGB").resize((96, 54))
    red = sum(1 for r, g, b in small.getdata() if r > 150 and g < 40 and b < 60)
    return red / (96 * 54)


def wait_text(screen, words, timeout=30):
    deadline = time.time() + scaled(timeout)
    text = ""
    while time.time() < deadline:
        shot = screen.grab()
        text = ocr(shot)
        if all(w in text.upper() for w in words):
            return text
        time.sleep(0.3)
    if EVIDENCE:
        shot.save(os.path.join(EVIDENCE, "missing-text.png"))
    raise AssertionError("never on screen %s: %r (read %r)" % (screen.display, words, text))


@pytest.fixture(scope="module")
def campus():
    folder = tempfile.mkdtemp(prefix="campus-")
    broker = Broker(folder, ROOMS)
    screens = {room: Screen() for room in ROOMS}
    console = broker.client()
    console.subscribe("tavora/#")
    receivers = {}
    started = {}
    try:
        for room, group in ROOMS.items():
            r = campus_receiver(broker, room, group, screens[room], keepalive=KEEPALIVE if room == "r3" else None,
                                presets={"multi_screen": "false", "locked": "multi_screen"} if room == "r1" else None)
            started[room] = time.monotonic()
            receivers[room] = r.start()
        yield broker, console, receivers, started
    finally:
        for r in receivers.values():
            if r.proc and r.proc.poll() is None:
                os.kill(r.proc.pid, signal.SIGCONT)
            r.stop()
        console.close()
        for s in screens.values():
            s.stop()
        broker.stop()


def test_rooms_report_online_and_state(campus):
    broker, console, receivers, started = campus
    for room, r in receivers.items():
        deadline = started[room] + scaled(5)
        while console.value(r.prefix + "/online") != b"true" and time.monotonic() < deadline:
            time.sleep(0.05)
        assert console.value(r.prefix + "/online") == b"true", "%s not online within 5 s" % room
    for room, r in receivers.items():
        deadline = time.time() + scaled(10)
        while console.value(r.prefix + "/state") is None and time.time() < deadline:
            time.sleep(0.1)
        state = json.loads(console.value(r.prefix + "/state"))
        assert state["name"] == "Room " + room and state["room"] == room and state["group"] == ROOMS[room]
        assert state["screen"] == {"width": 1920, "height": 1080}
        assert state["passwordSet"] is False and "password" not in state
        assert state["senders"] == [] and state["layout"] == "grid"
        assert state["memory"] > 0 and state["version"]


def test_message_to_all_shows_on_every_screen(campus):
    broker, console, receivers, _ = campus
    console.publish("tavora/all/cmd", order("message", "all-1", text="BUILDING CLOSES AT SIX", level="warning",
                                             duration=60))
    got = replies_to(console, "all-1", ROOMS)
    assert all(reply["ok"] for reply in got.values()), got
    for r in receivers.values():
        wait_text(r.screen, ["BUILDING", "CLOSES"])
    console.publish("tavora/all/cmd", order("withdraw", "all-2"))
    replies_to(console, "all-2", ROOMS)


def test_group_order_reaches_only_its_group(campus):
    broker, console, receivers, _ = campus
    console.publish("tavora/bldg-a/cmd", order("set", "grp-1", settings={"name": "Wing A", "password": {"random": True}}))
    got = replies_to(console, "grp-1", ["r1", "r2"])
    assert all(g["ok"] for g in got.values())
    # Orders from one client reach each room in the order they were sent: once r3 has
    # answered the next one, it would have answered the group's.
    console.publish("tavora/all/cmd", order("withdraw", "grp-2"))
    replies_to(console, "grp-2", ROOMS)
    seen = []
    while not console.messages.empty():
        seen.append(console.messages.get())
    assert not any(t == receivers["r3"].prefix + "/reply" and json.loads(p)["id"] == "grp-1" for t, p, _ in seen)
    for room in ("r1", "r2"):
        prefix = receivers[room].prefix + "/state"
        deadline = time.time() + scaled(10)
        while time.time() < deadline and json.loads(console.value(prefix))["name"] != "Wing A":
            time.sleep(0.1)
        state = json.loads(console.value(prefix))
        assert state["name"] == "Wing A" and state["passwordSet"] is True
    assert json.loads(console.value(receivers["r3"].prefix + "/state"))["name"] == "Room r3"


def test_a_setting_the_pcs_presets_lock_is_answered_as_locked(campus):
    _, console, _, _ = campus
    console.publish("tavora/bldg-a/floor-1/r1/cmd", order("set", "lock-1", settings={"multi_screen": True}))
    reply = replies_to(console, "lock-1", ["r1"])["r1"]
    assert "locked" in reply["outcome"] and "multi_screen" in reply["outcome"], reply


def test_update_check_order_runs_the_receivers_own_check(campus):
    broker, console, receivers, _ = campus
    r3 = receivers["r3"]
    line = "update check skipped"  # this build has no update service: the check says so
    before = r3.log().count(line)
    console.publish(r3.prefix + "/cmd", order("check_update", "up-1"))
    assert replies_to(console, "up-1", ["r3"])["r3"]["ok"]
    deadline = time.time() + scaled(20)
    while r3.log().count(line) == before and time.time() < deadline:
        time.sleep(0.1)
    assert r3.log().count(line) == before + 1


def test_lockout_is_reported_as_an_event(campus):
    """Five wrong moderator logins at a room (its password was set by the group order
    above) lock the address out, and the console hears of it."""
    import http.client
    import ssl
    broker, console, receivers, _ = campus
    r1 = receivers["r1"]
    port = r1.ports["SHARE"]
    ctx = ssl.create_default_context()
    ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE  # the room's own certificate
    for _ in range(5):
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=scaled(10),
                                           source_address=("127.0.0.7", 0))
        conn.request("POST", "/api/login", body=json.dumps({"password": "nope"}),
                     headers={"Origin": "https://127.0.0.1:%d" % port, "Host": "127.0.0.1:%d" % port,
                              "Content-Type": "application/json"})
        assert conn.getresponse().status == 401
        conn.close()
    _, event, _ = console.wait_message(lambda t, p: t == r1.prefix + "/events" and json.loads(p)["kind"] == "lockout")
    event = json.loads(event)
    assert event["address"] == "127.0.0.7" and event["seconds"] == 30


@pytest.mark.parametrize("payload,outcome,answered_id", [
    (b"{not json", "refused: not a JSON object", ""),
    (json.dumps({"id": "old-1", "expires": 1000, "action": "stop_all"}), "refused: expired", "old-1"),
    (json.dumps({"id": "big-1", "expires": 0, "pad": "x" * 9000}), "refused: too large", ""),
    (json.dumps({"id": "odd-1", "expires": expiry(), "action": "reboot_all"}), "refused: unknown action", "odd-1"),
])
def test_bad_commands_are_refused_and_answered(campus, payload, outcome, answered_id):
    broker, console, receivers, _ = campus
    r1 = receivers["r1"]
    console.publish(r1.prefix + "/cmd", payload)
    _, reply, _ = console.wait_message(lambda t, p: t == r1.prefix + "/reply" and json.loads(p)["outcome"] == outcome)
    reply = json.loads(reply)
    assert reply["ok"] is False and reply["id"] == answered_id and reply["room"] == "r1"
    assert r1.alive()


def test_room_credentials_cannot_speak_for_others(campus):
    broker, console, receivers, _ = campus
    r1, r2 = receivers["r1"], receivers["r2"]
    forbidden = [r2.prefix + "/state", r2.prefix + "/online", r1.prefix + "/cmd", "tavora/all/cmd",
                 "tavora/bldg-a/cmd"]
    for topic in forbidden:
        out = subprocess.run(["mosquitto_pub", "-V", "mqttv5", "-q", "1", "-h", "localhost", "-p", str(broker.port),
                              "--cafile", broker.ca, "-u", "r1", "-P", broker.passwords["r1"], "-t", topic,
                              "-m", '{"forged":true}'], capture_output=True, text=True, timeout=scaled(20))
        assert "not authorized" in (out.stdout + out.stderr).lower(), (topic, out.stdout, out.stderr)
    # What the room may send still arrives, after (and so behind) the refused ones.
    subprocess.run(["mosquitto_pub", "-V", "mqttv5", "-q", "1", "-h", "localhost", "-p", str(broker.port),
                    "--cafile", broker.ca, "-u", "r1", "-P", broker.passwords["r1"], "-t", r1.prefix + "/events",
                    "-m", '{"kind":"probe"}'], check=True, timeout=scaled(20))
    console.wait_message(lambda t, p: t == r1.prefix + "/events" and b"probe" in p)
    assert json.loads(console.value(r2.prefix + "/state")).get("forged") is None
    assert console.value(r2.prefix + "/online") == b"true"


def test_emergency_covers_a_running_share(campus):
    broker, console, receivers, _ = campus
    r1 = receivers["r1"]
    # With a password set only a mirror that passed it shows; the test knows this one.
    console.publish(r1.prefix + "/cmd", order("set", "em-0", settings={"password": "campus7"}))
    assert replies_to(console, "em-0", ["r1"])["r1"]["ok"]
    env = dict(os.environ, **r1.extra_env)
    demo = subprocess.Popen([sys.executable, DEMO, "--seconds", "60", "--size", "1280x720", "--password", "campus7"],
                            env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        console.wait_message(lambda t, p: t == r1.prefix + "/events" and json.loads(p)["kind"] == "share_started",
                             timeout=30)
        deadline = time.time() + scaled(20)
        while time.time() < deadline:
            senders = json.loads(console.value(r1.prefix + "/state"))["senders"]
            if senders and senders[0]["shown"] and senders[0]["kind"] == "mirror":
                break
            time.sleep(0.1)
        assert senders and senders[0]["shown"], senders
        before = red_share(r1.screen.grab())  # the test picture has some red of its own
        assert before < 0.5
        if EVIDENCE:
            r1.screen.grab().save(os.path.join(EVIDENCE, "share-before-emergency.png"))
        console.publish(r1.prefix + "/cmd", order("message", "em-1", text="EVACUATE THE BUILDING NOW",
                                                  level="emergency", duration=120))
        assert replies_to(console, "em-1", ["r1"])["r1"]["ok"]
        deadline = time.time() + scaled(20)
        while red_share(r1.screen.grab()) < 0.9 and time.time() < deadline:
            time.sleep(0.2)
        shot = r1.screen.grab()
        assert red_share(shot) >= 0.9, "the emergency does not cover the screen (%.2f)" % red_share(shot)
        wait_text(r1.screen, ["EVACUATE", "BUILDING"])
        if EVIDENCE:
            shot.save(os.path.join(EVIDENCE, "emergency-over-share.png"))
        # A click at the room does not end it; a screenshot order answered after the
        # click shows it still there.
        subprocess.run(["xdotool", "mousemove", "960", "540", "click", "1"], env=dict(env, DISPLAY=r1.screen.display),
                       check=True)
        console.publish(r1.prefix + "/cmd", order("screenshot", "shot-1"))
        assert replies_to(console, "shot-1", ["r1"])["r1"]["ok"]
        _, jpeg, _ = console.wait_message(lambda t, p: t == r1.prefix + "/screenshot")
        picture = Image.open(io.BytesIO(jpeg))
        assert picture.format == "JPEG" and picture.width <= 1280
        assert red_share(picture) >= 0.9 and red_share(r1.screen.grab()) >= 0.9
        # A second screenshot at once is refused by the rate cap.
        console.publish(r1.prefix + "/cmd", order("screenshot", "shot-2"))
        assert not replies_to(console, "shot-2", ["r1"])["r1"]["ok"]
        console.publish(r1.prefix + "/cmd", order("withdraw", "em-2"))
        replies_to(console, "em-2", ["r1"])
        deadline = time.time() + scaled(20)
        while red_share(r1.screen.grab()) > before + 0.1 and time.time() < deadline:
            time.sleep(0.2)
        assert red_share(r1.screen.grab()) <= before + 0.1
    finally:
        demo.kill()
        demo.wait()


def test_rooms_come_back_after_the_broker_restarts(campus):
    broker, console, receivers, _ = campus
    console.close()
    broker.stop()  # retained messages go with it (no persistence)
    broker.start()
    fresh = broker.client()
    fresh.subscribe("tavora/#")
    try:
        for r in receivers.values():
            deadline = time.time() + scaled(20)
            while time.time() < deadline and not (fresh.value(r.prefix + "/online") == b"true"
                                                  and fresh.value(r.prefix + "/state")):
                time.sleep(0.1)
            assert fresh.value(r.prefix + "/online") == b"true" and fresh.value(r.prefix + "/state"), r.room
    finally:
        fresh.close()
    console.__init__(broker, *broker.console)
    console.subscribe("tavora/#")


def test_restart_order_starts_the_receiver_again(campus):
    broker, console, receivers, _ = campus
    r2 = receivers["r2"]
    pid = r2.proc.pid
    while not console.messages.empty():
        console.messages.get()
    console.publish(r2.prefix + "/cmd", order("restart", "rs-1"))
    assert replies_to(console, "rs-1", ["r2"])["r2"]["outcome"] == "restarting"
    online = r2.prefix + "/online"
    console.wait_message(lambda t, p: t == online and p == b"false", timeout=30)
    console.wait_message(lambda t, p: t == online and p == b"true", timeout=30)
    # The same process (a service manager keeps tracking it), running a new program image.
    assert r2.alive() and r2.proc.pid == pid
    r2.wait_for_log("App run over....")
    assert r2.log().count("App run over....") == 2
    # It still takes orders.
    console.publish(r2.prefix + "/cmd", order("withdraw", "rs-2"))
    assert replies_to(console, "rs-2", ["r2"])["r2"]["ok"]


def test_frozen_receiver_goes_offline_by_keepalive(campus):
    broker, console, receivers, _ = campus
    r3 = receivers["r3"]
    assert console.value(r3.prefix + "/online") == b"true"
    while not console.messages.empty():
        console.messages.get()
    # Stopped, not killed: its connection stays open, as when a room loses its network.
    os.kill(r3.proc.pid, signal.SIGSTOP)
    frozen = time.monotonic()
    _, _, when = console.wait_message(lambda t, p: t == r3.prefix + "/online" and p == b"false", timeout=30)
    took = when - frozen
    # 1.5 keep-alives is the broker's rule; mosquitto 2.0 looks at its clients' keep-alives
    # only every few seconds (BROKER_CHECK_S), which comes on top.
    assert took <= 1.5 * KEEPALIVE + BROKER_CHECK_S + scaled(1.0), "offline after %.1f s" % took
    os.kill(r3.proc.pid, signal.SIGKILL)
    r3.proc.wait()
