"""Start-up from the splash to the main window, its fatal errors, a second
launch, and quitting, with the real program and the demo service."""
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import (APP, App, E2ETestCase, Screen, application_registered, find_dialog, visible_windows,  # noqa: E402
                   wait_for)

HOLD_READY = "window.demoHoldReady = true;"
REPORT_READY_LATER = r"""
window.demoHoldReady = true;
window.addEventListener("load", () => setTimeout(() => window.__vhIpc.invoke("startup_ready"), 3000));
"""
# The main page, once loaded, has the shell answer a command (so the shell has acted on the
# load by then), says so, and reports ready only when the test opens the gate.
REPORT_READY_AT_THE_GATE = r"""
window.demoHoldReady = true;
window.addEventListener("load", async () => {
  if (location.pathname !== "/") return;
  await window.__vhIpc.invoke("updates_get");
  demo.report("held", {});
  while (!(await (await fetch("/e2e/gate")).json()).open) await new Promise((r) => setTimeout(r, 200));
  window.__vhIpc.invoke("startup_ready");
});
"""


def parent_of(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def main_window(screen):
    # The page is 1400 x 880; an application menu bar above it adds to the height.
    return [w for w in visible_windows(screen.display) if w[1] == 1400 and w[2] >= 880]


class StartupTest(E2ETestCase):
    def test_main_window_shows_only_once_the_interface_is_ready(self):
        with Screen() as screen, App(screen, control={"probe_script": REPORT_READY_AT_THE_GATE,
                                                      "ignore_input_end": True}) as app:
            # The splash is up while the service starts and the page holds back.
            self.assertTrue(wait_for(lambda: visible_windows(screen.display), timeout=20), app.stderr())
            self.assertTrue(wait_for(lambda: app.service_pids(), timeout=20), app.stderr())
            # The main page has loaded and the shell has answered it since: still no main window.
            self.assertTrue(wait_for(lambda: app.reports("held")), f"{app.reports()} {app.stderr()}")
            self.assertEqual(main_window(screen), [])
            app.open_gate()
            self.assertTrue(wait_for(lambda: main_window(screen), timeout=20), app.stderr())
            # The splash closed: the main window is the only one left.
            self.assertTrue(wait_for(lambda: len(visible_windows(screen.display)) == 1))
            shots = os.environ.get("VH_E2E_SHOTS")
            if shots:
                time.sleep(1)
                screen.screenshot(os.path.join(shots, "main-window.png"))
            service = app.service_pids()
            self.assertEqual(app.terminate(signal.SIGTERM), 0)
            # The service was stopped with SIGINT (it exits 0 on it) and nothing is left;
            # it does not end on the end of its input here, so only the signal could stop it.
            self.assertTrue(wait_for(lambda: not app.service_pids()))
            self.assertEqual(len(service), 1)
            with open(app.signals_path, encoding="utf-8") as f:
                self.assertEqual(f.read(), "SIGINT\n")

    def test_second_launch_hands_over_and_shows_the_main_window(self):
        with Screen() as screen, App(screen, control={"probe_script": REPORT_READY_LATER}) as app:
            self.assertTrue(wait_for(lambda: main_window(screen), timeout=30), app.stderr())
            subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Vocalith", "windowunmap"],
                           env=dict(os.environ, DISPLAY=screen.display))
            self.assertTrue(wait_for(lambda: not main_window(screen)))
            second = subprocess.run([APP, "--autostart"], env=app.env, capture_output=True, timeout=30)
            self.assertEqual(second.returncode, 0)
            self.assertTrue(wait_for(lambda: main_window(screen)))
            self.assertEqual(len(app.service_pids()), 1)
            self.assertEqual(app.terminate(signal.SIGTERM), 0)

    def test_service_that_exits_on_its_own_leaves_the_shell_running(self):
        control = {"probe_script": HOLD_READY, "exit_after_ready": {"delay": 2, "code": 3}}
        with Screen() as screen, App(screen, control=control) as app:
            service = wait_for(lambda: app.service_pids(), timeout=20)
            self.assertTrue(service, app.stderr())
            self.assertEqual(parent_of(service[0]), app.proc.pid)
            # Gone from /proc only once its parent, the shell, has reaped it: the shell has seen it end.
            self.assertTrue(wait_for(lambda: not os.path.exists(f"/proc/{service[0]}"), timeout=20))
            # Its main loop still answers after that, and it is still running.
            self.assertTrue(application_registered(), app.stderr())
            self.assertIsNone(app.proc.poll())
            self.assertEqual(app.terminate(signal.SIGTERM), 0)


class FatalStartupTest(E2ETestCase):
    def expect_fatal(self, stage, title, message_part, control=None, timeout=40):
        with Screen() as screen, App(screen, control=control) as app:
            dialog = wait_for(find_dialog, timeout=timeout)
            self.assertTrue(dialog, app.stderr())
            name, texts, press = dialog
            self.assertIn(title, texts)
            self.assertTrue(any(message_part in t for t in texts), texts)
            line = [l for l in app.stderr().splitlines() if l.startswith("[desktop] ")][0]
            self.assertTrue(line.startswith(f"[desktop] {stage}: {title}: "), line)
            self.assertFalse(app.service_pids())
            press()
            self.assertEqual(app.proc.wait(20), 1)

    def test_ports_taken(self):
        with socket.socket() as taken:
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("127.0.0.1", 18765))
            taken.listen()
            self.expect_fatal("ports", "Vocalith cannot start", "Another application is using the Vocalith ports")

    def test_python_missing(self):
        python = os.path.join(os.path.dirname(os.path.dirname(APP)), "Resources", "python", "bin", "python3.12")
        target = os.readlink(python)
        os.remove(python)
        try:
            self.expect_fatal("python", "Python environment missing", "The virtualenv at .venv was not found.")
        finally:
            os.symlink(target, python)

    def test_service_that_never_gets_ready(self):
        self.expect_fatal("backend", "Vocalith cannot start", "The local service did not start.",
                          control={"ready": False}, timeout=90)

    def test_service_of_another_instance(self):
        self.expect_fatal("backend", "Vocalith cannot start", "The local service did not start.",
                          control={"instance": "00000000-0000-4000-8000-000000000000"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
