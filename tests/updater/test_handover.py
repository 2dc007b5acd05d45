"""The whole update through a receiver-side program: a local update service offers an
installer, Upgrade is pressed, the download is checked, and a verified installer is
handed to the desktop's opener (a stand-in xdg-open on PATH) before the program ends
with 0; a bad or missing signature opens nothing."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import pytest

from tavora_rig import program

HERE = os.path.dirname(__file__)


@pytest.fixture()
def world():
    top = tempfile.mkdtemp(prefix="tavora-update-")
    state = os.path.join(top, "state")
    os.makedirs(os.path.join(state, "files"))
    service = subprocess.Popen([sys.executable, os.path.join(HERE, "update_service.py"), state],
                               stdout=subprocess.PIPE)
    port = int(service.stdout.readline())
    key = os.path.join(top, "key.pem")
    pub = os.path.join(top, "pub.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key], check=True)
    subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pub], check=True)
    bindir = os.path.join(top, "bin")
    os.makedirs(bindir)
    opened = os.path.join(top, "opened.txt")
    with open(os.path.join(bindir, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % opened)
    os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
    yield dict(top=top, state=state, port=port, key=key, pub=pub, bindir=bindir, opened=opened)
    service.kill()
    service.wait()


def run_update(world, name, data, signature):
    with open(os.path.join(world["state"], "files", name), "wb") as f:
        f.write(data)
    if signature is not None:
        with open(os.path.join(world["state"], "files", name + ".sig"), "wb") as f:
            f.write(signature)
    url = "http://127.0.0.1:%d/ranged/%s" % (world["port"], name)
    with open(os.path.join(world["state"], "answer.json"), "w") as f:
        json.dump({"status": "ok", "need_update": True, "version_code": "3", "app_url": url,
                   "md5Code": hashlib.md5(data).hexdigest(), "update_info": "Test%20release"}, f)
    home = os.path.join(world["top"], "home-" + name)
    env = dict(os.environ)
    env.update({
        "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "PATH": world["bindir"] + ":" + env["PATH"],
        "TAVORA_UPDATE_URL": "http://127.0.0.1:%d/app/help/upload/WindowsTavoraUpdate.php" % world["port"],
        "TAVORA_UPDATE_PUBKEY": world["pub"], "TAVORA_UPDATE_ALLOW_HTTP": "1",
        "QT_QPA_PLATFORM": "xcb",
    })
    env.pop("XDG_CURRENT_DESKTOP", None)
    proc = subprocess.run([program("update_handover")], env=env, capture_output=True, timeout=120)
    return proc, os.path.join(home, "Downloads", name)


def sign(world, data):
    # Ed25519 signs the whole message at once: openssl wants it in a file.
    message = os.path.join(world["top"], "message")
    with open(message, "wb") as f:
        f.write(data)
    return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", world["key"],
                           "-in", message], capture_output=True, check=True).stdout


def test_verified_installer_is_handed_over_and_the_program_ends(world):
    data = os.urandom(1000)
    proc, path = run_update(world, "good.deb", data, sign(world, data))
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    with open(world["opened"]) as f:
        assert f.read().split() in ([path], ["file://" + path])
    with open(path, "rb") as f:
        assert f.read() == data
    assert b"do install " + path.encode() in proc.stderr


@pytest.mark.parametrize("case", ["bad", "missing"])
def test_bad_or_missing_signature_opens_nothing(world, case):
    data = os.urandom(1000)
    signature = sign(world, b"another installer") if case == "bad" else None
    proc, path = run_update(world, case + ".deb", data, signature)
    assert proc.returncode == 3, proc.stderr.decode(errors="replace")
    assert not os.path.exists(world["opened"])
    assert not os.path.exists(path)
