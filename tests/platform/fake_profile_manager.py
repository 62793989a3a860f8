#!/usr/bin/python3
# A stand-in for bluetoothd's org.bluez.ProfileManager1 on a private bus, for
# the registration's faults and its calls: it logs every RegisterProfile and
# UnregisterProfile, refuses registrations while the file "refuse" exists in
# its folder, calls each registered profile back as bluetoothd may
# (NewConnection, RequestDisconnection) and logs when a registering
# connection leaves the bus.
#
#   fake_profile_manager.py FOLDER     (the bus from DBUS_SYSTEM_BUS_ADDRESS)
#
# Log lines in FOLDER/log: ready | register SENDER PATH UUID KEYS... |
# record written to FOLDER/record.xml | call METHOD RESULT |
# unregister SENDER PATH | gone SENDER
import os
import socket
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

folder = sys.argv[1]


def log(line):
    with open(os.path.join(folder, "log"), "a") as out:
        out.write(line + "\n")


class ProfileManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/bluez")
        self.bus = bus
        self.senders = set()

    @dbus.service.method("org.bluez.ProfileManager1", in_signature="osa{sv}", sender_keyword="sender")
    def RegisterProfile(self, path, uuid, options, sender=None):
        if os.path.exists(os.path.join(folder, "refuse")):
            log("refused %s" % sender)
            raise dbus.exceptions.DBusException("not today", name="org.bluez.Error.InvalidArguments")
        with open(os.path.join(folder, "record.xml"), "w") as out:
            out.write(str(options.get("ServiceRecord", "")))
        log("register %s %s %s %s" % (sender, path, uuid, " ".join(sorted(str(k) for k in options))))
        self.senders.add(str(sender))
        GLib.idle_add(self.call_back, str(sender), str(path))

    @dbus.service.method("org.bluez.ProfileManager1", in_signature="o", sender_keyword="sender")
    def UnregisterProfile(self, path, sender=None):
        log("unregister %s %s" % (sender, path))

    def call_back(self, sender, path):
        profile = dbus.Interface(self.bus.get_object(sender, path), "org.bluez.Profile1")
        ours, theirs = socket.socketpair()
        calls = [
            ("NewConnection", lambda: profile.NewConnection(dbus.ObjectPath("/org/bluez/hci0/dev_00_11_22_33_44_55"),
                                                            dbus.types.UnixFd(theirs), {})),
            ("RequestDisconnection", lambda: profile.RequestDisconnection(
                dbus.ObjectPath("/org/bluez/hci0/dev_00_11_22_33_44_55"))),
        ]
        for name, call in calls:
            try:
                call()
                log("call %s ok" % name)
            except dbus.exceptions.DBusException as error:
                log("call %s %s" % (name, error.get_dbus_name()))
        ours.close()
        theirs.close()
        return False

    def name_owner_changed(self, name, old, new):
        if name in self.senders and new == "":
            log("gone %s" % name)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
manager = ProfileManager(bus)
bus.add_signal_receiver(manager.name_owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")
name = dbus.service.BusName("org.bluez", bus)
log("ready")
GLib.MainLoop().run()
