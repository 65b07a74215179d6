"""The program's tray as a panel sees it: the item a watcher registered, its
properties, and its menu read and clicked over com.canonical.dbusmenu."""
import json
import os
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))


class TrayHost:
    def __init__(self):
        self.proc = None
        self.record = None

    def __enter__(self):
        self.start()
        return self

    def start(self):
        fd, self.record = tempfile.mkstemp(prefix="vh-sni-")
        os.close(fd)
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "sni_watcher.py"), self.record],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError("the status notifier watcher did not start")
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        if self.proc:
            self.proc.stdout.close()
        if self.record:
            os.remove(self.record)

    @staticmethod
    def bus():
        return Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def item(self):
        """(bus name, object path) of the last item registered, or None."""
        try:
            with open(self.record, encoding="utf-8") as f:
                lines = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return None
        return (lines[-1]["bus"], lines[-1]["path"]) if lines else None

    def _call(self, bus_name, path, interface, method, args, reply):
        return self.bus().call_sync(bus_name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def properties(self):
        bus_name, path = self.item()
        (props,) = self._call(bus_name, path, "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
        return props

    def layout(self):
        """(revision, entries): each entry a dict with id, type ("standard" or
        "separator"), label, enabled, check (None, False or True) and shortcut,
        top to bottom, visible ones only. None while there is no menu."""
        item = self.item()
        if not item:
            return None
        try:
            menu = self.properties()["Menu"]
            revision, (root_id, root_props, children) = self._call(
                item[0], menu, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                "(u(ia{sv}av))")
        except GLib.Error:
            return None
        entries = []
        for child in children:
            cid, props, _ = child
            if not props.get("visible", True):
                continue
            toggle = props.get("toggle-type")
            entries.append({
                "id": cid,
                "type": props.get("type", "standard"),
                "label": props.get("label", ""),
                "enabled": props.get("enabled", True),
                "check": (props.get("toggle-state", 0) == 1) if toggle == "checkmark" else None,
                "shortcut": props.get("shortcut"),
            })
        return revision, entries

    def labels(self):
        found = self.layout()
        if not found:
            return []
        return [e["label"] if e["type"] != "separator" else "---" for e in found[1]]

    def click(self, label):
        """Sends "clicked" to the entry with this label, as a panel does; False when there is none (or the
        menu was replaced between reading and clicking)."""
        found = self.layout()
        if not found:
            return False
        for entry in found[1]:
            if entry["label"] == label:
                bus_name, _ = self.item()
                menu = self.properties()["Menu"]
                try:
                    self._call(bus_name, menu, "com.canonical.dbusmenu", "Event",
                               GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("s", ""),
                                                       int(time.time()))), None)
                except GLib.Error as error:
                    if "does not refer to a menu item" in error.message:
                        return False  # a new menu replaced the one just read
                    raise
                return True
        return False
