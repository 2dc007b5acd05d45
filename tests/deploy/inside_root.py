"""Runs inside the throwaway root made by test_install.py (an overlay of this machine's
root in a mount namespace of its own): installs the package, starts the installed
receiver as a normal user under a display of its own, checks what a room PC's admin
checks, purges, and prints one "RESULT key=value" line per finding."""
import os
import pwd
import socket
import subprocess
import sys
import time

DEB = sys.argv[1]
USER = "roomuser"
PRESET = "/etc/xdg/TavoraServer/TavoraServer.ini"


def result(key, value):
    print("RESULT %s=%s" % (key, value), flush=True)


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kw)


def wait(what, check, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return True
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def main():
    run("dpkg", "-i", DEB)
    files = run("dpkg-query", "-L", "tavoraserver").stdout.split()
    result("files", len(files))
    for path in ["/usr/bin/TavoraServer", "/usr/bin/TavoraLauncher", "/usr/lib/systemd/user/tavoraserver.service",
                 "/usr/share/man/man1/TavoraServer.1.gz", "/usr/share/man/man1/TavoraLauncher.1.gz",
                 "/usr/share/doc/tavoraserver/examples/TavoraServer.ini"]:
        result("shipped " + path, os.path.exists(path))
    result("version", run("/usr/bin/TavoraServer", "--version").stdout.strip())

    # The admin's preset for every account of the PC.
    os.makedirs(os.path.dirname(PRESET), exist_ok=True)
    with open(PRESET, "w") as f:
        f.write("[General]\nname=Room %h\npassword=2468\npassword_policy=fixed\nlocked=name\n")
    run("useradd", "-m", "-s", "/bin/sh", USER)
    user = pwd.getpwnam(USER)
    runtime = "/run/user/%d" % user.pw_uid
    os.makedirs(runtime, exist_ok=True)
    os.chown(runtime, user.pw_uid, user.pw_gid)
    os.chmod(runtime, 0o700)

    display = ":%d" % (200 + os.getpid() % 500)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = {"HOME": user.pw_dir, "USER": USER, "LOGNAME": USER, "PATH": "/usr/bin:/bin",
           "DISPLAY": display, "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8", "QT_QPA_PLATFORM": "xcb"}
    wait("the display", lambda: subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode == 0, 20)

    # What systemd would hear through NOTIFY_SOCKET (Type=notify), and its journal stream.
    notify_path = os.path.join(runtime, "notify")
    manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    manager.bind(notify_path)
    os.chown(notify_path, user.pw_uid, user.pw_gid)
    manager.settimeout(1)
    env["NOTIFY_SOCKET"] = notify_path
    journal = open("/tmp/receiver-journal.log", "wb")
    st = os.fstat(journal.fileno())
    env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino)

    def as_user():
        os.setgid(user.pw_gid)
        os.initgroups(USER, user.pw_gid)
        os.setuid(user.pw_uid)

    receiver = subprocess.Popen(["/usr/bin/TavoraServer"], env=env, preexec_fn=as_user, cwd=user.pw_dir,
                                stdout=journal, stderr=journal)
    try:
        ports = [8121, 51030, 51040, 52020, 52030, 52443]
        wait("the receiver's ports", lambda: all(port_open(p) for p in ports) or receiver.poll() is not None, 60)
        result("receiver alive", receiver.poll() is None)
        result("ports up", " ".join(str(p) for p in ports if port_open(p)))
        result("receiver user", run("ps", "-o", "user=", "-p", str(receiver.pid)).stdout.strip())
        # As installed, with presets that do not name it, the idle screen says how to join.
        try:
            result("welcome view shown", wait("the welcome view", lambda: subprocess.run(
                ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(receiver.pid), "--name", "^Welcome$"],
                env={"DISPLAY": display}, capture_output=True).returncode == 0, 30))
        except AssertionError:
            result("welcome view shown", False)
        status, ready = "", False
        deadline = time.time() + 30
        while time.time() < deadline and (not status or "not listening" in status):
            try:
                status = manager.recv(4096).decode()
                ready = ready or status.startswith("READY=1")
            except socket.timeout:
                pass
        result("service ready", ready)
        result("service status", status.split("STATUS=", 1)[-1])
        log = os.path.join(user.pw_dir, ".local/state/TavoraServer/log.txt")
        wait("the log in the state folder", lambda: os.path.exists(log), 20)
        result("log in state folder", os.stat(log).st_uid == user.pw_uid)
        result("log beside the program", os.path.exists("/usr/bin/log.txt"))
        with socket.create_connection(("127.0.0.1", 8121), timeout=5) as s:
            s.sendall(b"getServerName")
            s.settimeout(1)
            name = b""
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    name += chunk
            except socket.timeout:
                pass
        result("room name", name.decode())
        result("host", socket.gethostname().split(".")[0])
    finally:
        receiver.terminate()
        receiver.wait(20)
        journal.close()
        xvfb.terminate()
        xvfb.wait(20)
    result("exit status", receiver.returncode)
    lines = open("/tmp/receiver-journal.log", "rb").read().decode("utf-8", "replace").splitlines()
    result("journal lines with priority", sum(1 for l in lines if l[:3] in ("<6>", "<4>", "<3>", "<7>", "<2>")))
    result("journal sample", next((l for l in lines if "starting, pid" in l), ""))

    # The machine-wide autostart entry, as an admin turns it on with the launcher.
    run("/usr/bin/TavoraLauncher", "--help")
    result("launcher --help left an entry", os.path.exists("/etc/xdg/autostart/TavoraServer.desktop"))
    run("/usr/bin/TavoraLauncher")
    result("launcher wrote the entry", os.path.exists("/etc/xdg/autostart/TavoraServer.desktop"))

    os.remove(PRESET)  # the admin's file, not the package's
    os.rmdir(os.path.dirname(PRESET))
    run("dpkg", "--purge", "tavoraserver")
    left = [f for f in files if os.path.isfile(f)]
    left += [p for p in ["/etc/xdg/autostart/TavoraServer.desktop"] if os.path.exists(p)]
    result("left after purge", " ".join(left) or "nothing")


if __name__ == "__main__":
    main()
