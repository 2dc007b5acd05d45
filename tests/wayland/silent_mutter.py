"""A stand-in for the GNOME compositor's remote-desktop and screen-cast services. By
default it opens sessions but holds the remote-desktop session's Start call unanswered,
so no stream is ever announced. With "--announce WxH" it answers Start and announces a
stream of a WxH monitor, and prints the input calls it gets ("CALL name args...").
Prints "READY" once it owns both names, "START" when Start is asked and "STOP" when
the session is stopped."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

RD = "org.gnome.Mutter.RemoteDesktop"
SC = "org.gnome.Mutter.ScreenCast"
RD_SESSION = "/org/gnome/Mutter/RemoteDesktop/Session/u1"
SC_SESSION = "/org/gnome/Mutter/ScreenCast/Session/u2"
SC_STREAM = "/org/gnome/Mutter/ScreenCast/Stream/u3"
held = []  # replies never sent
ANNOUNCE = None  # (width, height) of the announced monitor


def say(word):
    print(word, flush=True)


class RemoteDesktop(dbus.service.Object):
    @dbus.service.method(RD, in_signature="", out_signature="o")
    def CreateSession(self):
        return dbus.ObjectPath(RD_SESSION)


class RemoteDesktopSession(dbus.service.Object):
    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.String("u1")

    @dbus.service.method(RD + ".Session", in_signature="", out_signature="",
                         async_callbacks=("reply", "error"))
    def Start(self, reply, error):
        say("START")
        if ANNOUNCE is None:
            held.append(reply)
            return
        reply()
        GLib.idle_add(lambda: STREAM.PipeWireStreamAdded(dbus.UInt32(7)) and False)

    @dbus.service.method(RD + ".Session", in_signature="", out_signature="")
    def Stop(self):
        say("STOP")

    @dbus.service.method(RD + ".Session", in_signature="ub", out_signature="")
    def NotifyKeyboardKeysym(self, keysym, down):
        say("CALL NotifyKeyboardKeysym %d %d" % (keysym, down))

    @dbus.service.method(RD + ".Session", in_signature="dd", out_signature="")
    def NotifyPointerMotionRelative(self, dx, dy):
        say("CALL NotifyPointerMotionRelative %g %g" % (dx, dy))

    @dbus.service.method(RD + ".Session", in_signature="sdd", out_signature="")
    def NotifyPointerMotionAbsolute(self, stream, x, y):
        say("CALL NotifyPointerMotionAbsolute %g %g" % (x, y))

    @dbus.service.method(RD + ".Session", in_signature="sudd", out_signature="")
    def NotifyTouchDown(self, stream, slot, x, y):
        say("CALL NotifyTouchDown %g %g" % (x, y))

    @dbus.service.method(RD + ".Session", in_signature="sudd", out_signature="")
    def NotifyTouchMotion(self, stream, slot, x, y):
        say("CALL NotifyTouchMotion %g %g" % (x, y))

    @dbus.service.method(RD + ".Session", in_signature="u", out_signature="")
    def NotifyTouchUp(self, slot):
        say("CALL NotifyTouchUp")


class Stream(dbus.service.Object):
    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        w, h = ANNOUNCE
        return dbus.Dictionary({"size": dbus.Struct((w, h), signature="ii"),
                                "position": dbus.Struct((0, 0), signature="ii")},
                               signature="sv", variant_level=1)

    @dbus.service.signal(SC + ".Stream", signature="u")
    def PipeWireStreamAdded(self, node):
        pass


class ScreenCast(dbus.service.Object):
    @dbus.service.method(SC, in_signature="a{sv}", out_signature="o")
    def CreateSession(self, properties):
        return dbus.ObjectPath(SC_SESSION)


class ScreenCastSession(dbus.service.Object):
    @dbus.service.method(SC + ".Session", in_signature="sa{sv}", out_signature="o")
    def RecordMonitor(self, connector, properties):
        return dbus.ObjectPath(SC_STREAM)


def main():
    global ANNOUNCE, STREAM
    if len(sys.argv) == 3 and sys.argv[1] == "--announce":
        ANNOUNCE = tuple(int(n) for n in sys.argv[2].split("x"))
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    names = [dbus.service.BusName(RD, bus), dbus.service.BusName(SC, bus)]
    objects = [RemoteDesktop(bus, "/org/gnome/Mutter/RemoteDesktop"),
               RemoteDesktopSession(bus, RD_SESSION),
               ScreenCast(bus, "/org/gnome/Mutter/ScreenCast"),
               ScreenCastSession(bus, SC_SESSION)]
    STREAM = Stream(bus, SC_STREAM)
    say("READY")
    GLib.MainLoop().run()
    del names, objects


if __name__ == "__main__":
    sys.exit(main())
