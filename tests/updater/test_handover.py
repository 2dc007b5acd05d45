"""The whole update through a receiver-side program: a local update service offers an
installer, Upgrade is pressed, the download is checked against the signed manifest
beside it, and a verified installer is handed to the desktop's opener (a stand-in
xdg-open on PATH) from a private folder before the program ends with 0; an installer
the signed manifest does not vouch for, as the offered and a newer version, opens
nothing."""
import hashlib
import json
import os
import stat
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


SIGN_UPDATE = os.path.join(HERE, "..", "..", "scripts", "sign-update.sh")


def publish(world, name, data, code):
    """The installer as a release publishes it (scripts/sign-update.sh), with the
    detached signature of the installer itself that earlier releases carried."""
    path = os.path.join(world["state"], "files", name)
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run([SIGN_UPDATE, path, str(code), world["key"]], check=True, capture_output=True)
    with open(path + ".sig", "wb") as f:
        f.write(sign(world, data))


def manifest_of(name, data, code):
    return b"sha256=%s\nversion_code=%d\nfile=%s\n" % (
        hashlib.sha256(data).hexdigest().encode(), code, name.encode())


def put(world, name, content):
    path = os.path.join(world["state"], "files", name)
    if content is None:
        if os.path.exists(path):
            os.remove(path)
    else:
        with open(path, "wb") as f:
            f.write(content)


def run_update(world, name, code="3"):
    data = open(os.path.join(world["state"], "files", name), "rb").read()
    url = "http://127.0.0.1:%d/ranged/%s" % (world["port"], name)
    with open(os.path.join(world["state"], "answer.json"), "w") as f:
        json.dump({"status": "ok", "need_update": True, "version_code": code, "app_url": url,
                   "md5Code": hashlib.md5(data).hexdigest(), "update_info": "Test%20release"}, f)
    home = os.path.join(world["top"], "home-" + name)
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    env.update({
        "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_RUNTIME_DIR": runtime,
        "PATH": world["bindir"] + ":" + env["PATH"],
        "TAVORA_UPDATE_URL": "http://127.0.0.1:%d/app/help/upload/WindowsTavoraUpdate.php" % world["port"],
        "TAVORA_UPDATE_PUBKEY": world["pub"], "TAVORA_UPDATE_ALLOW_HTTP": "1",
        "QT_QPA_PLATFORM": "xcb",
    })
    env.pop("XDG_CURRENT_DESKTOP", None)
    proc = subprocess.run([program("update_handover")], env=env, capture_output=True, timeout=120)
    return proc, os.path.join(home, "Downloads", name), runtime


def sign(world, data, key=None):
    # Ed25519 signs the whole message at once: openssl wants it in a file.
    message = os.path.join(world["top"], "message")
    with open(message, "wb") as f:
        f.write(data)
    return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key or world["key"],
                           "-in", message], capture_output=True, check=True).stdout


def test_verified_installer_is_handed_over_from_a_private_folder(world):
    data = os.urandom(1000)
    publish(world, "good.deb", data, 3)
    proc, path, runtime = run_update(world, "good.deb")
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    with open(world["opened"]) as f:
        (opened,) = f.read().split()
    opened = opened[len("file://"):] if opened.startswith("file://") else opened
    folder = os.path.dirname(opened)
    assert os.path.dirname(folder) == runtime and os.path.basename(opened) == "good.deb"
    info = os.stat(folder)
    assert stat.S_IMODE(info.st_mode) == 0o700 and info.st_uid == os.getuid()
    with open(opened, "rb") as f:
        assert f.read() == data
    assert b"do install " + opened.encode() in proc.stderr


def other_key(world):
    key = os.path.join(world["top"], "other.pem")
    if not os.path.exists(key):
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key], check=True)
    return key


def downgrade(world, name, data):
    # A release of version 1, validly signed when it was new, offered as version 3.
    publish(world, name, data, 1)


def same_version(world, name, data):
    publish(world, name, data, 2)  # the running version's code is 2
    return "2"


def other_version(world, name, data):
    publish(world, name, data, 4)


def bad_signature(world, name, data):
    publish(world, name, data, 3)
    put(world, name + ".manifest.sig", sign(world, manifest_of(name, data, 3), other_key(world)))


def tampered_manifest(world, name, data):
    publish(world, name, data, 3)
    put(world, name + ".manifest", manifest_of(name, data, 3).replace(b"=3\n", b"=03\n"))


def missing_signature(world, name, data):
    publish(world, name, data, 3)
    put(world, name + ".manifest.sig", None)


def missing_manifest(world, name, data):
    publish(world, name, data, 3)
    put(world, name + ".manifest", None)


def hash_mismatch(world, name, data):
    publish(world, name, data, 3)
    other = manifest_of(name, b"another installer", 3)
    put(world, name + ".manifest", other)
    put(world, name + ".manifest.sig", sign(world, other))


def other_file(world, name, data):
    publish(world, name, data, 3)
    other = manifest_of("other.deb", data, 3)
    put(world, name + ".manifest", other)
    put(world, name + ".manifest.sig", sign(world, other))


@pytest.mark.parametrize("case", [downgrade, same_version, other_version, bad_signature,
                                  tampered_manifest, missing_signature, missing_manifest,
                                  hash_mismatch, other_file], ids=lambda c: c.__name__)
def test_installer_the_signed_manifest_does_not_vouch_for_opens_nothing(world, case):
    name = case.__name__.replace("_", "-") + ".deb"
    data = os.urandom(1000)
    code = case(world, name, data) or "3"
    proc, path, runtime = run_update(world, name, code)
    assert proc.returncode == 3, proc.stderr.decode(errors="replace")
    assert not os.path.exists(world["opened"])
    assert not os.path.exists(path)
    assert os.listdir(runtime) == []
