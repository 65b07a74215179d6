"""The main window is built, with a web process of its own, while the service
starts; every start-up that ends without it leaves none of it behind."""
import os
import signal
import socket
import sys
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

        # The window waits for the splash's page, which a busy machine may take seconds to load;
        # the service holds readiness back for most of its 15 s limit.
        with Screen() as screen, App(screen, env={"VH_TRACE_LOADS": "1"}, control={"ready_delay": 12}) as app:
            self.assertTrue(wait_for(lambda: len(web_processes(app)) == 2, timeout=12), app.stderr())
            self.assertTrue(app.service_pids())
            # The window's first load is over: a page it loaded in place of the blank one was asked for by now.
            self.assertTrue(wait_for(lambda: "[desktop] blank page loaded: main\n" in app.stderr(), timeout=12),
                            app.stderr())
            seen = pages()
            # Read after the requests: no readiness yet, so no page was due.
            self.assertNotIn("[desktop] service ready: ", app.stderr())
            self.assertEqual(seen, [])
            self.assertTrue(wait_for(lambda: "/" in pages(), timeout=40), app.stderr())
            # The window's own page started loading only after the readiness line was read.
            lines = app.stderr().splitlines()
            ready = [i for i, line in enumerate(lines) if line.startswith("[desktop] service ready: ")]
            self.assertTrue(ready, app.stderr())
            self.assertIn("[desktop] page load started: main", lines)
            self.assertLess(ready[0], lines.index("[desktop] page load started: main"), app.stderr())
            self.assertEqual(app.terminate(signal.SIGTERM), 0)

    def test_the_main_page_has_its_size_from_its_first_script(self):
        # The window is built hidden; its page must still lay itself out for its real size, seen
        # by the first script it runs and at its load event. The service records the probe's requests.
        probe = ("(function () { const seen = (at) => fetch('/e2e/size?at=' + at + '&w=' + innerWidth + "
                 "'&h=' + innerHeight); seen('script'); addEventListener('load', () => seen('load')); })();")

        def sizes():
            found = {}
            for request in app.requests():
                if request["path"].startswith("/e2e/size?"):
                    query = dict(part.split("=", 1) for part in request["path"].split("?", 1)[1].split("&"))
                    found.setdefault(query["at"], (int(query["w"]), int(query["h"])))
            return found

        with Screen() as screen, App(screen, control={"probe_script": probe}) as app:
            self.assertTrue(wait_for(lambda: "load" in sizes(), timeout=40), app.stderr())
            for at in ("script", "load"):
                width, height = sizes()[at]
                # The size asked for, or less where the window manager takes room, never below the minimum.
                self.assertTrue(900 <= width <= 1400 and 640 <= height <= 880, (at, width, height))
            self.assertEqual(app.terminate(signal.SIGTERM), 0)

    def test_service_that_never_gets_ready_leaves_only_the_splash_process(self):
        with Screen() as screen, App(screen, control={"ready": False}) as app:
            # Within the service's 15 s readiness limit, the splash has loaded and the window is built.
            self.assertTrue(wait_for(lambda: len(web_processes(app)) == 2, timeout=14), app.stderr())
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
            with Screen() as screen, App(screen, env={"VH_TRACE_LOADS": "1"}) as app:
                # The main window is built, if at all, once the splash's page has loaded: the build is
                # queued on the main thread then, and a dialog read after that is answered behind it.
                self.assertTrue(wait_for(lambda: "[desktop] page loaded: splash\n" in app.stderr(), timeout=40),
                                app.stderr())
                dialog = wait_for(find_dialog, timeout=40)
                self.assertTrue(dialog, app.stderr())
                self.assertIn("[desktop] ports: ", app.stderr())
                self.assertNotIn("[desktop] blank page loaded: main\n", app.stderr())
                self.assertEqual(len(web_processes(app)), 1)
                dialog[2]()
                self.assertEqual(app.proc.wait(20), 1)

    def test_quit_during_start_up_leaves_no_process_behind(self):
        with Screen() as screen, App(screen, control={"ready_delay": 30}) as app:
            self.assertTrue(wait_for(lambda: len(web_processes(app)) == 2, timeout=40), app.stderr())
            tree = process_tree(app.proc.pid)[1:]
            self.assertEqual(app.terminate(signal.SIGTERM), 0)
            self.assertTrue(wait_for(lambda: not [p for p in tree if alive(p)]),
                            [(p, process_name(p)) for p in tree if alive(p)])
            self.assertNotIn("[desktop] backend: ", app.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
