"""The main window is built, with a web process of its own, while the service
starts; every start-up that ends without it leaves none of it behind."""
import os
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import App, E2ETestCase, Screen, find_dialog, process_name, process_tree, wait_for  # noqa: E402

WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of the name


def web_processes(app):
    return [pid for pid in process_tree(app.proc.pid)[1:] if process_name(pid) == WEB_PROCESS]


def alive(pid):
    # A process that has ended but is not reaped yet counts as gone.
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class PreparedWindowTest(E2ETestCase):
    def test_the_window_has_its_web_process_while_the_service_starts(self):
        # The splash's web process and the waiting main window's, before the service is ready;
        # the service, listening all the while, got no request for a page until then (the tray's
        # status poll runs from the start, whatever the window does), and then the main page.
        def pages():
            return [r["path"] for r in app.requests() if r["path"] != "/api/status"]

        # Readiness comes as late as the shell's 15 s wait allows, for a loaded machine to
        # start both processes before it.
        with Screen() as screen, App(screen, control={"ready_delay": 12}) as app:
            self.assertTrue(wait_for(lambda: len(web_processes(app)) == 2, timeout=10), app.stderr())
            self.assertTrue(app.service_pids())
            time.sleep(2)
            self.assertEqual(pages(), [])
            self.assertTrue(wait_for(lambda: "/" in pages()), app.stderr())
            self.assertEqual(app.terminate(signal.SIGTERM), 0)

    def test_service_that_never_gets_ready_leaves_only_the_splash_process(self):
        with Screen() as screen, App(screen, control={"ready": False}) as app:
            self.assertTrue(wait_for(lambda: len(web_processes(app)) == 2), app.stderr())
            dialog = wait_for(find_dialog, timeout=60)
            self.assertTrue(dialog, app.stderr())
            self.assertIn("[desktop] backend: ", app.stderr())
            # The prepared window's process ends; the hidden splash keeps its own.
            self.assertTrue(wait_for(lambda: len(web_processes(app)) == 1), web_processes(app))
            dialog[2]()
            self.assertEqual(app.proc.wait(20), 1)

    def test_ports_taken_leaves_only_the_splash_process(self):
        with socket.socket() as taken:
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("127.0.0.1", 18765))
            taken.listen()
            with Screen() as screen, App(screen) as app:
                dialog = wait_for(find_dialog, timeout=40)
                self.assertTrue(dialog, app.stderr())
                self.assertIn("[desktop] ports: ", app.stderr())
                # Long enough for a prepared window left behind to have started its process.
                time.sleep(3)
                self.assertEqual(len(web_processes(app)), 1)
                dialog[2]()
                self.assertEqual(app.proc.wait(20), 1)

    def test_quit_during_start_up_leaves_no_process_behind(self):
        with Screen() as screen, App(screen, control={"ready_delay": 30}) as app:
            self.assertTrue(wait_for(lambda: len(web_processes(app)) == 2), app.stderr())
            tree = process_tree(app.proc.pid)[1:]
            self.assertEqual(app.terminate(signal.SIGTERM), 0)
            self.assertTrue(wait_for(lambda: not [p for p in tree if alive(p)]),
                            [(p, process_name(p)) for p in tree if alive(p)])
            self.assertNotIn("[desktop] backend: ", app.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
