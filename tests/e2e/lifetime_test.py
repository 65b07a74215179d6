"""How the program ends and what it reads: the service never outlives the
shell, gets only its standard streams, and files that are not small regular
files in the places the program reads never hold start-up up."""
import json
import os
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import APP, App, E2ETestCase, Screen, service_listening, visible_windows, wait_for  # noqa: E402

RESOURCES = os.path.join(os.path.dirname(os.path.dirname(APP)), "Resources")
HOLD_READY = "window.demoHoldReady = true;"


def main_window(screen):
    # The page is 1400 x 880; an application menu bar above it adds to the height.
    return [w for w in visible_windows(screen.display) if w[1] == 1400 and w[2] >= 880]


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def make_unreadable(path, kind):
    """Puts something that is not a small regular file where a file is read."""
    if kind == "pipe":
        os.mkfifo(path)
    elif kind == "zero":
        os.symlink("/dev/zero", path)
    elif kind == "huge":
        with open(path, "wb") as f:
            f.truncate(100 * 1024 * 1024)
    elif kind == "folder":
        os.mkdir(path)


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


class ServiceLifetimeTest(E2ETestCase):
    def test_quit_signal_stops_the_service_with_sigint_and_it_got_only_its_streams(self):
        with Screen() as screen:
            app = App(screen)
            app.control.update({"record_env": os.path.join(app.home, "process.json"),
                                "ignore_input_end": True})
            with app:
                self.assertTrue(wait_for(lambda: main_window(screen), timeout=30), app.stderr())
                with open(os.path.join(app.home, "process.json"), encoding="utf-8") as f:
                    process = json.load(f)
                self.assertEqual(sorted(process["fds"]), ["0", "1", "2"], process["fds"])
                self.assertEqual(process["pdeathsig"], signal.SIGKILL)
                self.assertEqual(app.terminate(signal.SIGTERM), 0)
                self.assertEqual(read_lines(app.signals_path), ["SIGINT"])
                self.assertFalse(app.service_pids())

    def test_quit_while_the_service_starts_leaves_nothing_running(self):
        with Screen() as screen:
            app = App(screen)
            app.control.update({"ready_delay": 8, "ignore_input_end": True})
            with app:
                self.assertTrue(wait_for(lambda: app.service_pids(), timeout=20), app.stderr())
                self.assertTrue(wait_for(service_listening))  # its signal handlers are in place
                self.assertEqual(app.terminate(signal.SIGTERM), 0)
                self.assertEqual(app.service_pids(), [])
                self.assertEqual(read_lines(app.signals_path), ["SIGINT"])
                # A quit is not a start-up failure.
                self.assertNotIn("[desktop] backend", app.stderr())
                self.assertNotIn("[desktop] window", app.stderr())

    def test_lost_display_stops_the_service(self):
        with Screen() as screen:
            app = App(screen)
            app.control.update({"probe_script": HOLD_READY, "ignore_input_end": True})
            with app:
                self.assertTrue(wait_for(lambda: app.service_pids(), timeout=20), app.stderr())
                self.assertTrue(wait_for(service_listening))
                xvfb = screen.procs[0]
                xvfb.kill()
                xvfb.wait()
                self.assertEqual(app.proc.wait(20), 1)
                self.assertEqual(app.service_pids(), [])
                # Through the exit path, not only the parent-death signal.
                self.assertEqual(read_lines(app.signals_path), ["SIGINT"])


class UnreadableFilesTest(E2ETestCase):
    """Each run puts odd files in several places at once; the program must
    reach its main window as with unreadable files, promptly."""

    CASES = [
        # data folder: ui-language.json, telemetry.json; resources: updater-config.json,
        # backend/telemetry-config.json
        ("pipe", "zero", "folder", "pipe"),
        ("huge", "pipe", "pipe", "zero"),
        ("zero", "huge", "zero", "huge"),
    ]

    def test_odd_files_read_as_unreadable(self):
        updater = os.path.join(RESOURCES, "updater-config.json")
        telemetry_config = os.path.join(RESOURCES, "backend", "telemetry-config.json")
        saved = os.path.join(RESOURCES, "updater-config.json.saved")
        shutil.copy(updater, saved)
        try:
            for ui_kind, consent_kind, updater_kind, config_kind in self.CASES:
                with self.subTest(ui=ui_kind, consent=consent_kind, updater=updater_kind, config=config_kind):
                    remove(updater)
                    remove(telemetry_config)
                    make_unreadable(updater, updater_kind)
                    make_unreadable(telemetry_config, config_kind)
                    with Screen() as screen:
                        app = App(screen)
                        make_unreadable(os.path.join(app.data_dir, "ui-language.json"), ui_kind)
                        make_unreadable(os.path.join(app.data_dir, "telemetry.json"), consent_kind)
                        began = time.monotonic()
                        with app:
                            self.assertTrue(wait_for(lambda: main_window(screen), timeout=30), app.stderr())
                            self.assertLess(time.monotonic() - began, 20)
                            self.assertEqual(app.terminate(signal.SIGTERM), 0, app.stderr())
                            self.assertNotIn("cannot start", app.stderr())
                    remove(updater)
                    remove(telemetry_config)
                    shutil.copy(saved, updater)
        finally:
            remove(updater)
            remove(telemetry_config)
            shutil.move(saved, updater)


if __name__ == "__main__":
    unittest.main(verbosity=2)
