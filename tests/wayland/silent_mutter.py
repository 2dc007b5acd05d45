"""A stand-in for the GNOME compositor's remote-desktop and screen-cast services that
opens sessions but holds the remote-desktop session's Start call unanswered, so no
stream is ever announced. Prints "READY" once it owns both names and "START" when Start
is asked."""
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
        held.append(reply)
        say("START")


class ScreenCast(dbus.service.Object):
    @dbus.service.method(SC, in_signature="a{sv}", out_signature="o")
    def CreateSession(self, properties):
        return dbus.ObjectPath(SC_SESSION)


class ScreenCastSession(dbus.service.Object):
    @dbus.service.method(SC + ".Session", in_signature="sa{sv}", out_signature="o")
    def RecordMonitor(self, connector, properties):
        return dbus.ObjectPath(SC_STREAM)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    names = [dbus.service.BusName(RD, bus), dbus.service.BusName(SC, bus)]
    objects = [RemoteDesktop(bus, "/org/gnome/Mutter/RemoteDesktop"),
               RemoteDesktopSession(bus, RD_SESSION),
               ScreenCast(bus, "/org/gnome/Mutter/ScreenCast"),
               ScreenCastSession(bus, SC_SESSION)]
    say("READY")
    GLib.MainLoop().run()
    del names, objects


if __name__ == "__main__":
    sys.exit(main())
