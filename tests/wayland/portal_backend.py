"""A desktop portal backend for the tests, behind the real xdg-desktop-portal frontend:
the org.freedesktop.impl.portal ScreenCast and RemoteDesktop interfaces, carried out
with the headless mutter's own remote-desktop and screen-cast sessions (on the
compositor's bus, given as the first argument), so the stream and the input are real.
Instead of a dialog it answers by its current mode: "grant" or "refuse". A restore
data it handed out earlier (in this run or another) restores without a dialog.

Prints READY, then per Start "DIALOG <session>" when a dialog would show or
"RESTORED <session>" when a consent is restored, "GRANTED"/"REFUSED", and "CALL name"
per forwarded input call. Reads commands on stdin: "answer grant", "answer refuse",
"revoke" (ends every open session, as the desktop's own revoke would)."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.impl.portal.desktop.tavoratest"
PATH = "/org/freedesktop/portal/desktop"
SC, RD = "org.freedesktop.impl.portal.ScreenCast", "org.freedesktop.impl.portal.RemoteDesktop"
MRD, MSC = "org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.ScreenCast"
RESTORE = "tavora-test"
ALLOWED, CANCELLED = 0, 1
mode = {"answer": "grant"}
sessions = {}  # portal session path -> Session


def say(*words):
    print(*words, flush=True)


class Session(dbus.service.Object):
    """The backend's side of one portal session."""

    def __init__(self, bus, path, remote):
        super().__init__(bus, path)
        self.path, self.remote = path, remote
        self.persist, self.restore, self.devices = 0, None, 0
        self.mutter = None  # (remote-desktop session, stream object)
        self.node = 0

    def mutter_call(self, method, signature, *args):
        rd_session, _ = self.mutter
        return COMPOSITOR.call_blocking(MRD, rd_session, MRD + ".Session", method, signature, args)

    def open_mutter(self, done):
        """The compositor's remote-desktop session with a cast of the primary monitor."""
        rd = COMPOSITOR.call_blocking(MRD, "/org/gnome/Mutter/RemoteDesktop", MRD, "CreateSession", "", ())
        sid = COMPOSITOR.call_blocking(MRD, rd, "org.freedesktop.DBus.Properties", "Get", "ss",
                                       (MRD + ".Session", "SessionId"))
        sc = COMPOSITOR.call_blocking(MSC, "/org/gnome/Mutter/ScreenCast", MSC, "CreateSession", "a{sv}",
                                      ({"remote-desktop-session-id": sid},))
        stream = COMPOSITOR.call_blocking(MSC, sc, MSC + ".Session", "RecordMonitor", "sa{sv}",
                                          ("", {"cursor-mode": dbus.UInt32(1)}))
        self.mutter = (rd, stream)

        def added(node):
            if self.node:
                return
            self.node = int(node)
            params = COMPOSITOR.call_blocking(MSC, stream, "org.freedesktop.DBus.Properties", "Get", "ss",
                                              (MSC + ".Stream", "Parameters"))
            done(self.node, tuple(params["position"]), tuple(params["size"]))

        COMPOSITOR.add_signal_receiver(added, "PipeWireStreamAdded", MSC + ".Stream", None, stream)
        COMPOSITOR.call_blocking(MRD, rd, MRD + ".Session", "Start", "", ())

    def stop_mutter(self):
        if self.mutter:
            try:
                self.mutter_call("Stop", "")
            except dbus.DBusException:
                pass
            self.mutter = None

    @dbus.service.method("org.freedesktop.impl.portal.Session", in_signature="", out_signature="")
    def Close(self):
        say("CLOSE", self.path)
        self.stop_mutter()
        sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.impl.portal.Session", signature="")
    def Closed(self):
        pass

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.UInt32(1)


def start(session, app_id, reply):
    """Start of a screen-cast or remote-desktop session: restore, or 'ask' and answer."""
    restore = session.restore
    restored = restore is not None and str(restore[0]) == RESTORE
    say(("RESTORED " if restored else "DIALOG ") + session.path)
    if not restored and mode["answer"] != "grant":
        say("REFUSED")
        return reply(dbus.UInt32(CANCELLED), dbus.Dictionary({}, signature="sv"))

    def done(node, position, size):
        results = {"streams": dbus.Array([dbus.Struct((dbus.UInt32(node), dbus.Dictionary({
            "position": dbus.Struct(tuple(dbus.Int32(v) for v in position)),
            "size": dbus.Struct(tuple(dbus.Int32(v) for v in size)),
            "source_type": dbus.UInt32(1)}, signature="sv")))], signature="(ua{sv})")}
        if session.remote:
            results["devices"] = dbus.UInt32(session.devices or 7)
        if session.persist:
            results["persist_mode"] = dbus.UInt32(session.persist)
            results["restore_data"] = dbus.Struct((RESTORE, dbus.UInt32(1), dbus.String("monitor", variant_level=1)),
                                                  signature="suv")
        say("GRANTED", node)
        reply(dbus.UInt32(ALLOWED), dbus.Dictionary(results, signature="sv"))

    session.open_mutter(done)


