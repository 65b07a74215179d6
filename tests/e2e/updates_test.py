"""Update checks with the real program: the schedule after the interface is
ready, the state the page receives, a check asked for by the page, and no
check at all without a public key."""
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import App, E2ETestCase, Screen, wait_for  # noqa: E402

# A minisign public key file (comment and key line), base64 as the setting holds it.
PUBKEY = ("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEZGRDdCMUQ3NDI5MjJFMApSV1RnSWlsMEhYdjlU"
          "N3RIeFJlTndTQTZnK3lVQk92OG5zT1BKWUp5RWFwUlJjYTNLaks5YnNWVAo=")

# Asks for one more check from the page once the scheduled one has failed.
CHECK_AGAIN = r"""
window.addEventListener("load", () => {
  let asked = false;
  window.vocalithUpdates.onState((s) => {
    if (s.state === "failed" && !asked) { asked = true; window.vocalithUpdates.check(); }
  });
});
"""

# The main page reports ready itself, then asks for a check, and says so once the shell has answered.
CHECK_ONCE_READY = r"""
window.demoHoldReady = true;
window.addEventListener("load", async () => {
  if (location.pathname !== "/") return;
  await window.__vhIpc.invoke("startup_ready");
  await window.vocalithUpdates.check();
  demo.report("check-answered", {});
});
"""


def records(app):
    """The records the page received, in the order it received them."""
    reports = sorted(app.reports("updates-state"), key=lambda r: r["detail"]["seq"])
    return [r["detail"]["state"] for r in reports]


def states(app):
    return [r["state"] for r in records(app)]


class UpdatesTest(E2ETestCase):
    def test_scheduled_check_and_page_check_reach_the_page(self):
        # Nothing listens on the feed's port in the test's own network namespace.
        env = {"VOCALITH_UPDATE_PUBKEY": PUBKEY, "VOCALITH_UPDATE_URL": "https://127.0.0.1:9/latest.json"}
        with Screen() as screen, App(screen, env=env, control={"probe_script": CHECK_AGAIN}) as app:
            ok = wait_for(lambda: states(app).count("failed") >= 2, timeout=60)
            self.assertTrue(ok, (states(app), app.stderr()))
            # The page's get() answered idle first; then the events of two checks, in order.
            seen = states(app)
            self.assertEqual(seen[0], "idle")
            self.assertEqual([s for s in seen[1:] if s != "idle"][:4], ["checking", "failed", "checking", "failed"])
            last = records(app)[-1]
            self.assertEqual(last, {"version": "0.3.3-staging.25", "state": "failed", "next": None,
                                    "progress": 0, "notes": None})
            self.assertEqual(app.stderr().count("[updater] state: failed\n"), 2, app.stderr())
            shots = os.environ.get("VH_E2E_SHOTS")
            if shots:
                screen.screenshot(os.path.join(shots, "updates-failed.png"))
            self.assertEqual(app.terminate(signal.SIGTERM), 0)

    def test_non_https_override_fails_every_check_at_once(self):
        env = {"VOCALITH_UPDATE_PUBKEY": PUBKEY, "VOCALITH_UPDATE_URL": "http://127.0.0.1:9/latest.json"}
        with Screen() as screen, App(screen, env=env) as app:
            self.assertTrue(wait_for(lambda: "failed" in states(app), timeout=60), app.stderr())
            self.assertIn("[updater] the update address in VOCALITH_UPDATE_URL must use https\n", app.stderr())
            self.assertEqual(app.terminate(signal.SIGTERM), 0)

    def test_without_a_public_key_no_check_runs(self):
        # A scheduled check starts as one the page asks for does, and only where the start-up set checks
        # up, which it does as soon as the main window exists, before its page loads. So a check the page
        # asks for shows whether any can run: a check that starts writes its state before the answer.
        with Screen() as screen, App(screen, control={"probe_script": CHECK_ONCE_READY}) as app:
            self.assertTrue(wait_for(lambda: "idle" in states(app), timeout=60), app.stderr())
            self.assertTrue(wait_for(lambda: app.reports("check-answered"), timeout=60),
                            f"{app.reports()} {app.stderr()}")
            self.assertEqual(set(states(app)), {"idle"})
            self.assertNotIn("[updater]", app.stderr())
            self.assertEqual(app.terminate(signal.SIGTERM), 0)


if __name__ == "__main__":
    unittest.main()
