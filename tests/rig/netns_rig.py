"""Two network namespaces joined by a veth pair, the way a laptop on the room's
network reaches the PC: the test process stays in its own (private) namespace and is
the "laptop"; `PcNamespace` makes a second one for the receiver. Both ends get private
IPv4 (10.77.0.0/24) and IPv6 ULA (fd77::/64) addresses, without duplicate-address
detection so they are usable at once. The laptop adds more source addresses as a test
needs them (any of a /64, other /64s, IPv4-compatible forms) and binds each connection
to the one it wants. Nothing leaves the two namespaces."""
import ctypes
import os
import subprocess
import time

CLONE_NEWNET = 0x40000000
PC_V4, LAPTOP_V4 = "10.77.0.1", "10.77.0.5"
PC_V6, LAPTOP_V6 = "fd77::1", "fd77::5"


def ip(*args, ns=None):
    cmd = ["ip"] + list(args)
    if ns:
        cmd = ["nsenter", "--net=" + ns] + cmd
    subprocess.run(cmd, check=True, capture_output=True)


def ip_batch(lines, ns=None):
    """Many `ip` commands at once (hundreds of addresses in well under a second)."""
    cmd = ["ip", "-batch", "-"]
    if ns:
        cmd = ["nsenter", "--net=" + ns] + cmd
    subprocess.run(cmd, input="\n".join(lines) + "\n", text=True, check=True, capture_output=True)


class PcNamespace:
    """The receiver's namespace. Use as a context manager; `enter` is a preexec_fn that
    moves a child (the receiver, or a client that must sit on the PC) into it."""

    def __init__(self, suffix=None):
        tag = suffix or str(os.getpid() % 100000)
        self.laptop_if, self.pc_if = "lap%s" % tag, "pc%s" % tag
        self.holder = None

    @property
    def path(self):
        return "/proc/%d/ns/net" % self.holder.pid

    def __enter__(self):
        # A sleeping process holds the namespace: no name in /run/netns to clean up.
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "infinity"])
        try:
            return self._join()
        except BaseException:
            self.__exit__()
            raise

    def _join(self):
        # Until `unshare` has made the namespace, the holder still shows ours.
        deadline = time.monotonic() + 20
        while os.readlink(self.path) == os.readlink("/proc/self/ns/net"):
            if time.monotonic() > deadline or self.holder.poll() is not None:
                raise RuntimeError("no network namespace for the PC")
            time.sleep(0.01)
        ns = self.path
        ip("link", "set", "lo", "up", ns=ns)
        ip("link", "add", self.laptop_if, "type", "veth", "peer", "name", self.pc_if,
           "netns", str(self.holder.pid))
        ip_batch(["addr add %s/24 dev %s" % (PC_V4, self.pc_if),
                  "addr add %s/64 dev %s nodad" % (PC_V6, self.pc_if),
                  "link set %s up" % self.pc_if,
                  # Replies to other /64s of the ULA and to the IPv4-compatible forms
                  # go back over the veth too.
                  "route add fd77::/48 dev %s" % self.pc_if,
                  "route add ::/96 dev %s" % self.pc_if], ns=ns)
        ip_batch(["link set lo up",
                  "addr add %s/24 dev %s" % (LAPTOP_V4, self.laptop_if),
                  "addr add %s/64 dev %s nodad" % (LAPTOP_V6, self.laptop_if),
                  "link set %s up" % self.laptop_if,
                  "route add fd77::/48 dev %s" % self.laptop_if,
                  "route add ::/96 dev %s" % self.laptop_if])
        return self

    def add_laptop_addresses(self, addresses):
        """More source addresses on the laptop's end (IPv6 as /128, no DAD)."""
        ip_batch(["addr add %s/128 dev %s nodad" % (a, self.laptop_if) for a in addresses])

    def enter(self):
        fd = os.open(self.path, os.O_RDONLY)
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
        os.close(fd)

    def run(self, args, **kw):
        """A program (curl, say) on the PC itself."""
        return subprocess.run(["nsenter", "--net=" + self.path] + list(args), **kw)

    def __exit__(self, *exc):
        # Deleting one end removes the pair.
        subprocess.run(["ip", "link", "del", self.laptop_if], capture_output=True)
        self.holder.kill()
        self.holder.wait()
