#!/usr/bin/python3
"""A pairing agent for the lab: it plays the person at a device who accepts
every prompt, and writes each prompt to its log.

  agent.py --log FILE [--capability CAP] [--pin PIN] [--lifetime S]
      registers as bluetoothd's default agent and answers until killed
  agent.py --log FILE --pair ADAPTER ADDRESS [...]
      registers an agent of its own and pairs ADAPTER with ADDRESS through
      org.bluez.Device1.Pair: this agent answers the initiator's prompts;
      exits 0 when the pairing succeeded
"""
import argparse
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.bluez"
AGENT_INTERFACE = "org.bluez.Agent1"


class Agent(dbus.service.Object):
    def __init__(self, bus, path, log, pin):
        super().__init__(bus, path)
        self.log = log
        self.pin = pin

    def prompt(self, text):
        self.log.write("%.3f %s\n" % (time.time(), text))
        self.log.flush()

    @dbus.service.method(AGENT_INTERFACE, in_signature="", out_signature="")
    def Release(self):
        self.prompt("Release")

    @dbus.service.method(AGENT_INTERFACE, in_signature="o", out_signature="s")
    def RequestPinCode(self, device):
        self.prompt("RequestPinCode %s -> %s" % (device, self.pin))
        return self.pin

    @dbus.service.method(AGENT_INTERFACE, in_signature="os", out_signature="")
    def DisplayPinCode(self, device, pincode):
        self.prompt("DisplayPinCode %s %s" % (device, pincode))

    @dbus.service.method(AGENT_INTERFACE, in_signature="o", out_signature="u")
    def RequestPasskey(self, device):
        self.prompt("RequestPasskey %s -> %s" % (device, self.pin[:6]))
        return dbus.UInt32(int(self.pin[:6]))

    @dbus.service.method(AGENT_INTERFACE, in_signature="ouq", out_signature="")
    def DisplayPasskey(self, device, passkey, entered):
        self.prompt("DisplayPasskey %s %06d" % (device, passkey))

    @dbus.service.method(AGENT_INTERFACE, in_signature="ou", out_signature="")
    def RequestConfirmation(self, device, passkey):
        self.prompt("RequestConfirmation %s %06d -> yes" % (device, passkey))

    @dbus.service.method(AGENT_INTERFACE, in_signature="o", out_signature="")
    def RequestAuthorization(self, device):
        self.prompt("RequestAuthorization %s -> yes" % device)

    @dbus.service.method(AGENT_INTERFACE, in_signature="os", out_signature="")
    def AuthorizeService(self, device, uuid):
        self.prompt("AuthorizeService %s %s -> yes" % (device, uuid))

    @dbus.service.method(AGENT_INTERFACE, in_signature="", out_signature="")
    def Cancel(self):
        self.prompt("Cancel")


def device_path(adapter, address):
    return "/org/bluez/%s/dev_%s" % (adapter, address.upper().replace(":", "_"))


def device_known(bus, path):
    manager = dbus.Interface(bus.get_object(BUS_NAME, "/"), "org.freedesktop.DBus.ObjectManager")
    return path in manager.GetManagedObjects()


def pair(bus, loop, adapter, address, log, seconds):
    """Finds the device by an inquiry when bluetoothd does not know it yet,
    then pairs with it. Returns the exit status."""
    path = device_path(adapter, address)
    adapter_object = dbus.Interface(bus.get_object(BUS_NAME, "/org/bluez/" + adapter), "org.bluez.Adapter1")
    deadline = time.monotonic() + seconds
    if not device_known(bus, path):
        adapter_object.SetDiscoveryFilter({"Transport": "bredr"})
        adapter_object.StartDiscovery()
        while not device_known(bus, path) and time.monotonic() < deadline:
            time.sleep(0.5)
        adapter_object.StopDiscovery()
        if not device_known(bus, path):
            print("pair: %s not found by an inquiry from %s" % (address, adapter))
            return 1
    outcome = {}

    def done(error=None):
        outcome["error"] = error
        loop.quit()

    device = dbus.Interface(bus.get_object(BUS_NAME, path), "org.bluez.Device1")
    remaining = max(1, int(deadline - time.monotonic()))
    device.Pair(reply_handler=done, error_handler=done, timeout=remaining)
    GLib.timeout_add_seconds(remaining + 1, loop.quit)
    loop.run()
    if "error" not in outcome:
        print("pair: no answer within %d s" % seconds)
        return 1
    if outcome["error"] is not None:
        print("pair: %s" % outcome["error"])
        return 1
    log.write("%.3f paired %s with %s\n" % (time.time(), adapter, address))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--capability", default="DisplayYesNo")
    parser.add_argument("--pin", default="1234567890123456")
    parser.add_argument("--lifetime", type=int, default=300)
    parser.add_argument("--pair", nargs=2, metavar=("ADAPTER", "ADDRESS"))
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    loop = GLib.MainLoop()
    log = open(args.log, "a")
    path = "/lab/agent/%s" % ("pair" if args.pair else "default")
    Agent(bus, path, log, args.pin)
    manager = dbus.Interface(bus.get_object(BUS_NAME, "/org/bluez"), "org.bluez.AgentManager1")
    manager.RegisterAgent(path, args.capability)
    if args.pair:
        return pair(bus, loop, args.pair[0], args.pair[1], log, min(args.lifetime, 60))
    manager.RequestDefaultAgent(path)
    print("agent: %s registered as the default agent" % args.capability, flush=True)
    GLib.timeout_add_seconds(args.lifetime, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
