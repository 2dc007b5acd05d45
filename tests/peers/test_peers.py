"""Who a peer is, black-box: the receiver runs in a namespace of its own and the test
is a laptop on the other end of a veth pair, choosing the IPv6 source address of each
connection. An IPv4-compatible address (::127.0.0.1, ::10.77.0.5) is neither the PC
nor the IPv4 host it spells; ::1 on the PC is the PC; guessing from many addresses of
one /64, or from many /64s, runs into the lock-out."""
import http.client
import json
import os
import re
import socket
import ssl
import tempfile

import pytest

from netns_rig import LAPTOP_V4, LAPTOP_V6, PC_V4, PC_V6, PcNamespace
from tavora_rig import Receiver, scaled

SHARE, CONTROL = 52443, 8121
PASSWORD = "k7m3p9x2qa"


def tls():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # the receiver started here, its own certificate
    return ctx


def api(source, path, body=None, cookie=None, host=PC_V6):
    """(status, JSON body, Set-Cookie) of one moderator request from `source`."""
    authority = "[%s]:%d" % (host, SHARE) if ":" in host else "%s:%d" % (host, SHARE)
    conn = http.client.HTTPSConnection(host, SHARE, context=tls(), timeout=scaled(10),
                                       source_address=(source, 0))
    headers = {"Host": authority, "Origin": "https://" + authority, "Content-Type": "application/json"}
    if cookie:
        headers["Cookie"] = "tavora_moderator=" + cookie
    conn.request("POST" if body is not None else "GET", path,
                 body=None if body is None else json.dumps(body), headers=headers)
    r = conn.getresponse()
    answer = json.loads(r.read() or b"{}")
    conn.close()
    return r.status, answer, r.getheader("Set-Cookie") or ""


def login(source, password, host=PC_V6):
    """(status, error) of one moderator login from `source`."""
    status, body, _ = api(source, "/api/login", {"password": password}, host=host)
    return status, body.get("error")


def pc_login(pc, password):
    """A moderator login from the PC itself over IPv6 loopback, with curl."""
    out = pc.run(["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                  "-H", "Origin: https://[::1]:%d" % SHARE, "-H", "Content-Type: application/json",
                  "--data", json.dumps({"password": password}),
                  "https://[::1]:%d/api/login" % SHARE], capture_output=True, text=True)
    return int(out.stdout or 0)


def check_password(source, password):
    with socket.create_connection((PC_V4, CONTROL), timeout=scaled(10), source_address=(source, 0)) as s:
        s.sendall(b"CHECKPASSWORD " + password.encode() + b"\r\n\r\n")
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = s.recv(256)
            if not chunk:
                break
            reply += chunk
    return reply.decode().strip()


def start(pc, settings):
    home = tempfile.mkdtemp(prefix="tavora-home-")
    config = os.path.join(home, ".config", "TavoraServer")
    os.makedirs(config)
    with open(os.path.join(config, "TavoraServer.ini"), "w") as f:
        f.write("[General]\n" + settings)
    r = Receiver(home=home, preexec=pc.enter).start()
    r.wait_for_log("share port %d listening" % SHARE)
    return r


@pytest.fixture
def pc():
    with PcNamespace() as ns:
        yield ns


def test_ipv4_compatible_loopback_is_not_the_pc(pc):
    pc.add_laptop_addresses(["::127.0.0.1"])
    r = start(pc, "")
    try:
        # No password set: the page belongs to whoever sits at the PC, and only there.
        assert login("::127.0.0.1", "") == (403, "no-password")
        assert login(LAPTOP_V4, "", host=PC_V4) == (403, "no-password")
        log = r.log()
        assert "moderator 127.0.0.1: login" not in log, log[-3000:]
    finally:
        r.stop()


def test_ipv6_loopback_is_the_pc(pc):
    r = start(pc, "")
    try:
        assert pc_login(pc, "") == 200
        r.wait_for_log("moderator ::1: login")
    finally:
        r.stop()


def test_ipv4_compatible_failures_stay_its_own(pc):
    compat = "::10.77.0.5"
    pc.add_laptop_addresses([compat])
    r = start(pc, "password=%s\n" % PASSWORD)
    try:
        # The IPv4-compatible form is locked out as itself...
        answers = [login(compat, "wrong%d" % i)[0] for i in range(6)]
        assert answers == [401] * 5 + [429], answers
        r.wait_for_log("moderator ::10.77.0.5: wrong password")
        # ...not as the IPv4 host whose digits it carries.
        assert check_password(LAPTOP_V4, PASSWORD) == "check success"
    finally:
        r.stop()


def test_rotation_inside_one_64_is_locked_out(pc):
    one_net = ["fd77::1:%x" % i for i in range(1, 31)]
    pc.add_laptop_addresses(one_net + ["fd77:0:0:2::5"])
    r = start(pc, "password=%s\n" % PASSWORD)
    try:
        # A new address of the same /64 is refused as well, but not another /64.
        answers = [login(a, "wrong")[0] for a in one_net]
        assert 429 in answers, answers
        refused_from = answers.index(429)
        assert refused_from <= 20 and set(answers[refused_from:]) == {429}, answers
        assert login("fd77:0:0:2::5", "wrong")[0] == 401
    finally:
        r.stop()


def test_rotation_across_64s_meets_the_receiver_wide_budget(pc):
    other_nets = ["fd77:0:0:%x::%x" % (i, i + 8) for i in range(1, 61)]
    pc.add_laptop_addresses(other_nets)
    r = start(pc, "password=%s\n" % PASSWORD)
    try:
        answers = [login(a, "wrong")[0] for a in other_nets]
        assert 429 in answers, answers
        assert answers.index(429) <= 50 and set(answers[answers.index(429):]) == {429}, answers
        # The PC itself is not held by the others' guessing.
        assert pc_login(pc, PASSWORD) == 200
    finally:
        r.stop()


def test_logging_in_again_and_again_does_not_push_out_the_teacher(pc):
    pc.add_laptop_addresses(["fd77::66"] + ["fd77::2:%x" % i for i in range(1, 21)])
    r = start(pc, "password=%s\n" % PASSWORD)
    try:
        status, _, cookie = api(LAPTOP_V6, "/api/login", {"password": PASSWORD})
        assert status == 200, status
        teacher = re.match(r"tavora_moderator=([0-9a-f]+);", cookie).group(1)
        # A visitor who read the password logs in over and over, from one address and
        # from many.
        again = [login("fd77::66", PASSWORD)[0] for _ in range(12)]
        many = [login("fd77::2:%x" % i, PASSWORD)[0] for i in range(1, 21)]
        assert set(again) == {200}, again
        assert 200 in many and set(many[many.index(200):]) <= {200, 503}, many
        assert api(LAPTOP_V6, "/api/state", cookie=teacher)[0] == 200
    finally:
        r.stop()
