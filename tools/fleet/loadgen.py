#!/usr/bin/python3
"""Simulated rooms for the campus console: each room publishes its retained online flag
and state at the real rate (a state every 30 s, phase spread), over a few MQTT 5 TLS
connections that each carry many rooms (one connection per room would measure the load
generator, not the console).

    loadgen.py --host localhost --port 8883 --ca ca.crt --user U --password P --rooms 2000
"""
import argparse
import json
import random
import ssl
import threading
import time

import paho.mqtt.client as mqtt

STATE_EVERY_S = 30.0


def state(room, group, n):
    return json.dumps({"room": room, "group": group, "name": "Sim " + room, "version": "1.0.0.0831",
                       "upSince": 0, "desktop": "X11", "screen": {"width": 1920, "height": 1080},
                       "senders": [{"id": "10.0.0.%d" % (n % 250), "kind": "mirror", "name": "Laptop",
                                    "since": 0, "shown": True}] if n % 7 == 0 else [],
                       "layout": "grid", "multiScreen": False, "passwordSet": True,
                       "moderatorPasswordSet": False, "moderatorLoggedIn": False, "message": None,
                       "lastError": "", "cpu": round(random.uniform(0.1, 3), 1), "memory": 180000000,
                       "at": int(time.time() * 1000)})


class Generator:
    def __init__(self, host, port, ca, user, password, rooms, connections=20, prefix="sim"):
        self.rooms = ["%s-%04d" % (prefix, i) for i in range(rooms)]
        self.groups = {r: "campus/b%d/f%d" % (i % 10, (i // 10) % 5) for i, r in enumerate(self.rooms)}
        self.clients = []
        self.published = 0
        self.halt = threading.Event()
        for c in range(connections):
            client = mqtt.Client(client_id="loadgen-%d-%d" % (c, time.monotonic_ns()), protocol=mqtt.MQTTv5)
            client.username_pw_set(user, password)
            client.tls_set(ca_certs=ca, tls_version=ssl.PROTOCOL_TLS_CLIENT)
            client.max_queued_messages_set(0)
            client.connect(host, port, keepalive=60)
            client.loop_start()
            self.clients.append(client)
        self.thread = threading.Thread(target=self.run, daemon=True)

    def topic(self, room, kind):
        return "tavora/%s/%s/%s" % (self.groups[room], room, kind)

    def start(self):
        self.thread.start()
        return self

    def run(self):
        """Every room once at once (as after a site-wide power-up), then each every 30 s."""
        start = time.monotonic()
        due = {r: start + (i / len(self.rooms)) * STATE_EVERY_S for i, r in enumerate(self.rooms)}
        for i, r in enumerate(self.rooms):
            c = self.clients[i % len(self.clients)]
            c.publish(self.topic(r, "online"), "true", qos=1, retain=True)
            c.publish(self.topic(r, "state"), state(r, self.groups[r], i), qos=1, retain=True)
            self.published += 2
        while not self.halt.is_set():
            now = time.monotonic()
            for i, r in enumerate(self.rooms):
                if due[r] <= now:
                    due[r] += STATE_EVERY_S
                    self.clients[i % len(self.clients)].publish(self.topic(r, "state"),
                                                                state(r, self.groups[r], i), qos=1, retain=True)
                    self.published += 1
            self.halt.wait(0.1)

    def stop(self, clear=True):
        self.halt.set()
        self.thread.join(10)
        if clear:  # retained messages of the simulated rooms go with them
            for i, r in enumerate(self.rooms):
                c = self.clients[i % len(self.clients)]
                c.publish(self.topic(r, "state"), b"", qos=1, retain=True)
                c.publish(self.topic(r, "online"), b"", qos=1, retain=True)
        for c in self.clients:
            c.loop_stop()
            c.disconnect()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--host", default="localhost")
    p.add_argument("--port", type=int, default=8883)
    p.add_argument("--ca", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--rooms", type=int, default=2000)
    p.add_argument("--seconds", type=float, default=60)
    a = p.parse_args()
    g = Generator(a.host, a.port, a.ca, a.user, a.password, a.rooms).start()
    time.sleep(a.seconds)
    g.stop()
    print("published %d messages for %d rooms" % (g.published, a.rooms))


if __name__ == "__main__":
    main()
