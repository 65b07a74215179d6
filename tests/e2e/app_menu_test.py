"""The application menu and the link commands, as a user and a desktop see them."""
import contextlib
import ctypes
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import App, E2ETestCase, Screen, visible_windows, wait_for  # noqa: E402

# Runs in the main page: reports what the link commands answered; when F9 is
# pressed, switches the interface to English and reports the page's size.
PROBE = r"""
window.addEventListener("load", async () => {
  if (location.pathname !== "/") return;
  const settle = (p) => p.then((v) => ({ ok: v === undefined ? null : v }),
                               (e) => ({ error: String(e && e.message !== undefined ? e.message : e) }));
  const out = { billing: [], legal: [] };
  for (const url of BILLING) out.billing.push(await settle(window.vocalithBilling.open(url)));
  for (const url of LEGAL) out.legal.push(await settle(window.vocalithUi.openLegal(url)));
  demo.report("links", out);
  window.addEventListener("keydown", (e) => {
    if (e.key !== "F9") return;
    window.vocalithUi.setLanguage("en");
    demo.report("language", { size: [window.innerWidth, window.innerHeight] });
  });
});
"""

# Runs in the main page: keeps the overlay states it is told, and reports them when F8 is pressed.
STATES_PROBE = r"""
if (location.pathname === "/") {
  const states = [];
  window.vocalithOverlay?.onState?.((open) => states.push(open));
  window.addEventListener("keydown", (e) => {
    if (e.key === "F8") demo.report("overlay-states", { states });
  });
}
"""

BILLING = [
    "https://billing.example/checkout?plan=pro",
    "HTTPS://Pay.Billing.Example/session/a1",
    "http://billing.example/checkout",
    "https://evilbilling.example/checkout",
    "https://user@billing.example/",
    "https://pay.billing.example/fail-open",
]
LEGAL = [
    "https://vocalith.example/en/terms/",
    "https://vocalith.example/en/terms",
    "https://vocalith.example/terminos/",
]

OPENER = """#!/bin/sh
printf '%s\\n' "$1" >> '{log}'
case "$1" in *fail-open*) exit 3;; esac
exit 0
"""


def shot(name):
    """Where a screenshot for a person to look at goes."""
    folder = os.path.join(os.environ.get("VH_BUILD_DIR", tempfile.gettempdir()), "e2e-screenshots")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def x(display, *args):
    return subprocess.run(list(args), env=dict(os.environ, DISPLAY=display), capture_output=True, text=True).stdout


def window_id(display, title):
    ids = x(display, "xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$").split()
    return ids[0] if ids else None


def main_window_id(display):
    """The main window (the splash window bears the same title)."""
    for wid in x(display, "xdotool", "search", "--onlyvisible", "--name", "^Vocalith$").split():
        if "WIDTH=1400" in x(display, "xdotool", "getwindowgeometry", "--shell", wid).split():
            return wid
    return None


def wm_state(display, wid):
    """"Normal" or "Iconic", as the window manager set it."""
    found = re.search(r"window state: (\w+)", x(display, "xprop", "-id", wid, "WM_STATE"))
    return found.group(1) if found else None


@contextlib.contextmanager
def key_repeat(display):
    """The display repeats held keys meanwhile (the test displays start without repeat)."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    for name in ("XAutoRepeatOn", "XAutoRepeatOff", "XCloseDisplay"):
        getattr(xlib, name).argtypes = [ctypes.c_void_p]

    def switch(name):
        connection = xlib.XOpenDisplay(display.encode())
        if not connection:
            raise RuntimeError("cannot open " + display)
        getattr(xlib, name)(connection)
        xlib.XCloseDisplay(connection)  # sends the request

    switch("XAutoRepeatOn")
    try:
        yield
    finally:
        switch("XAutoRepeatOff")


def read_menu_bar(bus_name, path):
    """The bar as the global menu of a desktop reads it (org.gtk.Menus):
    [(title, [label or "---" between sections, ...])]."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    menus, started = {}, set()

    def start(groups):
        groups = [g for g in groups if g not in started]
        if not groups:
            return
        started.update(groups)
        reply = bus.call_sync(bus_name, path, "org.gtk.Menus", "Start", GLib.Variant("(au)", (groups,)),
                              GLib.VariantType("(a(uuaa{sv}))"), Gio.DBusCallFlags.NONE, 5000, None)
        for group, menu, items in reply.unpack()[0]:
            menus[(group, menu)] = items
        links = [v[0] for items in menus.values() for item in items
                 for k, v in item.items() if k in (":submenu", ":section")]
        start(links)

    start([0])
    bus.call_sync(bus_name, path, "org.gtk.Menus", "End", GLib.Variant("(au)", (sorted(started),)),
                  None, Gio.DBusCallFlags.NONE, 5000, None)

    def entries(key):
        out = []
        for item in menus[key]:
            if ":section" in item:
                if out:
                    out.append("---")
                out.extend(entries(tuple(item[":section"])))
            else:
                label = item.get("label", "")
                if "accel" in item:
                    label += " [" + item["accel"] + "]"
                out.append(label)
        return out

    return [(item["label"], entries(tuple(item[":submenu"]))) for item in menus[(0, 0)]]


