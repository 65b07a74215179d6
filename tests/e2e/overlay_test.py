"""The captions overlay as a user meets it: opened from the main window, in
its shapes, pinned and unpinned, dragged, resized with the guides, finished."""
import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import PATIENCE, App, E2ETestCase, Screen, wait_for  # noqa: E402

SHOTS = os.environ.get("VH_SCREENSHOTS", "")
NOT_READY = {"name": "openOverlayMenu", "error": "The menu is not ready."}

# Loaded before the pages' own scripts in both windows. The main page opens
# the overlay once it is ready and reports its navigations; the overlay page
# reports where its controls are and answers a few calls made from here.
PROBE = r"""
(() => {
  const report = (kind, detail) => demo.report(kind, detail);
  if (location.pathname === "/overlay.html") {
    // Where the controls are now, after every change of the overlay's size.
    const rects = () => {
      const out = {};
      for (const id of ["shape-tira", "shape-ventana", "shape-panel", "pin", "more", "open-app", "finish", "close"]) {
        const node = document.getElementById(id);
        if (!node || node.hidden) continue;
        const r = node.getBoundingClientRect();
        out[id] = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }
      const bar = document.querySelector(".bar").getBoundingClientRect();
      out.bar = { x: bar.left + 60, y: bar.top + bar.height / 2 };
      return out;
    };
    let timer = 0;
    window.addEventListener("resize", () => {
      clearTimeout(timer);
      timer = setTimeout(() => report("overlay-rects", { rects: rects(), width: innerWidth, height: innerHeight }), 150);
    });
    window.vocalith?.onOverlayMenu?.((action) => report("probe-menu-action", { action }));
    window.addEventListener("load", () => setTimeout(async () => {
      const settle = (p) => p.then((v) => ({ ok: v === undefined ? null : v }),
                                   (e) => ({ error: typeof e === "string" ? e : e.message }));
      const calls = {
        capital: await settle(window.vocalith.setOverlayShape("Tira")),
        pinnedText: await settle(window.__vhIpc.invoke("overlay_set_pinned", { pinned: "true" })),
        toggleFromOverlay: await settle(window.__vhIpc.invoke("toggle_overlay")),
      };
      report("overlay-probe", { rects: rects(), calls, width: innerWidth, height: innerHeight });
    }, 300));
    return;
  }
  if (location.pathname !== "/") return;
  window.vocalithUi?.onNavigate?.((route) => report("navigate", { route }));
  window.vocalithOverlay?.onState?.((open) => report("main-overlay-state", { open }));
  window.addEventListener("load", () => setTimeout(async () => {
    await demo.api("POST", "/api/sessions", { metadata: {} });
    window.vocalithOverlay.toggle();
    report("toggled", {});
  }, 1500));
})();
"""


def xdo(display, *args):
    out = subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True)
    return out.stdout.strip()


def find_window(display, name, visible=True):
    args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
    ids = xdo(display, *args).split()
    return ids[0] if ids else None


def geometry(display, window):
    out = subprocess.run(["xwininfo", "-id", window], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True).stdout
    values = {k: int(re.search(rf"{k}:\s+(-?\d+)", out).group(1))
              for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])


def wm_state(display, window):
    return subprocess.run(["xprop", "-id", window, "_NET_WM_STATE", "_NET_WM_DESKTOP"],
                          env=dict(os.environ, DISPLAY=display), capture_output=True, text=True).stdout


def shot(screen, name):
    if SHOTS:
        time.sleep(1.5)  # the first paint of a window shown for the first time
        os.makedirs(SHOTS, exist_ok=True)
        screen.screenshot(os.path.join(SHOTS, name + ".png"))


