#!/usr/bin/python3
# A stand-in for RealtimeKit on a private bus: MakeThreadRealtime(tid, prio)
# sets SCHED_FIFO on the thread, as the real daemon does, unless started
# with --refuse. Prints "ready" once it owns its name, then one line per call.
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

REFUSE = "--refuse" in sys.argv


class RealtimeKit(dbus.service.Object):
    @dbus.service.method("org.freedesktop.RealtimeKit1", in_signature="tu", out_signature="")
    def MakeThreadRealtime(self, tid, priority):
        print(f"call {tid} {priority}", flush=True)
        if REFUSE:
            raise dbus.exceptions.DBusException("not allowed", name="org.freedesktop.DBus.Error.AccessDenied")
        os.sched_setscheduler(int(tid), os.SCHED_FIFO, os.sched_param(int(priority)))


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
name = dbus.service.BusName("org.freedesktop.RealtimeKit1", bus)
kit = RealtimeKit(bus, "/org/freedesktop/RealtimeKit1")
print("ready", flush=True)
GLib.MainLoop().run()
