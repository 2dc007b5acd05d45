"""The PC's presets (TavoraServer/TavoraServer.ini in the first folder of XDG_CONFIG_DIRS,
/etc/xdg on an installed PC): defaults for a fresh account, a name pattern with the host
name, a password policy applied at each start, and keys that nobody can change."""
import os
import re
import socket

import pytest

from tavora_rig import Receiver, connect, recv_until_quiet, wait_port

CONTROL = 8121


def ask(chunk, source="127.0.0.2"):
    s = connect(CONTROL, source)
    try:
        s.sendall(chunk)
        return recv_until_quiet(s)
    finally:
        s.close()


def verified(password, *commands):
    """Commands on one connection that first proves the password (senders must, to change
    anything while one is set); the answer of the last."""
    s = connect(CONTROL, "127.0.0.6")
    try:
        if password:
            s.sendall(b"CHECKPASSWORD " + password.encode())
            assert recv_until_quiet(s) == b"check success\r\n\r\n"
        answer = b""
        for c in commands:
            s.sendall(c)
            answer = recv_until_quiet(s)
        return answer
    finally:
        s.close()


def presets(tmp_path, text):
    folder = tmp_path / "etc-xdg" / "TavoraServer"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "TavoraServer.ini").write_text("[General]\n" + text)
    return str(tmp_path / "etc-xdg")


def user_file(home):
    path = os.path.join(home, ".config", "TavoraServer", "TavoraServer.ini")
    return open(path).read() if os.path.exists(path) else ""


@pytest.mark.parametrize("pattern", ["Room %h", "%h-physics-lab"])
def test_the_name_pattern_takes_the_host_name_cut_to_the_rule(tmp_path, pattern):
    dirs = presets(tmp_path, "name=%s\nmulti_screen=true\n" % pattern)
    with Receiver(env={"XDG_CONFIG_DIRS": dirs}):
        wait_port(CONTROL)
        want = pattern.replace("%h", socket.gethostname().split(".")[0])[:11]
        assert ask(b"getServerName").decode() == want


def test_a_locked_key_refuses_senders_and_keeps_the_pc_value(tmp_path):
    dirs = presets(tmp_path, "name=Hall A\npassword=4711\nlocked=name, password\n")
    with Receiver(env={"XDG_CONFIG_DIRS": dirs}) as r:
        wait_port(CONTROL)
        assert ask(b"getServerName") == b"Hall A"
        assert verified("4711", b"setServerName Elsewhere", b"setServerPassword 1234", b"getServerName") == b"Hall A"
        verified("4711")  # the password is still the PC's
        r.wait_for_log("name is locked by the PC's presets")
        r.wait_for_log("password is locked by the PC's presets")
        assert "Elsewhere" not in user_file(r.home) and "1234" not in user_file(r.home)


def test_an_unlocked_preset_is_only_a_default(tmp_path):
    dirs = presets(tmp_path, "name=Hall B\n")
    with Receiver(env={"XDG_CONFIG_DIRS": dirs}):
        wait_port(CONTROL)
        assert ask(b"getServerName") == b"Hall B"
        ask(b"setServerName Own name")
        assert ask(b"getServerName") == b"Own name"


def stored_password(home):
    lines = [l for l in user_file(home).splitlines() if l.startswith("password=")]
    return lines[0][len("password="):] if lines else None


@pytest.mark.parametrize("policy,want", [("none", ""), ("fixed", "2468"), ("random", None)])
def test_the_password_policy_applies_at_each_start(tmp_path, policy, want):
    dirs = presets(tmp_path, "password=2468\npassword_policy=%s\n" % policy)
    home = str(tmp_path / "home")
    os.makedirs(home)
    with Receiver(home=home, env={"XDG_CONFIG_DIRS": dirs}) as r:
        wait_port(CONTROL)
        r.wait_for_log("password_policy %s applied" % policy)
        verified(stored_password(home), b"setServerPassword 97531")  # changed during the run ...
        verified("97531")
    with Receiver(home=home, env={"XDG_CONFIG_DIRS": dirs}) as r:  # ... and undone by the next start
        wait_port(CONTROL)
        r.wait_for_log("password_policy %s applied" % policy)
        value = stored_password(home)
        if want is None:
            assert value is not None and re.fullmatch(r"[2-9a-hjkmnp-z]{10}", value), value
        else:
            assert value == want, user_file(home)
