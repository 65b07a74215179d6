"""The page bridge in the real web view: which objects each service page gets,
that they are frozen, and what the overlay page's extras do there."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import App, E2ETestCase, Screen, wait_for  # noqa: E402

# Both pages load this before their own scripts. The main page reports what it
# sees and then moves to the overlay page (same origin, so the main window lets
# it), which reports too.
PROBE = r"""
window.demoHoldReady = true;
window.addEventListener("load", async () => {
  const names = ["vocalithOverlay", "vocalith", "vocalithSystem", "vocalithBilling", "vocalithUpdates",
                 "vocalithAuth", "vocalithTelemetry", "vocalithUi"];
  const seen = { path: location.pathname, present: names.filter((n) => n in window) };
  seen.frozen = seen.present.every((n) => Object.isFrozen(window[n]));
  seen.writable = seen.present.filter((n) => Object.getOwnPropertyDescriptor(window, n).writable);
  if (window.vocalithSystem) {
    seen.platform = window.vocalithSystem.platform;
    seen.clip = typeof window.vocalithSystem.startClip;
  }
  seen.getDisplayMedia = !!(navigator.mediaDevices && navigator.mediaDevices.getDisplayMedia);
  try { window.vocalithUi = null; } catch (_) {}
  seen.replaced = window.vocalithUi === null;
  const caps = document.getElementById("caps");
  seen.styles = [...document.querySelectorAll("style")].map((s) => s.textContent).join("\n").length;
  try { seen.credential = (await window.vocalithAuth.credential()).length; } catch (e) { seen.credential = String(e); }
  try { seen.updates = await window.vocalithUpdates.get(); } catch (e) { seen.updates = e instanceof Error ? e.message : "not an Error"; }
  // The main window showing the overlay page passes no command's guard, so the
  // main page leaves the token behind for it.
  if (location.pathname === "/") sessionStorage.setItem("token", await window.__vhIpc.invoke("local_credential"));
  const token = sessionStorage.getItem("token");
  await fetch("/api/demo/report", { method: "POST", headers: { "X-VH-Token": token, "Content-Type": "application/json" },
                                    body: JSON.stringify({ kind: "bridge", detail: seen }) });
  if (location.pathname === "/") location.href = "/overlay.html";
});
"""


class BridgeTest(E2ETestCase):
    def test_objects_per_page_in_the_real_web_view(self):
        with Screen() as screen, App(screen, control={"probe_script": PROBE}) as app:
            reports = wait_for(lambda: len(app.reports("bridge")) >= 2 and app.reports("bridge"), timeout=45)
            self.assertTrue(reports, f"{app.reports()} {app.stderr()}")
            main, overlay = (r["detail"] for r in reports[:2])

            self.assertEqual(main["path"], "/")
            self.assertEqual(main["present"], ["vocalithOverlay", "vocalithSystem", "vocalithBilling",
                                               "vocalithUpdates", "vocalithAuth", "vocalithTelemetry", "vocalithUi"])
            self.assertEqual(main["platform"], "darwin")
            self.assertEqual(main["clip"], "function")
            self.assertFalse(main["getDisplayMedia"])
            self.assertEqual(main["credential"], 64)
            self.assertEqual(main["updates"], {"next": None, "notes": None, "progress": 0, "state": "idle",
                                               "version": "0.3.3-staging.25"})

            self.assertEqual(overlay["path"], "/overlay.html")
            self.assertEqual(overlay["present"], ["vocalithOverlay", "vocalith", "vocalithAuth", "vocalithTelemetry",
                                                  "vocalithUi"])
            # The overlay page in the main window is nobody's caller.
            self.assertEqual(overlay["credential"], "Error: Unauthorized origin.")
            for seen in (main, overlay):
                self.assertTrue(seen["frozen"])
                self.assertEqual(seen["writable"], [])
                self.assertFalse(seen["replaced"])
            # The overlay page gets the bridge's style; the main page does not.
            self.assertGreater(overlay["styles"], main["styles"])
            self.assertEqual(app.terminate(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
