"""What the campus link costs a receiver: two idle receivers side by side in the same
run, each on a screen of its own, one reporting to a local mosquitto (TLS, the ACL) and
one with the link off; the whole-process CPU of each over the same window, with a
console client subscribed to everything and a state refresh forced every few seconds by
an order (so the link does real work, not only keep-alives). The limit: 0.5 % of one
core for the difference."""
import os
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "rig"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "fleet"))
from campus_rig import PORT_NAMES, Broker, Screen, campus_receiver, free_port  # noqa: E402
from tavora_rig import Receiver  # noqa: E402

WINDOW_S = float(os.environ.get("TAVORA_FLEET_BENCH_S", "40"))
LIMIT = 0.005  # of one core


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    folder = tempfile.mkdtemp(prefix="campus-bench-")
    broker = Broker(folder, {"on": "bench"})
    screens = [Screen(), Screen()]
    on = campus_receiver(broker, "on", "bench", screens[0])
    off = Receiver(env={"DISPLAY": screens[1].display})
    off.extra_env.update({"TAVORA_PORT_" + n: str(free_port()) for n in PORT_NAMES})
    console = broker.client()
    console.subscribe("tavora/#")
    try:
        on.start()
        off.start()
        deadline = time.time() + 20
        while console.value(on.prefix + "/state") is None and time.time() < deadline:
            time.sleep(0.1)
        assert console.value(on.prefix + "/state"), "no state from the receiver"
        time.sleep(3)  # start-up work of both is over
        start = {r: cpu_s(r.proc.pid) for r in (on, off)}
        t0 = time.monotonic()
        n = 0
        while time.monotonic() - t0 < WINDOW_S:
            n += 1
            # A settings change makes a new state, as a room in use has now and then.
            console.publish(on.prefix + "/cmd", {"id": "b-%d" % n, "expires": int(time.time() * 1000) + 60000,
                                                 "action": "set", "settings": {"name": "Bench %d" % n}})
            time.sleep(5)
        elapsed = time.monotonic() - t0
        used = {r: (cpu_s(r.proc.pid) - start[r]) / elapsed for r in (on, off)}
        cost = used[on] - used[off]
        states = sum(1 for _ in iter(lambda: None if console.messages.empty() else console.messages.get(), None))
        print("receiver CPU with the link on: %.3f %% of a core, off: %.3f %% (%.0f s, %d orders, %d messages seen)"
              % (used[on] * 100, used[off] * 100, elapsed, n, states))
        print("ratio link cost / limit: %.2f (%.3f %% of a core against %.1f %%)" % (cost / LIMIT, cost * 100,
                                                                                     LIMIT * 100))
        return 0 if cost <= LIMIT else 1
    finally:
        on.stop()
        off.stop()
        console.close()
        for s in screens:
            s.stop()
        broker.stop()


if __name__ == "__main__":
    sys.exit(main())
