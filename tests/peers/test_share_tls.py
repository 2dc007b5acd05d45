"""The share port's TLS as a laptop on the room's network sees it: only AEAD suites on
TLS 1.2 (TLS 1.3 as it is), and a certificate renewed for a new address of the PC
keeps its key, so the public key a visitor checked stays the same."""
import os
import ssl
import subprocess
import tempfile

import pytest

from netns_rig import PC_V4, PcNamespace, ip
from tavora_rig import Receiver, scaled

SHARE = 52443


@pytest.fixture
def pc():
    with PcNamespace() as ns:
        yield ns


def start(pc, home):
    r = Receiver(home=home, preexec=pc.enter).start()
    r.wait_for_log("share port %d listening" % SHARE)
    return r


def handshake(*options):
    """The suite openssl agreed on, or None when the receiver refused."""
    out = subprocess.run(["openssl", "s_client", "-connect", "%s:%d" % (PC_V4, SHARE)] + list(options),
                         input="", capture_output=True, text=True, timeout=scaled(20))
    for line in out.stdout.splitlines():
        if "Cipher is " in line and "(NONE)" not in line:
            return line.split("Cipher is ")[1].strip()
    return None


def served_certificate():
    pem = ssl.get_server_certificate((PC_V4, SHARE), timeout=scaled(10))
    def x509(*args):
        return subprocess.run(["openssl", "x509", "-noout"] + list(args), input=pem,
                              capture_output=True, text=True, check=True).stdout
    return x509("-pubkey"), x509("-ext", "subjectAltName"), x509("-fingerprint", "-sha256")


SUITES = [  # TLS 1.2 suite, whether the receiver takes it
    ("ECDHE-ECDSA-AES128-GCM-SHA256", True),
    ("ECDHE-ECDSA-AES256-GCM-SHA384", True),
    ("ECDHE-ECDSA-CHACHA20-POLY1305", True),
    ("ECDHE-ECDSA-AES128-SHA", False),
    ("ECDHE-ECDSA-AES256-SHA", False),
    ("ECDHE-ECDSA-AES128-SHA256", False),
    ("ECDHE-ECDSA-AES256-SHA384", False),
]


def test_only_aead_suites(pc):
    r = start(pc, tempfile.mkdtemp(prefix="tavora-home-"))
    try:
        got = {suite: handshake("-tls1_2", "-cipher", suite) for suite, _ in SUITES}
        assert got == {suite: (suite if ok else None) for suite, ok in SUITES}, got
        assert handshake("-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256") == "TLS_AES_128_GCM_SHA256"
    finally:
        r.stop()


def test_a_new_address_keeps_the_key(pc):
    home = tempfile.mkdtemp(prefix="tavora-home-")
    r = start(pc, home)
    try:
        key, names, first = served_certificate()
    finally:
        r.stop()
    assert "IP Address:%s" % PC_V4 in names, names
    ip("addr", "add", "10.77.0.2/24", "dev", pc.pc_if, ns=pc.path)
    r = start(pc, home)
    try:
        key_after, names_after, second = served_certificate()
    finally:
        r.stop()
    assert "IP Address:10.77.0.2" in names_after and "IP Address:%s" % PC_V4 in names_after, names_after
    assert second != first  # renewed for the new address...
    assert key_after == key  # ...with the same key
    ip("addr", "del", "10.77.0.2/24", "dev", pc.pc_if, ns=pc.path)
    r = start(pc, home)
    try:
        # The address is gone again: the certificate that names it still does.
        assert served_certificate()[2] == second
    finally:
        r.stop()
    assert os.stat(os.path.join(home, ".config", "TavoraServer", "share_key.pem")).st_mode & 0o777 == 0o600
