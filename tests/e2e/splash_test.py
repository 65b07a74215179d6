"""The splash screen of the real program, in both languages, and a clean stop."""
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import App, E2ETestCase, Screen, accessible_windows, application_registered, visible_windows, wait_for  # noqa: E402


# The main page reports ready itself and tells the service once the shell has answered.
REPORT_READY = r"""
window.demoHoldReady = true;
window.addEventListener("load", async () => {
  if (location.pathname !== "/") return;
  await window.__vhIpc.invoke("startup_ready");
  demo.report("ready-answered", {});
});
"""


def splash_texts():
    for title, nodes in accessible_windows():
        if title == "Vocalith":
            texts = {role: text for role, _name, text in nodes if text}
            if "heading" in texts:
                return texts
    return None


class SplashTest(E2ETestCase):
    def check_splash(self, data_files, heading, status, language_env=None):
        # The service's page holds back its ready report, so the splash stays up.
        with Screen() as screen, App(screen, data_files=data_files, env=language_env,
                                     control={"probe_script": "window.demoHoldReady = true;"}) as app:
            texts = wait_for(lambda: (t := splash_texts()) and t.get("heading") == heading and t, timeout=30)
            self.assertTrue(texts, f"no splash showing {heading!r}; stderr: {app.stderr()}")
            self.assertEqual(texts["heading"], heading)
            self.assertEqual(texts["status bar"], status)
            shot = os.environ.get("VH_E2E_SHOTS")
            if shot:
                screen.screenshot(os.path.join(shot, f"splash-{heading.split()[0].strip(',')}.png"))
            self.assertEqual(app.terminate(signal.SIGTERM), 0)

    def test_english_by_default(self):
        self.check_splash({}, "Every voice, clearer.", "Preparing Vocalith…")

    def test_spanish_from_the_stored_language(self):
        self.check_splash({"ui-language.json": '"es"'}, "Cada voz, más clara.", "Preparando Vocalith…")

    def test_spanish_from_the_system_languages(self):
        self.check_splash({}, "Cada voz, más clara.", "Preparando Vocalith…", {"LANGUAGE": "es_MX:en"})

    def test_the_splash_page_loads_before_the_main_page_starts(self):
        # The service is ready at once, before the splash's page has loaded: the main page still
        # starts loading only after it, so the user sees the splash's texts and then the main window.
        def trace():
            return [line for line in app.stderr().splitlines() if line.startswith("[desktop] page load")]

        with Screen() as screen, App(screen, env={"VH_TRACE_LOADS": "1"}) as app:
            shown = wait_for(lambda: any(w >= 900 for _title, w, _h in visible_windows(screen.display)), timeout=40)
            self.assertTrue(shown, app.stderr())
            lines = trace()
            self.assertIn("[desktop] page loaded: splash", lines)
            self.assertIn("[desktop] page load started: main", lines)
            self.assertLess(lines.index("[desktop] page loaded: splash"),
                            lines.index("[desktop] page load started: main"), lines)
            self.assertEqual(app.terminate(signal.SIGTERM), 0)

    def test_autostart_opens_no_splash_and_keeps_the_main_window_hidden(self):
        with Screen() as screen, App(screen, args=["--autostart"], control={"probe_script": REPORT_READY}) as app:
            self.assertTrue(wait_for(application_registered, timeout=30), app.stderr())
            # The shell answers the report once it has acted on it, so a main window
            # it wrongly showed would be there by now.
            self.assertTrue(wait_for(lambda: app.reports("ready-answered")), f"{app.reports()} {app.stderr()}")
            self.assertIsNone(app.proc.poll())
            self.assertEqual(accessible_windows(), [])
            self.assertEqual(visible_windows(screen.display), [])
            self.assertEqual(app.terminate(signal.SIGINT), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
