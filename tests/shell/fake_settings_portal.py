# A stand-in for the desktop's settings portal on the test's own bus: answers
# the appearance setting's color-scheme with argv[1] and, on SIGUSR1, changes
# it to argv[2] and says so, as a desktop does when the user switches style.
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name='org.freedesktop.portal.Settings'>
<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>
<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>
</interface></node>"""

scheme = [int(sys.argv[1])]
loop = GLib.MainLoop()
connection = [None]


def call(conn, sender, path, interface, method, parameters, invocation):
    space, key = parameters.unpack()
    if space == "org.freedesktop.appearance" and key == "color-scheme":
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("u", scheme[0]),)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")


def acquired(conn, name):
    connection[0] = conn
    print("ready", flush=True)


def change():
    scheme[0] = int(sys.argv[2])
    connection[0].emit_signal(None, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                              "SettingChanged",
                              GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                     GLib.Variant("u", scheme[0]))))
    return True


def bus_acquired(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object("/org/freedesktop/portal/desktop", info, call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, bus_acquired,
                 acquired, lambda *a: loop.quit())
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, change)
loop.run()
