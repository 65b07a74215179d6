"""The tray as a desktop panel sees it: a status notifier item whose menu is
read and clicked over D-Bus, against the demo service, which records what the
tray's actions asked of it."""
import json
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from tray_host import TrayHost  # noqa: E402
from vhe2e import App, E2ETestCase, Screen, application_registered, visible_windows, wait_for  # noqa: E402

IDLE_EN = ["Start meeting", "---", "Open Vocalith", "---", "Open at login", "---", "Quit Vocalith"]
START_BODY = '{"metadata":{"translationEnabled":true}}'

# The main page reports the routes the shell sends it.
REPORT_NAVIGATION = r"""
window.vocalithUi?.onNavigate?.((route) => demo.report("navigate", { route }));
"""

# Once a meeting runs, the interface switches to Spanish as a user would.
SPANISH_IN_A_MEETING = r"""
const timer = setInterval(async () => {
  try {
    const { data } = await demo.api("GET", "/api/status");
    if (data && data.active) { clearInterval(timer); await window.vocalithUi.setLanguage("es"); }
  } catch (_) {}
}, 300);
"""


def overlay_windows(screen):
    return [w for w in visible_windows(screen.display) if w[0] == "Vocalith Overlay"]


class TrayTest(E2ETestCase):
    def app(self, screen, control=None, **kwargs):
        control = dict(control or {})
        env_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"vh-tray-env-{os.getpid()}.json")
        control.setdefault("record_env", env_path)
        self.addCleanup(lambda: os.path.exists(env_path) and os.remove(env_path))
        self.env_path = env_path
        return App(screen, control=control, **kwargs)

    def service_token(self):
        with open(self.env_path, encoding="utf-8") as f:
            return json.load(f)["environ"]["VH_LOCAL_TOKEN"]

    def wait_for_menu(self, host, labels, app, timeout=30):
        found = wait_for(lambda: host.labels() == labels, timeout=timeout)
        self.assertTrue(found, f"menu {host.labels()} is not {labels}; stderr: {app.stderr()}")

    def wait_for_service(self, app):
        # The tray's own status requests reach the service once it runs with its token.
        ok = wait_for(lambda: any(r["path"] == "/api/status" for r in app.requests()), timeout=30)
        self.assertTrue(ok, app.stderr())

    def posts(self, app, path):
        return [r for r in app.requests() if r["method"] == "POST" and r["path"] == path]

    def test_start_and_finish_a_meeting_from_the_menu(self):
        # The service takes its time to start, so that the second click lands during the first start.
        control = {"started_ago": 12 * 60 + 5, "start_delay": 3}
        with TrayHost() as host, Screen() as screen, self.app(screen, control=control) as app:
            self.wait_for_menu(host, IDLE_EN, app)
            props = host.properties()
            self.assertEqual(props["Id"], "tray")
            self.assertEqual(props["Title"], "Vocalith")
            self.assertTrue(props["IconName"].endswith("/no-session.png"), props["IconName"])
            _, entries = host.layout()
            quit_entry = entries[-1]
            self.assertEqual(quit_entry["shortcut"], [["Control", "q"]])
            self.assertIs(entries[4]["check"], False)
            self.wait_for_service(app)

            # Two quick clicks: one request. The start shows as under way, and cannot be chosen again.
            self.assertTrue(host.click("Start meeting"))
            # The second lands on whichever menu is up: the same one, or the start already under way.
            self.assertTrue(host.click("Start meeting") or host.click("Starting…"))
            self.wait_for_menu(host, ["Starting…"] + IDLE_EN[1:], app, timeout=5)
            self.assertFalse(host.layout()[1][0]["enabled"])
            host.click("Starting…")
            self.assertTrue(wait_for(lambda: overlay_windows(screen), timeout=20), app.stderr())
            self.wait_for_menu(host, ["In a meeting \u00b7 12 min", "Finish and save", "Hide overlay"] + IDLE_EN[1:], app)
            starts = self.posts(app, "/api/sessions")
            self.assertEqual(len(starts), 1, starts)
            self.assertEqual(starts[0]["body"], START_BODY)
            headers = dict(starts[0]["headers"])
            self.assertEqual(headers["X-VH-Token"], self.service_token())
            self.assertEqual(headers["Content-Type"], "application/json")
            self.assertEqual(len(overlay_windows(screen)), 1)
            self.assertTrue(host.properties()["IconName"].endswith("/in-meeting.png"))
            _, entries = host.layout()
            self.assertFalse(entries[0]["enabled"])
            shots = os.environ.get("VH_E2E_SHOTS")
            if shots:
                screen.screenshot(os.path.join(shots, "tray-meeting-overlay.png"))

            self.assertTrue(host.click("Finish and save"))
            self.assertTrue(wait_for(lambda: not overlay_windows(screen), timeout=20), app.stderr())
            self.wait_for_menu(host, IDLE_EN, app)
            stops = self.posts(app, "/api/sessions/current/stop")
            self.assertEqual(len(stops), 1)
            self.assertEqual(stops[0]["body"], "")
            self.assertEqual(dict(stops[0]["headers"])["X-VH-Token"], self.service_token())
            self.assertTrue(host.properties()["IconName"].endswith("/no-session.png"))
            self.assertEqual(app.terminate(signal.SIGTERM), 0)

    def test_a_refused_start_brings_the_main_window_to_the_preparation_page(self):
        control = {"start_code": 500, "probe_script": REPORT_NAVIGATION}
        with TrayHost() as host, Screen() as screen, self.app(screen, control=control) as app:
            self.wait_for_menu(host, IDLE_EN, app)
            self.wait_for_service(app)
            self.assertTrue(wait_for(lambda: app.reports("loaded"), timeout=30), app.stderr())
            # The main window is closed (hidden) first, so that showing it is the tray's doing.
            self.assertTrue(host.click("Start meeting"))
            routes = wait_for(lambda: [r["detail"]["route"] for r in app.reports("navigate")], timeout=20)
            self.assertEqual(routes, ["/live/prep"], app.stderr())
            self.assertEqual(len(self.posts(app, "/api/sessions")), 1)
            self.assertTrue(any(w[0] == "Vocalith" for w in visible_windows(screen.display)))
            self.assertEqual(overlay_windows(screen), [])
            self.wait_for_menu(host, IDLE_EN, app)
            _, entries = host.layout()
            self.assertTrue(entries[0]["enabled"])

    def test_open_at_login_adds_and_removes_the_autostart_entry(self):
        with TrayHost() as host, Screen() as screen, self.app(screen) as app:
            entry = os.path.join(app.home, ".config", "autostart", "vocalith.desktop")
            self.wait_for_menu(host, IDLE_EN, app)
            self.assertTrue(host.click("Open at login"))
            self.assertTrue(wait_for(lambda: host.layout()[1][4]["check"] is True), app.stderr())
            self.assertTrue(os.path.exists(entry))
            with open(entry, encoding="utf-8") as f:
                self.assertIn("--autostart", f.read())
            self.assertTrue(host.click("Open at login"))
            self.assertTrue(wait_for(lambda: host.layout()[1][4]["check"] is False), app.stderr())
            self.assertFalse(os.path.exists(entry))

            # Quit runs the exit path: the program ends with 0 and takes the service with it.
            service = wait_for(lambda: app.service_pids(), timeout=30)
            self.assertTrue(service, app.stderr())
            self.assertTrue(host.click("Quit Vocalith"))
            self.assertEqual(app.proc.wait(20), 0)
            self.assertTrue(wait_for(lambda: not set(service) & set(app.service_pids())))

    def test_a_language_change_rebuilds_the_menu_in_spanish(self):
        control = {"probe_script": SPANISH_IN_A_MEETING}
        with TrayHost() as host, Screen() as screen, \
                self.app(screen, control=control, data_files={"ui-language.json": '"en"'}) as app:
            self.wait_for_menu(host, IDLE_EN, app)
            self.wait_for_service(app)
            self.assertTrue(host.click("Start meeting"))
            self.wait_for_menu(host, ["En reunión \u00b7 0 min", "Finalizar y guardar", "Ocultar overlay", "---",
                                      "Abrir Vocalith", "---", "Abrir al iniciar el equipo", "---",
                                      "Salir de Vocalith"], app)
            with open(os.path.join(app.data_dir, "ui-language.json"), encoding="utf-8") as f:
                self.assertEqual(f.read(), '"es"')

    def test_without_a_tray_host_the_program_runs_and_registers_once_one_appears(self):
        with Screen() as screen, self.app(screen) as app:
            self.wait_for_service(app)
            self.assertTrue(wait_for(lambda: any(w[0] == "Vocalith" for w in visible_windows(screen.display)),
                                     timeout=30), app.stderr())
            # The tray found no panel while the program was set up, a fraction of a second in, and has
            # fallen back since, long before the window showed; the program still answers and runs.
            self.assertTrue(application_registered(), app.stderr())
            self.assertIsNone(app.proc.poll())
            self.assertNotIn("[desktop] tray:", app.stderr())
            # A panel that starts later finds the item and its menu.
            with TrayHost() as host:
                self.wait_for_menu(host, IDLE_EN, app)
            self.assertEqual(app.terminate(signal.SIGTERM), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
