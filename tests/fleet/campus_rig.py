"""The site as the campus tests need it: a test CA and certificates made by openssl, a
mosquitto broker with TLS, per-room passwords (mosquitto_passwd) and the ACL the README
ships, receivers on their own Xvfb screens and moved ports, and an MQTT client for the
console's side (paho)."""
import json
import os
import queue
import socket
import subprocess
import threading
import time

import paho.mqtt.client as mqtt

from tavora_rig import Receiver, scaled

HERE = os.path.dirname(os.path.abspath(__file__))
ACL_TEMPLATE = os.path.join(HERE, "..", "..", "packaging", "campus", "acl-room.template")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_certificates(folder):
    """ca.crt, server.crt/key for localhost and 127.0.0.1."""
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Campus test CA")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.crt"))
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    ext = os.path.join(folder, "san.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
        "-days", "2", "-extfile", ext)
    os.chmod(key, 0o644)
    return ca, crt, key


def room_acl(room, group):
    """The ACL lines of one room, from the template the README ships."""
    with open(ACL_TEMPLATE) as f:
        text = f.read()
    groups = group.split("/") if group else []
    reads = "".join("topic read tavora/%s/cmd\n" % "/".join(groups[:i + 1]) for i in range(len(groups)))
    prefix = "tavora/%s/%s" % (group, room) if group else "tavora/%s" % room
    return text.replace("@ROOM@", room).replace("@PREFIX@", prefix).replace("@GROUP_READS@\n", reads)


class Broker:
    """mosquitto with TLS on a free port; `rooms` maps room id -> group."""

    def __init__(self, folder, rooms, console=("console", "console-secret")):
        self.folder = folder
        self.port = free_port()
        self.ca, crt, key = make_certificates(folder)
        self.console = console
        self.passwords = {room: "pw-" + room for room in rooms}
        pwfile = os.path.join(folder, "passwd")
        open(pwfile, "w").close()
        for user, password in list(self.passwords.items()) + [console]:
            run("mosquitto_passwd", "-b", pwfile, user, password)
        acl = os.path.join(folder, "acl")
        with open(acl, "w") as f:
            f.write("user %s\ntopic readwrite tavora/#\n\n" % console[0])
            for room, group in rooms.items():
                f.write(room_acl(room, group) + "\n")
        conf = os.path.join(folder, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("user %s\nper_listener_settings false\nallow_anonymous false\npersistence false\n"
                    "password_file %s\nacl_file %s\nlog_dest stderr\nlog_type error\nlog_type warning\n"
                    "log_type notice\nmax_connections 5000\n"
                    "listener %d\ncafile %s\ncertfile %s\nkeyfile %s\n" % (pwd_user(), pwfile, acl, self.port, self.ca, crt, key))
        self.conf = conf
        self.log_path = os.path.join(folder, "mosquitto.log")
        self.start()

    def start(self):
        self._log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.time() + scaled(10)
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("mosquitto did not start: " + open(self.log_path).read())

    def url(self):
        return "mqtts://localhost:%d" % self.port

    def client(self, user=None, password=None):
        """A connected MQTT 5 client (the console's credentials by default)."""
        return Client(self, user or self.console[0], password or self.console[1])

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self._log.close()


class Client:
    """paho over TLS; every message is kept in a queue and the newest per topic."""

    def __init__(self, broker, user, password):
        self.messages = queue.Queue()
        self.latest = {}
        self.lock = threading.Lock()
        self.connected = threading.Event()
        self.c = mqtt.Client(client_id="test-%s-%d" % (user, time.monotonic_ns()), protocol=mqtt.MQTTv5)
        self.c.username_pw_set(user, password)
        self.c.tls_set(ca_certs=broker.ca)
        self.c.on_message = self._on_message
        self.c.on_connect = lambda c, u, f, rc, p=None: self.connected.set()
        self.c.connect("localhost", broker.port, keepalive=30)
        self.c.loop_start()
        assert self.connected.wait(scaled(10)), "no connection to the broker"

    def _on_message(self, client, userdata, m):
        with self.lock:
            self.latest[m.topic] = m.payload
        self.messages.put((m.topic, m.payload, time.monotonic()))

    def subscribe(self, topic):
        done = threading.Event()
        self.c.on_subscribe = lambda *a: done.set()
        self.c.subscribe(topic, qos=1)
        assert done.wait(scaled(10))

    def publish(self, topic, payload, qos=1, retain=False):
        if not isinstance(payload, (bytes, str)):
            payload = json.dumps(payload)
        self.c.publish(topic, payload, qos=qos, retain=retain).wait_for_publish(scaled(10))

    def value(self, topic):
        with self.lock:
            return self.latest.get(topic)

    def wait_message(self, match, timeout=20):
        """The first queued (topic, payload, when) for which match(topic, payload) holds."""
        deadline = time.time() + scaled(timeout)
        while time.time() < deadline:
            try:
                topic, payload, when = self.messages.get(timeout=0.2)
            except queue.Empty:
                continue
            if match(topic, payload):
                return topic, payload, when
        raise AssertionError("no matching message")

    def close(self):
        self.c.loop_stop()
        self.c.disconnect()


class Screen:
    """An Xvfb display of its own (display number chosen by the server)."""

    def __init__(self, size="1920x1080"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", size + "x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

    def grab(self):
        from PIL import ImageGrab
        return ImageGrab.grab(xdisplay=self.display)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


PORT_NAMES = ("CONTROL", "PRESENCE", "MIRROR_DATA", "AIRPLAY", "TOUCH", "SHARE", "MIRROR_STATE")


def campus_receiver(broker, room, group, screen, keepalive=None, extra=None, presets=None):
    """A receiver reporting as `room` of `group`, on its own screen and ports; `presets`
    are the PC's system-wide keys (a `locked` list among them)."""
    r = Receiver(env={"DISPLAY": screen.display})
    if presets:
        system = os.path.join(r.home, "xdg-system")
        os.makedirs(os.path.join(system, "TavoraServer"), exist_ok=True)
        with open(os.path.join(system, "TavoraServer", "TavoraServer.ini"), "w") as f:
            f.write("[General]\n" + "".join("%s=%s\n" % kv for kv in presets.items()))
        r.extra_env["XDG_CONFIG_DIRS"] = system
    r.ports = {name: free_port() for name in PORT_NAMES}
    r.extra_env.update({"TAVORA_PORT_" + name: str(p) for name, p in r.ports.items()})
    conf = os.path.join(r.home, ".config", "TavoraServer")
    os.makedirs(conf, exist_ok=True)
    values = {"fleet_broker": broker.url(), "fleet_ca": broker.ca, "fleet_user": room,
              "fleet_password": broker.passwords[room], "fleet_room": room, "fleet_group": group,
              "name": "Room " + room}
    if keepalive:
        values["fleet_keepalive"] = str(keepalive)
    values.update(extra or {})
    with open(os.path.join(conf, "TavoraServer.ini"), "w") as f:
        f.write("[General]\n" + "".join("%s=%s\n" % kv for kv in values.items()))
    r.room, r.group, r.screen = room, group, screen
    r.prefix = "tavora/%s/%s" % (group, room) if group else "tavora/" + room
    return r


def ocr(image):
    """The text tesseract reads in a picture."""
    import tempfile
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        image.save(f.name)
        return subprocess.run(["tesseract", f.name, "-", "--psm", "3"], capture_output=True, text=True).stdout


def pwd_user():
    """mosquitto started as root switches to this user; the test's files are its own."""
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name
