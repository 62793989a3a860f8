#!/usr/bin/python3
"""Small steps on bluetoothd's D-Bus interface for the lab.

  bluez.py remove ADAPTER ADDRESS   forgets the device and its keys (org.bluez.Adapter1.RemoveDevice);
                                    succeeds when the device was not known either
  bluez.py bus-pid PID              succeeds when process PID holds a connection on the system bus
"""
import sys

import dbus


def remove(bus, adapter, address):
    path = "/org/bluez/%s/dev_%s" % (adapter, address.upper().replace(":", "_"))
    manager = dbus.Interface(bus.get_object("org.bluez", "/"), "org.freedesktop.DBus.ObjectManager")
    if path not in manager.GetManagedObjects():
        return 0
    adapter_object = dbus.Interface(bus.get_object("org.bluez", "/org/bluez/" + adapter), "org.bluez.Adapter1")
    adapter_object.RemoveDevice(path)
    return 0


def bus_pid(bus, pid):
    daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")
    for name in daemon.ListNames():
        if not name.startswith(":"):
            continue
        try:
            if daemon.GetConnectionUnixProcessID(name) == pid:
                print("%s belongs to process %d" % (name, pid))
                return 0
        except dbus.DBusException:
            pass  # the connection ended meanwhile
    return 1


def main():
    bus = dbus.SystemBus()
    if len(sys.argv) == 4 and sys.argv[1] == "remove":
        return remove(bus, sys.argv[2], sys.argv[3])
    if len(sys.argv) == 3 and sys.argv[1] == "bus-pid":
        return bus_pid(bus, int(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
