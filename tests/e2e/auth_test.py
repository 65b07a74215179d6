"""Sign-in and the session across runs, in the real program: the browser
sign-in through the loopback listener, the session sealed under a key kept in a
real gnome-keyring, the service restarted for the account, and sign-out."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import App, E2ETestCase, Screen, wait_for  # noqa: E402

DEMO_USER = "1b4e28ba-2fa1-41d2-883f-0016d3cca427"
KEY_SERVICE = "Vocalith Staging"  # the end-to-end build is the staging one

# Clicks one button of the account panel once per run (the web view's storage
# lives in the run's home folder), as the user would.
PROBE = r"""
window.addEventListener("load", () => {
  if (location.pathname !== "/" || localStorage.getItem("vh-e2e-clicked")) return;
  const timer = setInterval(() => {
    const button = [...document.querySelectorAll("#account button")].find((b) => b.textContent === "%s");
    if (!button) return;
    clearInterval(timer);
    localStorage.setItem("vh-e2e-clicked", "1");
    button.click();
  }, 200);
});
"""

# Stands in for the browser: follows the sign-in link and the provider's
# redirect to the loopback callback, and keeps the page it was shown.
FAKE_BROWSER = """#!/bin/sh
( curl -s -L --max-time 30 "$1" > "$VH_E2E_BROWSER_PAGE" 2>&1 & )
exit 0
"""

DECRYPT = r"""
const c = require("crypto"), b = require("fs").readFileSync(process.argv[1]);
const d = c.createDecipheriv("aes-256-gcm", Buffer.from(process.argv[2], "base64"), b.subarray(0, 12));
d.setAuthTag(b.subarray(b.length - 16));
process.stdout.write(Buffer.concat([d.update(b.subarray(12, b.length - 16)), d.final()]));
"""


class Keyring:
    """gnome-keyring's secret service in the test's own D-Bus session, unlocked."""

    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix="vh-e2e-keyring-")
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"))
        self.proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=env)
        self.proc.stdin.write(b"e2e-keyring-password")
        self.proc.stdin.close()
        if not wait_for(self.ready, timeout=20):
            raise RuntimeError("the secret service did not come up")
        return self

    @staticmethod
    def ready():
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.secrets"], capture_output=True, text=True).stdout
        return "boolean true" in out

    @staticmethod
    def lookup():
        out = subprocess.run(["secret-tool", "lookup", "service", KEY_SERVICE, "account", "auth-session-key"],
                             capture_output=True, text=True)
        return out.stdout if out.returncode == 0 else None

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


class AuthTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.bin = tempfile.mkdtemp(prefix="vh-e2e-bin-")
        with open(os.path.join(self.bin, "xdg-open"), "w") as f:
            f.write(FAKE_BROWSER)
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)
        self.browser_page = os.path.join(self.bin, "browser.html")
        self.addCleanup(shutil.rmtree, self.bin, True)

    def app(self, screen, click, record_env):
        env = {"PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
               "SUPABASE_URL": "http://127.0.0.1:18787", "VH_E2E_BROWSER_PAGE": self.browser_page}
        return App(screen, env=env, control={"probe_script": PROBE % click, "record_env": record_env})

    def service_account(self, record_env):
        try:
            with open(record_env, encoding="utf-8") as f:
                environ = json.load(f)["environ"]
            return environ.get("VOCALITH_USER_ID"), environ.get("VOCALITH_SIGNED_OUT")
        except (OSError, ValueError, KeyError):
            return None

    def test_sign_in_keeps_the_session_across_runs_and_sign_out_ends_it(self):
        record_env = os.path.join(self.bin, "service-env.json")
        with Keyring() as keyring, Screen() as screen:
            self.assertIsNone(keyring.lookup())

            # First run: the user signs in through the browser.
            with self.app(screen, "Sign in with browser", record_env) as app:
                found = wait_for(lambda: [r for r in app.reports("session-read") if r["detail"].get("found")],
                                 timeout=90)
                self.assertTrue(found, f"{app.reports()}\n{app.stderr()}")
                self.assertEqual(found[0]["detail"]["user"], DEMO_USER)
                result = app.reports("oauth-result")[0]["detail"]
                self.assertTrue(result["code"].startswith("demo-"), result)
                with open(self.browser_page, encoding="utf-8") as f:
                    self.assertIn("You can return to Vocalith and close this tab.", f.read())
                # The service now runs for the account.
                self.assertTrue(wait_for(lambda: self.service_account(record_env) == (DEMO_USER, "0"), timeout=20),
                                self.service_account(record_env))

                key = keyring.lookup()
                self.assertRegex(key or "", r"^[A-Za-z0-9+/]{43}=$")
                sealed = os.path.join(app.data_dir, "auth.v2.enc")
                self.assertEqual(os.stat(sealed).st_mode & 0o777, 0o600)
                text = subprocess.run(["node", "-e", DECRYPT, sealed, key], capture_output=True, text=True,
                                      check=True).stdout
                self.assertEqual(json.loads(text)["user"], DEMO_USER)
                with open(sealed, "rb") as f:
                    sealed_bytes = f.read()
                time.sleep(3)  # let the reloaded page paint before the picture
                screen.screenshot(os.path.join(os.environ.get("VH_BUILD_DIR", self.bin), "e2e-auth-signed-in.png"))
                self.assertEqual(app.terminate(), 0)

            # Second run, same keyring and session file: the session is read back,
            # the service is bound again, and then the user signs out.
            os.remove(record_env)
            second = self.app(screen, "Sign out", record_env)
            with open(os.path.join(second.data_dir, "auth.v2.enc"), "wb") as f:
                f.write(sealed_bytes)
            with second as app:
                signed_out = wait_for(lambda: [r for r in app.reports("auth-bind") if r["detail"]["userId"] is None],
                                      timeout=90)
                self.assertTrue(signed_out, f"{app.reports()}\n{app.stderr()}")
                read = app.reports("session-read")[0]["detail"]
                self.assertEqual(read, {"found": True, "user": DEMO_USER})
                self.assertFalse(os.path.exists(os.path.join(app.data_dir, "auth.v2.enc")))
                self.assertTrue(wait_for(lambda: self.service_account(record_env) == ("", "1"), timeout=20),
                                self.service_account(record_env))
                # The key stays in the keyring for the next sign-in.
                self.assertEqual(keyring.lookup(), key)
                after = wait_for(lambda: [r for r in app.reports("session-read")[1:]], timeout=30)
                self.assertEqual(after[0]["detail"], {"found": False, "user": None})
                self.assertEqual(app.terminate(), 0)

    def test_a_session_without_its_key_starts_the_program_and_reads_as_unavailable(self):
        record_env = os.path.join(self.bin, "service-env.json")
        with Keyring() as keyring, Screen() as screen:
            app = self.app(screen, "nothing to click", record_env)
            with open(os.path.join(app.data_dir, "auth.v2.enc"), "wb") as f:
                f.write(os.urandom(60))
            with app:
                read = wait_for(lambda: app.reports("session-read"), timeout=90)
                self.assertTrue(read, f"{app.reports()}\n{app.stderr()}")
                self.assertEqual(read[0]["detail"], {"error": "Secure storage is unavailable."})
                # The preload asked without creating a key, and the read did not make one either.
                self.assertIsNone(keyring.lookup())
                self.assertEqual(app.terminate(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