class OverlayTest(E2ETestCase):
    def open_overlay(self, screen, app):
        overlay = wait_for(lambda: find_window(screen.display, "^Vocalith Overlay$"))
        self.assertTrue(overlay, app.stderr())
        probe = wait_for(lambda: app.reports("overlay-probe"))
        self.assertTrue(probe, app.stderr())
        return overlay, probe[0]["detail"]

    def click(self, screen, overlay, point):
        x, y, _, _ = geometry(screen.display, overlay)
        xdo(screen.display, "mousemove", int(x + point["x"]), int(y + point["y"]))
        time.sleep(0.2)
        xdo(screen.display, "click", 1)

    def settle_geometry(self, screen, window, want):
        return wait_for(lambda: geometry(screen.display, window) == want and geometry(screen.display, window),
                        interval=0.1) or geometry(screen.display, window)

    def test_overlay_opens_pinned_takes_its_shapes_and_is_saved_once_moved(self):
        with Screen(compositor=True) as screen, App(screen, control={"probe_script": PROBE}) as app:
            overlay, probe = self.open_overlay(screen, app)
            # The Window shape's default place on the 1600 x 1000 screen.
            self.assertEqual(self.settle_geometry(screen, overlay, (350, 622, 900, 326)), (350, 622, 900, 326))
            state = wm_state(screen.display, overlay)
            self.assertIn("_NET_WM_STATE_ABOVE", state)
            # On every workspace: openbox says so with the all-desktops number.
            self.assertTrue("_NET_WM_STATE_STICKY" in state or "_NET_WM_DESKTOP(CARDINAL) = 4294967295" in state, state)
            self.assertEqual(probe["calls"]["capital"], {"error": "Invalid shape."})
            self.assertEqual(probe["calls"]["pinnedText"], {"error": "Unauthorized origin."})
            self.assertEqual(probe["calls"]["toggleFromOverlay"], {"ok": None})
            self.assertTrue(wait_for(lambda: app.reports("main-overlay-state")))
            self.assertEqual(app.reports("main-overlay-state")[0]["detail"], {"open": True})
            shot(screen, "overlay-window")

            rects = probe["rects"]
            for shape, want in [("shape-panel", (1144, 180, 440, 640)), ("shape-tira", (410, 780, 780, 156)),
                                ("shape-ventana", (350, 622, 900, 326))]:
                self.click(screen, overlay, rects[shape])
                got = self.settle_geometry(screen, overlay, want)
                self.assertEqual(got, want, shape)
                shot(screen, "overlay-" + shape)
                rects = self.rects_for(app, want)

            # Unpinned: no longer kept above; pinned again: kept above.
            self.click(screen, overlay, rects["pin"])
            self.assertTrue(wait_for(lambda: "_NET_WM_STATE_ABOVE" not in wm_state(screen.display, overlay)))
            self.click(screen, overlay, rects["pin"])
            self.assertTrue(wait_for(lambda: "_NET_WM_STATE_ABOVE" in wm_state(screen.display, overlay)))
            pins = [r["detail"] for r in app.reports("overlay-call") if r["detail"]["name"] == "setOverlayPinned"]
            self.assertEqual(pins, [{"name": "setOverlayPinned", "value": False},
                                    {"name": "setOverlayPinned", "value": True}])

            # Dragging by the bar moves it; the place is written once it rests.
            geometry_file = os.path.join(app.data_dir, "overlay-window.json")
            x, y, w, h = geometry(screen.display, overlay)
            xdo(screen.display, "mousemove", x + rects["bar"]["x"], y + rects["bar"]["y"])
            xdo(screen.display, "mousedown", 1)
            for step in range(1, 11):
                xdo(screen.display, "mousemove", x + rects["bar"]["x"] - 20 * step, y + rects["bar"]["y"] - 20 * step)
                time.sleep(0.05)
            xdo(screen.display, "mouseup", 1)
            moved = wait_for(lambda: geometry(screen.display, overlay)[:2] != (x, y) and geometry(screen.display, overlay))
            self.assertTrue(moved)
            self.assertEqual(moved[2:], (w, h))
            settled = geometry(screen.display, overlay)
            want = {"x": settled[0], "y": settled[1], "w": w, "h": h}
            read = lambda: os.path.exists(geometry_file) and open(geometry_file).read()
            saved = wait_for(lambda: read() and json.loads(read()) == want and read())
            self.assertTrue(saved, (read(), want))
            self.assertRegex(saved, r'^\{"x":-?\d+\.0,"y":-?\d+\.0,"w":900\.0,"h":326\.0\}$')

    def rects_for(self, app, frame):
        """Where the overlay page's controls are at this size (it reports them after each resize)."""
        def latest():
            found = [r["detail"] for r in app.reports("overlay-rects") + app.reports("overlay-probe")
                     if (r["detail"]["width"], r["detail"]["height"]) == frame[2:]]
            return found[-1]["rects"] if found else None
        rects = wait_for(latest)
        self.assertTrue(rects, frame)
        return rects

    def drag(self, screen, start, end, steps=12, before_release=None):
        xdo(screen.display, "mousemove", *start)
        time.sleep(0.2)
        xdo(screen.display, "mousedown", 1)
        for step in range(1, steps + 1):
            xdo(screen.display, "mousemove", int(start[0] + (end[0] - start[0]) * step / steps),
                int(start[1] + (end[1] - start[1]) * step / steps))
            time.sleep(0.05)
        time.sleep(0.4)
        if before_release:
            before_release()
        xdo(screen.display, "mouseup", 1)

    def guides_shown(self, screen):
        for window in xdo(screen.display, "search", "--onlyvisible", "--name", "^Vocalith$").split():
            if geometry(screen.display, window) == (0, 0, 1600, 1000):
                return window
        return None

    def test_resizing_shows_the_guides_and_snaps_on_release_unless_alt_is_held(self):
        with Screen(compositor=True) as screen, App(screen, control={"probe_script": PROBE}) as app:
            overlay, _ = self.open_overlay(screen, app)
            self.assertEqual(self.settle_geometry(screen, overlay, (350, 622, 900, 326)), (350, 622, 900, 326))
            self.assertIsNone(self.guides_shown(screen))

            # The bottom-right corner dragged close to the Strip's size.
            seen = {}

            def while_held():
                seen["guides"] = wait_for(lambda: self.guides_shown(screen))
                seen["size"] = geometry(screen.display, overlay)
                shot(screen, "overlay-resize-guides")

            self.drag(screen, (350 + 900 - 4, 622 + 326 - 4), (350 + 795 - 4, 622 + 165 - 4), before_release=while_held)
            self.assertTrue(seen["guides"], app.stderr())
            self.assertEqual(seen["size"][:2], (350, 622))
            self.assertNotEqual(seen["size"][2:], (780, 156))
            # Released: it takes the Strip's size with its top-left corner where it was.
            self.assertEqual(self.settle_geometry(screen, overlay, (350, 622, 780, 156)), (350, 622, 780, 156))
            self.assertTrue(wait_for(lambda: self.guides_shown(screen) is None))
            geometry_file = os.path.join(app.data_dir, "overlay-window.json")
            read = lambda: os.path.exists(geometry_file) and open(geometry_file).read()
            self.assertTrue(wait_for(lambda: read() == '{"x":350.0,"y":622.0,"w":780.0,"h":156.0}'), read())

            # With Alt held at the release the size the user made stays.
            def hold_alt():
                xdo(screen.display, "keydown", "alt")
                time.sleep(0.3)

            snapped = read()
            try:
                self.drag(screen, (350 + 780 - 4, 622 + 156 - 4), (350 + 700 - 4, 622 + 250 - 4), before_release=hold_alt)
                self.assertTrue(wait_for(lambda: self.guides_shown(screen) is None))
            finally:
                xdo(screen.display, "keyup", "alt")
            # Once it rests its place is written; a snap would have put the Strip's back.
            def rested():
                x, y, w, h = geometry(screen.display, overlay)
                return read() not in (False, snapped) and json.loads(read()) == {"x": x, "y": y, "w": w, "h": h} \
                    and (x, y, w, h)
            kept = wait_for(rested)
            self.assertTrue(kept, (read(), geometry(screen.display, overlay)))
            self.assertNotIn(kept[2:], [(780, 156), (900, 326), (440, 640)])

    def test_the_saved_place_is_restored_and_a_bad_one_gives_the_default(self):
        cases = [
            ("saved", '{"x":100.0,"y":80.0,"w":780.0,"h":156.0}', (100, 80, 780, 156)),
            ("array, raised to the minimum", "[200, 300, 300, 100]", (200, 300, 400, 120)),
            ("off screen", '{"x":5000.0,"y":80.0,"w":780.0,"h":156.0}', (350, 622, 900, 326)),
            ("malformed", '{"x":100.0,"y":80.0,"w":780.0', (350, 622, 900, 326)),
        ]
        for name, content, want in cases:
            with self.subTest(name), Screen() as screen, \
                    App(screen, control={"probe_script": PROBE}, data_files={"overlay-window.json": content}) as app:
                overlay, _ = self.open_overlay(screen, app)
                self.assertEqual(self.settle_geometry(screen, overlay, want), want)

    def test_finishing_closes_the_overlay_and_shows_the_meeting(self):
        with Screen(compositor=True) as screen, App(screen, control={"probe_script": PROBE}) as app:
            overlay, probe = self.open_overlay(screen, app)
            self.click(screen, overlay, probe["rects"]["finish"])
            self.assertTrue(wait_for(lambda: find_window(screen.display, "^Vocalith Overlay$") is None))
            routes = wait_for(lambda: app.reports("navigate"))
            self.assertTrue(routes, app.stderr())
            stops = [r for r in app.requests() if r["path"] == "/api/sessions/current/stop"]
            self.assertEqual(len(stops), 1)
            session = [r for r in app.requests() if r["path"] == "/api/sessions"]
            self.assertTrue(session)
            self.assertRegex(routes[0]["detail"]["route"], r"^/session/[0-9a-f-]{36}$")
            states = [r["detail"]["open"] for r in app.reports("main-overlay-state")]
            self.assertEqual(sorted(states), [False, True])
            visible = [(w, xdo(screen.display, "getwindowname", w)) for w in
                       xdo(screen.display, "search", "--onlyvisible", "--name", "Vocalith").split()]
            self.assertTrue(wait_for(lambda: find_window(screen.display, "^Vocalith$")),
                            (visible, app.stderr()))

    def test_closed_by_the_window_manager_it_goes_as_if_closed_by_the_program(self):
        with Screen() as screen, App(screen, control={"probe_script": PROBE}) as app:
            overlay, _ = self.open_overlay(screen, app)
            main = find_window(screen.display, "^Vocalith$")
            self.assertTrue(main)
            xdo(screen.display, "windowactivate", "--sync", overlay)
            xdo(screen.display, "key", "alt+F4")  # the window manager's Close
            self.assertTrue(wait_for(lambda: find_window(screen.display, "^Vocalith Overlay$", visible=False) is None,
                                     timeout=10), app.stderr())
            closed = wait_for(lambda: [r for r in app.reports("main-overlay-state") if not r["detail"]["open"]],
                              timeout=10)
            self.assertTrue(closed, app.stderr())

            # The overlay opens again from the main window, and the program ends cleanly.
            xdo(screen.display, "windowactivate", "--sync", main)
            xdo(screen.display, "key", "ctrl+shift+o")
            self.assertTrue(wait_for(lambda: find_window(screen.display, "^Vocalith Overlay$"), timeout=15),
                            app.stderr())
            self.assertEqual(app.terminate(), 0, app.stderr())

    def test_the_main_windows_toggle_opens_and_closes_one_overlay(self):
        probe = PROBE.replace("window.vocalithOverlay.toggle();",
                              "window.vocalithOverlay.toggle(); window.vocalithOverlay.toggle(); "
                              "window.vocalithOverlay.toggle();")
        with Screen() as screen, App(screen, control={"probe_script": probe}) as app:
            overlay, _ = self.open_overlay(screen, app)
            # Open, closed, open again (the reports may reach the service out of order).
            states = lambda: [r["detail"]["open"] for r in app.reports("main-overlay-state")]
            self.assertTrue(wait_for(lambda: len(states()) >= 3), states())
            self.assertEqual(sorted(states()), [False, True, True])
            self.assertEqual(len(xdo(screen.display, "search", "--name", "^Vocalith Overlay$").split()), 1)

    def menu_window(self, screen):
        return next((w for w in xdo(screen.display, "search", "--onlyvisible", "--name", "^Vocalith$").split()
                     if geometry(screen.display, w)[2:] == (408, 554)), None)

    def open_menu(self, screen, app, overlay, button, calls):
        """Clicks the menu button until the menu shows. Until its page has loaded the menu
        is not ready, and a click just after a close is taken as part of that close."""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            asked = len(calls())
            self.click(screen, overlay, button)
            self.assertTrue(wait_for(lambda: len(calls()) > asked), app.stderr())
            answer = calls()[asked]
            if answer == {"name": "openOverlayMenu", "value": None}:
                menu = wait_for(lambda: self.menu_window(screen), timeout=PATIENCE / 3)
                if menu:
                    return menu
            else:
                self.assertEqual(answer, NOT_READY)
            time.sleep(0.5)  # paces the clicks
        self.fail(f"the menu never opened: {calls()} {app.stderr()}")

    def test_the_menu_opens_beside_its_button_and_its_actions_reach_the_overlay_page(self):
        has_menu_page = os.path.exists(os.path.join(os.environ.get("VH_SOURCE_DIR", ""), "web", "splash", "menu.html"))
        with Screen(compositor=True) as screen, App(screen, control={"probe_script": PROBE}) as app:
            overlay, probe = self.open_overlay(screen, app)
            more = probe["rects"]["more"]
            calls = lambda: [r["detail"] for r in app.reports("overlay-call") if r["detail"]["name"] == "openOverlayMenu"]
            if not has_menu_page:
                # Without its page the menu window never counts as ready.
                self.click(screen, overlay, more)
                self.assertTrue(wait_for(calls), app.stderr())
                self.assertEqual(calls()[0], NOT_READY)
                return
            menu = self.open_menu(screen, app, overlay, more, calls)
            ox, oy, _, _ = geometry(screen.display, overlay)
            mx, my, _, _ = geometry(screen.display, menu)
            # The panel's right edge hangs at the button's right edge; near the
            # bottom of the screen it opens upwards.
            self.assertLess(my + 554 - 40, oy + more["y"])
            shot(screen, "overlay-menu-open")

            # Escape closes it and tells the overlay page nothing.
            xdo(screen.display, "key", "Escape")
            self.assertTrue(wait_for(lambda: self.menu_window(screen) is None))
            self.assertEqual(app.reports("probe-menu-action"), [])

            # Reopened once the reopen debounce has passed: the last item ends the meeting.
            time.sleep(0.5)
            self.open_menu(screen, app, overlay, more, calls)
            xdo(screen.display, "key", "End")
            xdo(screen.display, "key", "Return")
            actions = wait_for(lambda: app.reports("probe-menu-action"))
            self.assertEqual([a["detail"]["action"] for a in actions], ["finish"])
            self.assertTrue(wait_for(lambda: find_window(screen.display, "^Vocalith Overlay$") is None))

if __name__ == "__main__":
    unittest.main()
