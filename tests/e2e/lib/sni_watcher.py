#!/usr/bin/python3
"""A minimal StatusNotifierWatcher, standing in for a desktop panel's tray host.

It owns org.kde.StatusNotifierWatcher on the session bus, says that a host is
registered, and writes one JSON line per registered item ({"bus": the item's
unique bus name, "path": its object path}) to the file named by its argument.
It prints "ready" once it owns the name.
"""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <property name="ProtocolVersion" type="i" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

record_path = sys.argv[1]
items = []


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        # An item names either its object path (on the caller's bus name) or a bus name.
        bus, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(bus + item_path)
        with open(record_path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"bus": bus, "path": item_path}) + "\n")
        connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (bus + item_path,)))
    invocation.return_value(None)


def on_get(connection, sender, path, interface, name):
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    return None


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
GLib.MainLoop().run()