def exported_bar(display, wid):
    props = x(display, "xprop", "-id", wid, "-notype", "_GTK_UNIQUE_BUS_NAME", "_GTK_MENUBAR_OBJECT_PATH")
    found = dict(re.findall(r'^(\w+) = "([^"]*)"', props, re.M))
    return found.get("_GTK_UNIQUE_BUS_NAME"), found.get("_GTK_MENUBAR_OBJECT_PATH")


class AppMenuTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.bin = tempfile.mkdtemp(prefix="vh-e2e-bin-")
        self.opened_log = os.path.join(self.bin, "opened.txt")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(OPENER.format(log=self.opened_log))
        os.chmod(opener, stat.S_IRWXU)

    def opened(self):
        try:
            with open(self.opened_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def app(self, screen):
        probe = PROBE.replace("BILLING", json.dumps(BILLING)).replace("LEGAL", json.dumps(LEGAL))
        return App(screen, data_files={"ui-language.json": '"es"'}, control={"probe_script": probe},
                   env={"PATH": self.bin + ":" + os.environ.get("PATH", "")})

    def test_menu_bar_links_and_the_overlay_key(self):
        with Screen() as screen, self.app(screen) as app:
            links = wait_for(lambda: app.reports("links"), timeout=45)
            self.assertTrue(links, app.stderr())
            seen = links[0]["detail"]

            main = wait_for(lambda: main_window_id(screen.display))
            self.assertTrue(main)
            heights = [h for t, w, h in visible_windows(screen.display) if t == "Vocalith" and w == 1400]
            self.assertEqual(len(heights), 1)
            self.assertGreater(heights[0], 880)  # the bar, above the page's 880
            screen.screenshot(shot("app-menu-es.png"))

            # Billing: accepted links are opened in their parsed form, the rest refused.
            self.assertEqual(seen["billing"], [
                {"ok": None},
                {"ok": None},
                {"error": "Enlace de pago inválido."},
                {"error": "Enlace de pago inválido."},
                {"error": "Enlace de pago inválido."},
                {"error": "xdg-open failed with exit status 3"},
            ])
            self.assertEqual(seen["legal"], [{"ok": None}, {"error": "Página no disponible."}, {"ok": None}])
            self.assertEqual(self.opened(), [
                "https://billing.example/checkout?plan=pro",
                "https://pay.billing.example/session/a1",
                "https://pay.billing.example/fail-open",
                "https://vocalith.example/en/terms/",
                "https://vocalith.example/terminos/",
            ])

            # The bar a global menu reads, in Spanish.
            bus_name, path = exported_bar(screen.display, main)
            self.assertTrue(bus_name and path, "no menu bar named on the main window")
            bar = read_menu_bar(bus_name, path)
            self.assertEqual([title for title, _ in bar], ["Vocalith Staging", "Editar", "Overlay", "Ventana"])
            self.assertEqual(bar[0][1], ["Acerca de Vocalith Staging", "---", "Ocultar Vocalith Staging", "---",
                                         "Salir de Vocalith Staging [<Primary>q]"])
            self.assertEqual(bar[2][1], ["Mostrar u ocultar overlay [<Primary><Shift>o]"])

            # The page switches the interface to English: the bar follows at once.
            x(screen.display, "xdotool", "windowactivate", "--sync", main)
            x(screen.display, "xdotool", "key", "F9")
            language = wait_for(lambda: app.reports("language"))
            self.assertTrue(language)
            # The bar sits above the page; the page keeps the main window's size.
            self.assertEqual(language[0]["detail"]["size"], [1400, 880])
            bar = wait_for(lambda: (lambda b: b if b[1][0] == "Edit" else None)(read_menu_bar(bus_name, path)),
                           timeout=10)
            self.assertTrue(bar)
            self.assertEqual([title for title, _ in bar], ["Vocalith Staging", "Edit", "Overlay", "Window"])
            self.assertEqual(bar[1][1], ["Undo [<Primary>z]", "Redo [<Primary><Shift>z]", "---", "Cut [<Primary>x]",
                                         "Copy [<Primary>c]", "Paste [<Primary>v]", "Select All [<Primary>a]"])
            self.assertEqual(bar[2][1], ["Show or hide overlay [<Primary><Shift>o]"])
            self.assertEqual(bar[3][1], ["Minimize", "Zoom", "---", "Bring All to Front"])

            def overlay():
                return window_id(screen.display, "Vocalith Overlay")

            # The bar in the main window, from the keyboard: F10, over to Overlay, its item.
            for expect_open in (True, False):
                x(screen.display, "xdotool", "windowactivate", "--sync", main)
                for key in ("F10", "Right", "Right", "Down", "Return"):
                    x(screen.display, "xdotool", "key", key)
                self.assertTrue(wait_for(lambda: bool(overlay()) == expect_open))

            # Ctrl+Shift+O toggles the overlay whichever window has the focus.
            for focus, expect_open in (("main", True), ("overlay", False), ("main", True), ("main", False)):
                # A search can miss a window while others come and go; the overlay is open here.
                target = main if focus == "main" else wait_for(overlay)
                self.assertTrue(target, "the open overlay is not found")
                x(screen.display, "xdotool", "windowactivate", "--sync", target)
                x(screen.display, "xdotool", "key", "ctrl+shift+o")
                self.assertTrue(wait_for(lambda: bool(overlay()) == expect_open),
                                f"overlay should be {'open' if expect_open else 'closed'} after the key in {focus}")
                if expect_open:
                    screen.screenshot(shot("app-menu-overlay.png"))
            self.assertEqual(app.terminate(), 0)

    def test_a_held_overlay_key_acts_once(self):
        with Screen() as screen, App(screen, control={"probe_script": STATES_PROBE}) as app:
            main = wait_for(lambda: main_window_id(screen.display), timeout=45)
            self.assertTrue(main, app.stderr())

            def overlay():
                return window_id(screen.display, "Vocalith Overlay")

            x(screen.display, "xdotool", "windowactivate", "--sync", main)
            with key_repeat(screen.display):
                x(screen.display, "xdotool", "keydown", "ctrl+shift+o")
                # Holding the keys is the point: long enough past the display's repeat delay (660 ms)
                # for the key to repeat some twenty times, every repeat a press without a release.
                time.sleep(1.5)
                x(screen.display, "xdotool", "keyup", "ctrl+shift+o")
            self.assertTrue(wait_for(overlay, timeout=15), app.stderr())
            # One more press, in the overlay, closes it; the repeats before it were handled by then.
            x(screen.display, "xdotool", "windowactivate", "--sync", overlay())
            x(screen.display, "xdotool", "key", "ctrl+shift+o")
            self.assertTrue(wait_for(lambda: not overlay(), timeout=15))
            x(screen.display, "xdotool", "windowactivate", "--sync", main)
            x(screen.display, "xdotool", "key", "F8")
            seen = wait_for(lambda: app.reports("overlay-states"), timeout=15)
            self.assertTrue(seen, app.stderr())
            self.assertEqual(seen[0]["detail"]["states"], [True, False])

    def test_desktop_with_a_global_menu(self):
        with Screen() as screen:
            app = App(screen)
            settings = os.path.join(app.home, ".config", "gtk-3.0")
            os.makedirs(settings)
            with open(os.path.join(settings, "settings.ini"), "w") as f:
                f.write("[Settings]\ngtk-shell-shows-menubar=1\n")
            with app:
                main = wait_for(lambda: main_window_id(screen.display), timeout=45)
                self.assertTrue(main, app.stderr())
                # The desktop shows the bar: the window holds the page alone.
                self.assertIn(("Vocalith", 1400, 880), visible_windows(screen.display))
                bus_name, path = exported_bar(screen.display, main)
                bar = read_menu_bar(bus_name, path)
                self.assertEqual([title for title, _ in bar], ["Vocalith Staging", "Edit", "Overlay", "Window"])

                # Choosing the items in the desktop's menu: the actions named beside the bar.
                from gi.repository import Gio, GLib
                bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
                actions = x(screen.display, "xprop", "-id", main, "-notype", "_GTK_APPLICATION_OBJECT_PATH")
                actions_path = re.search(r'"([^"]+)"', actions).group(1)

                def choose(action):
                    bus.call_sync(bus_name, actions_path, "org.gtk.Actions", "Activate",
                                  GLib.Variant("(sava{sv})", (action, [], {})), None, Gio.DBusCallFlags.NONE,
                                  5000, None)

                choose("overlay-toggle")
                overlay = wait_for(lambda: window_id(screen.display, "Vocalith Overlay"))
                self.assertTrue(overlay)

                # Hide sends the main window to the taskbar; the overlay has no entry there to come back
                # from, and stays up. The main window, focused last, is hidden last.
                x(screen.display, "xdotool", "windowactivate", "--sync", main)
                choose("hide")
                self.assertTrue(wait_for(lambda: wm_state(screen.display, main) == "Iconic"))
                self.assertEqual(wm_state(screen.display, overlay), "Normal")
                self.assertEqual(window_id(screen.display, "Vocalith Overlay"), overlay)

                choose("overlay-toggle")
                self.assertTrue(wait_for(lambda: not window_id(screen.display, "Vocalith Overlay")))
                choose("quit")
                self.assertEqual(app.proc.wait(20), 0)
                self.assertEqual(app.service_pids(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
