"""What the campus console costs at scale: TavoraFleet against mosquitto (TLS) with
2,000 simulated rooms publishing at the real rate (tools/fleet/loadgen.py). Measured in
one run: the console's CPU per 1,000 rooms over a steady minute, its resident memory per
room (after against before the rooms), and state-to-page latency (a probe room's new
state published to the broker until the console's JSON interface, which the page polls,
shows it), p95 over 60 probes. Limits: 2 % of a core per 1,000 rooms, 64 KiB per room,
300 ms p95."""
import os
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
for p in (("tests", "rig"), ("tests", "fleet"), ("tools", "fleet")):
    sys.path.insert(0, os.path.join(here, "..", "..", *p))
from campus_rig import Broker, free_port  # noqa: E402
from console_rig import Console  # noqa: E402
from loadgen import Generator, state  # noqa: E402

ROOMS = 2000
STEADY_S = float(os.environ.get("TAVORA_FLEET_CONSOLE_S", "60"))
CPU_LIMIT, MEMORY_LIMIT, LATENCY_LIMIT = 0.02, 64 * 1024, 0.300


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss(pid):
    return int(open("/proc/%d/statm" % pid).read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    folder = tempfile.mkdtemp(prefix="console-bench-")
    broker = Broker(folder, {})
    console = Console(broker, os.path.join(folder, "console"), free_port()).start()
    probe = broker.client()
    gen = None
    try:
        assert console.login() == 200
        time.sleep(2)
        before = rss(console.proc.pid)
        gen = Generator("localhost", broker.port, broker.ca, *broker.console, rooms=ROOMS).start()
        deadline = time.time() + 60
        while len(console.rooms()["rooms"]) < ROOMS and time.time() < deadline:
            time.sleep(0.2)
        assert len(console.rooms()["rooms"]) == ROOMS
        time.sleep(5)
        c0, t0 = cpu_s(console.proc.pid), time.monotonic()
        time.sleep(STEADY_S)
        cpu = (cpu_s(console.proc.pid) - c0) / (time.monotonic() - t0)
        per_room = (rss(console.proc.pid) - before) / ROOMS
        latencies = []
        for i in range(60):
            name = "probe-%d" % i
            body = state("probe", "bench", i).replace('"Sim probe"', '"%s"' % name)
            sent = time.monotonic()
            probe.publish("tavora/bench/probe/state", body, retain=True)
            while True:
                status, detail, _ = console.request("/api/room/bench/probe")
                if status == 200 and detail["name"] == name:
                    break
                time.sleep(0.005)
            latencies.append(time.monotonic() - sent)
        latencies.sort()
        p95 = latencies[int(len(latencies) * 0.95) - 1]
        per_thousand = cpu / (ROOMS / 1000)
        print("console with %d rooms: CPU %.2f %% of a core (%.0f s), memory %.1f KiB per room, "
              "state-to-page p50 %.0f ms p95 %.0f ms" % (ROOMS, cpu * 100, STEADY_S, per_room / 1024,
                                                       latencies[len(latencies) // 2] * 1000, p95 * 1000))
        print("ratio console CPU per 1000 rooms / limit: %.2f (%.3f %% of a core against %.1f %%)"
              % (per_thousand / CPU_LIMIT, per_thousand * 100, CPU_LIMIT * 100))
        print("ratio console memory per room / limit: %.2f (%.1f KiB against %.0f KiB)"
              % (per_room / MEMORY_LIMIT, per_room / 1024, MEMORY_LIMIT / 1024))
        print("ratio state-to-page p95 / limit: %.2f (%.0f ms against %.0f ms)"
              % (p95 / LATENCY_LIMIT, p95 * 1000, LATENCY_LIMIT * 1000))
        ok = per_thousand <= CPU_LIMIT and per_room <= MEMORY_LIMIT and p95 <= LATENCY_LIMIT
        return 0 if ok else 1
    finally:
        if gen:
            gen.stop(clear=False)
        probe.close()
        console.stop()
        broker.stop()


if __name__ == "__main__":
    sys.exit(main())