class ScreenCastPortal(dbus.service.Object):
    def _session(self, session_handle, remote):
        session = Session(self.connection, str(session_handle), remote)
        sessions[str(session_handle)] = session
        return dbus.UInt32(ALLOWED), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(SC, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        return self._session(session_handle, False)

    @dbus.service.method(SC, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectSources(self, handle, session_handle, app_id, options):
        session = sessions[str(session_handle)]
        if "persist_mode" in options:
            session.persist = int(options["persist_mode"])
            session.restore = options.get("restore_data")
        say("SELECT_SOURCES persist=%d restore=%s" % (session.persist, session.restore is not None))
        return dbus.UInt32(ALLOWED), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(SC, in_signature="oossa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def Start(self, handle, session_handle, app_id, parent_window, options, reply, error):
        start(sessions[str(session_handle)], app_id, reply)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == SC:
            return {"AvailableSourceTypes": dbus.UInt32(1), "AvailableCursorModes": dbus.UInt32(7),
                    "version": dbus.UInt32(4)}
        return {"AvailableDeviceTypes": dbus.UInt32(7), "version": dbus.UInt32(1)}


class Portal(ScreenCastPortal):
    """The RemoteDesktop interface on the same object: dbus-python finds a method by
    name and interface along the classes, so its session calls live in this subclass."""

    @dbus.service.method(RD, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        return self._session(session_handle, True)

    @dbus.service.method(RD, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectDevices(self, handle, session_handle, app_id, options):
        session = sessions[str(session_handle)]
        session.devices = int(options.get("types", 7))
        if "persist_mode" in options:
            session.persist = int(options["persist_mode"])
            session.restore = options.get("restore_data")
        say("SELECT_DEVICES types=%d" % session.devices)
        return dbus.UInt32(ALLOWED), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(RD, in_signature="oossa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def Start(self, handle, session_handle, app_id, parent_window, options, reply, error):
        start(sessions[str(session_handle)], app_id, reply)

    def forward(self, name, session_handle, signature, args):
        session = sessions.get(str(session_handle))
        if not session or not session.mutter:
            raise dbus.DBusException("no such session", name="org.freedesktop.DBus.Error.Failed")
        say("CALL", name, *[("%g" % a) if isinstance(a, float) else a for a in args])
        session.mutter_call(name, signature, *args)

    @dbus.service.method(RD, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerMotion(self, h, o, dx, dy):
        self.forward("NotifyPointerMotionRelative", h, "dd", (dx, dy))

    @dbus.service.method(RD, in_signature="oa{sv}udd", out_signature="")
    def NotifyPointerMotionAbsolute(self, h, o, node, x, y):
        self.forward("NotifyPointerMotionAbsolute", h, "sdd", (sessions[str(h)].mutter[1], x, y))

    @dbus.service.method(RD, in_signature="oa{sv}iu", out_signature="")
    def NotifyPointerButton(self, h, o, button, state):
        self.forward("NotifyPointerButton", h, "ib", (button, bool(state)))

    @dbus.service.method(RD, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerAxis(self, h, o, dx, dy):
        self.forward("NotifyPointerAxis", h, "ddu", (dx, dy, dbus.UInt32(1 if o.get("finish") else 0)))

    @dbus.service.method(RD, in_signature="oa{sv}ui", out_signature="")
    def NotifyPointerAxisDiscrete(self, h, o, axis, steps):
        self.forward("NotifyPointerAxisDiscrete", h, "ui", (axis, steps))

    @dbus.service.method(RD, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeycode(self, h, o, keycode, state):
        self.forward("NotifyKeyboardKeycode", h, "ub", (keycode, bool(state)))

    @dbus.service.method(RD, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, h, o, keysym, state):
        self.forward("NotifyKeyboardKeysym", h, "ub", (keysym, bool(state)))

    @dbus.service.method(RD, in_signature="oa{sv}uudd", out_signature="")
    def NotifyTouchDown(self, h, o, node, slot, x, y):
        self.forward("NotifyTouchDown", h, "sudd", (sessions[str(h)].mutter[1], slot, x, y))

    @dbus.service.method(RD, in_signature="oa{sv}uudd", out_signature="")
    def NotifyTouchMotion(self, h, o, node, slot, x, y):
        self.forward("NotifyTouchMotion", h, "sudd", (sessions[str(h)].mutter[1], slot, x, y))

    @dbus.service.method(RD, in_signature="oa{sv}u", out_signature="")
    def NotifyTouchUp(self, h, o, slot):
        self.forward("NotifyTouchUp", h, "u", (slot,))


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        return False
    words = line.split()
    if words[:1] == ["answer"] and len(words) == 2:
        mode["answer"] = words[1]
    elif words == ["revoke"]:
        for session in list(sessions.values()):
            session.stop_mutter()
            session.Closed()
            say("REVOKED", session.path)
    say("OK", line.strip())
    return True


def main():
    global COMPOSITOR
    if len(sys.argv) > 2 and sys.argv[2] in ("grant", "refuse"):
        mode["answer"] = sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    COMPOSITOR = dbus.bus.BusConnection(sys.argv[1])
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)
    portal = Portal(bus, PATH)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
    say("READY")
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
