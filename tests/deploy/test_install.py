"""The package installed the way a room PC gets it: the .deb made from this build goes
into a throwaway root (an overlay of this machine's root on a tmpfs, in a mount
namespace of its own, so the host is untouched), the installed receiver runs as a
normal user under a display of its own in the test's private network namespace, and
purging leaves nothing of the package behind."""
import glob
import os
import shutil
import subprocess
import tempfile

from tavora_rig import BIN_DIR, scaled

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.path.dirname(os.path.abspath(BIN_DIR))
EVIDENCE = os.environ.get("TAVORA_INSTALL_EVIDENCE")

# Made in a mount namespace of its own, so every mount goes with the namespace.
OVERLAY = r'''
set -eu
top=$1 deb=$2
mount -t tmpfs tmpfs "$top"
mkdir "$top/upper" "$top/work" "$top/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$top/root"
mount -t proc proc "$top/root/proc"
mount --rbind /dev "$top/root/dev"
mount --rbind /sys "$top/root/sys"
mount -t tmpfs tmpfs "$top/root/run"
mount -t tmpfs tmpfs "$top/root/tmp"
cp "$deb" "$top/root/tmp/package.deb"
cp "$3" "$top/root/tmp/inside_root.py"
chroot "$top/root" /usr/bin/python3 /tmp/inside_root.py /tmp/package.deb
# What the install, the run and the purge changed under /usr and /etc of the root.
cd "$top/upper"
find usr etc -type f 2>/dev/null | sed 's/^/CHANGED /' || true
'''


def make_package(out):
    subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out],
                   check=True, capture_output=True, text=True, timeout=scaled(300))
    return glob.glob(os.path.join(out, "tavoraserver_*.deb"))[0]


def test_install_run_as_a_user_and_purge():
    work = tempfile.mkdtemp(prefix="tavora-install-")
    try:
        deb = make_package(os.path.join(work, "pkg"))
        top = os.path.join(work, "top")
        os.makedirs(top)
        done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", OVERLAY, "sh", top, deb,
                               os.path.join(HERE, "inside_root.py")],
                              capture_output=True, text=True, timeout=scaled(240))
        out = done.stdout
        if EVIDENCE:
            with open(EVIDENCE, "w") as f:
                f.write(out + done.stderr)
        assert done.returncode == 0, out + done.stderr
        found = dict(l[len("RESULT "):].split("=", 1) for l in out.splitlines() if l.startswith("RESULT "))
        changed = [l[len("CHANGED "):] for l in out.splitlines() if l.startswith("CHANGED ")]

        for key in [k for k in found if k.startswith("shipped ")]:
            assert found[key] == "True", key
        assert found["version"] == "TavoraServer 1.0.0.0831"
        assert found["receiver alive"] == "True", out
        assert found["receiver user"] == "roomuser"
        assert found["welcome view shown"] == "True", out
        assert found["ports up"] == "8121 51030 51040 52020 52030 52443", out
        assert found["service ready"] == "True", out
        assert found["service status"] == "TavoraServer 1.0.0.0831, ports up: 8121 51030 51040 52020 52030 52443"
        assert found["log in state folder"] == "True" and found["log beside the program"] == "False"
        assert found["room name"] == ("Room " + found["host"])[:11]  # the preset, with %h
        assert found["exit status"] == "0"
        assert int(found["journal lines with priority"]) > 0
        assert found["journal sample"].startswith("<6>TavoraServer 1.0.0.0831 starting"), found["journal sample"]
        assert found["launcher --help left an entry"] == "False"
        assert found["launcher wrote the entry"] == "True"
        assert found["left after purge"] == "nothing", out
        ours = [c for c in changed if "tavora" in c.lower()]
        assert not ours, ours
    finally:
        shutil.rmtree(work, ignore_errors=True)
