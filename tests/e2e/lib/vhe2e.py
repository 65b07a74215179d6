"""Runs the real program on a virtual screen and reads what it shows.

Each test gets a fresh Xvfb display with openbox, inside the D-Bus session that
CTest starts for it (dbus-run-session), and a private home folder. The windows'
contents are read through the accessibility tree, as a screen reader would.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)

APP = os.environ.get("VH_APP", "")
SOURCE_DIR = os.environ.get("VH_SOURCE_DIR", "")


# How long a test waits for something that must happen. On a loaded machine a
# right program may take many times its usual time; only a wrong one never gets there.
PATIENCE = 60.0


def wait_for(predicate, timeout=PATIENCE, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(interval)


SANITIZER_REPORT = re.compile(r"^==\d+==ERROR: \w+Sanitizer|^SUMMARY: \w+Sanitizer|runtime error: ", re.MULTILINE)


def sanitizer_report(stderr):
    """The part of the program's standard error from the first sanitizer report on, or ""."""
    found = SANITIZER_REPORT.search(stderr)
    return stderr[max(0, found.start() - 200):][:20000] if found else ""


def service_listening(port=18787):
    """Whether the service takes connections: it sets its signal handlers before it listens."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


def process_tree(root):
    """root and every process below it, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        children.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def process_name(pid):
    """The name the kernel keeps (15 characters at most), or "?" once it has gone."""
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "?"


class Screen:
    """An Xvfb display with a window manager, and a compositor when asked
    (transparent windows are drawn through it)."""

    def __init__(self, compositor=False):
        self.display = None
        self.procs = []
        self.compositor = compositor

    def __enter__(self):
        read, write = os.pipe()
        # No key repeat: on a loaded machine a key held between xdotool's press and
        # release would repeat, and a toggle key would act twice.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                 "-r"],
                                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.procs.append(xvfb)
        wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=self.display),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        if self.compositor:
            self.procs.append(subprocess.Popen(["xcompmgr"], env=dict(os.environ, DISPLAY=self.display),
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return self

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True)
        return path

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


class App:
    """The program under test, with its own home and data folders."""

    def __init__(self, screen, args=(), env=None, data_files=None, control=None):
        self.screen = screen
        self.home = tempfile.mkdtemp(prefix="vh-e2e-home-")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.data_dir = os.path.join(self.data_home, "Vocalith Staging")
        os.makedirs(self.data_dir)
        for name, content in (data_files or {}).items():
            with open(os.path.join(self.data_dir, name), "w", encoding="utf-8") as f:
                f.write(content)
        self.runtime_dir = os.path.join(self.home, "run")
        os.makedirs(self.runtime_dir, mode=0o700)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("LANG", "LC_"))}
        self.env.update({"DISPLAY": screen.display, "HOME": self.home, "XDG_DATA_HOME": self.data_home,
                         "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                         "XDG_CONFIG_HOME": os.path.join(self.home, ".config"), "LANG": "C.UTF-8",
                         "XDG_RUNTIME_DIR": self.runtime_dir,
                         "GTK_A11Y": "atspi", "NO_AT_BRIDGE": "0"})
        # Sanitizer builds check for leaks as the program ends; the libraries' own are set aside.
        # The whole stack of each allocation is kept: the fast unwinder stops at the first library
        # built without frame pointers (GLib), which would hide whose leak it is.
        suppressions = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                    "lsan-suppressions.txt")
        self.env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS", ""),
                                                          "suppressions=" + suppressions, "print_suppressions=0"]))
        self.env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""),
                                                          "fast_unwind_on_malloc=0"]))
        self.env.update(env or {})
        self.args = list(args)
        self.proc = None
        # The demo service reads its steering file from its working folder in the bundle.
        self.backend_dir = os.path.join(os.path.dirname(os.path.dirname(APP)), "Resources", "backend")
        self.control_path = os.path.join(self.backend_dir, "demo-control.json")
        self.reports_path = os.path.join(self.home, "reports.jsonl")
        self.requests_path = os.path.join(self.home, "requests.jsonl")
        self.control = dict(control or {})
        self.control.setdefault("record_reports", self.reports_path)
        self.control.setdefault("record_requests", self.requests_path)
        self.signals_path = os.path.join(self.home, "signals.txt")
        self.control.setdefault("record_signals", self.signals_path)
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self.gate_path = os.path.join(self.home, "gate")
        self.control.setdefault("gate_file", self.gate_path)

    def __enter__(self):
        with open(self.control_path, "w", encoding="utf-8") as f:
            json.dump(self.control, f)
        self.stderr_file = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([APP] + self.args, env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr_file)
        return self

    def reports(self, kind=None):
        """What the service's pages posted to /api/demo/report, oldest first."""
        found = []
        try:
            with open(self.reports_path, encoding="utf-8") as f:
                for line in f:
                    line = line.strip()
                    if line:
                        value = json.loads(line)
                        if kind is None or (isinstance(value, dict) and value.get("kind") == kind):
                            found.append(value)
        except FileNotFoundError:
            pass
        return found

    def requests(self):
        try:
            with open(self.requests_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def service_pids(self):
        """Processes running the demo service out of this bundle."""
        out = subprocess.run(["pgrep", "-f", "server.py"], capture_output=True, text=True).stdout.split()
        pids = []
        for pid in out:
            try:
                if os.readlink(f"/proc/{pid}/cwd") == os.path.realpath(self.backend_dir):
                    pids.append(int(pid))
            except OSError:
                pass
        return pids

    def open_gate(self):
        """Lets a page waiting on the service's /e2e/gate go on."""
        with open(self.gate_path, "w", encoding="utf-8"):
            pass

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def terminate(self, sig=signal.SIGTERM, timeout=PATIENCE):
        self.proc.send_signal(sig)
        return self.proc.wait(timeout)

    def __exit__(self, *exc):
        try:
            if self.proc and self.proc.poll() is None:
                # Through the exit path, so that a sanitizer build checks for leaks at the end.
                self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(PATIENCE)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            self.stderr_file.close()
            report = sanitizer_report(self.stderr())
        finally:
            try:
                os.remove(self.control_path)
            except FileNotFoundError:
                pass
            shutil.rmtree(self.home, ignore_errors=True)
        if report and not exc[0]:
            raise AssertionError("the program's sanitizer reported:\n" + report)


def live_applications(app_name="Vocalith"):
    """The named applications on the accessibility bus; programs of earlier
    runs in the same session may linger there and are skipped."""
    import pyatspi
    found = []
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == app_name:
                app.childCount  # raises for an application that is gone
                found.append(app)
        except Exception:
            continue
    return found


def visible_windows(display):
    """The mapped top-level windows of the program: [(title, width, height)]."""
    env = dict(os.environ, DISPLAY=display)
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Vocalith"], env=env,
                         capture_output=True, text=True).stdout.split()
    found = []
    for wid in ids:
        name = subprocess.run(["xdotool", "getwindowname", wid], env=env, capture_output=True, text=True).stdout.strip()
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=env,
                                  capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        found.append((name, int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))))
    return found


def find_dialog(app_name="Vocalith"):
    """The texts of the program's message dialog, and a function that presses its button."""
    for app in live_applications(app_name):
        for j in range(app.childCount):
            frame = app.getChildAtIndex(j)
            if frame.getRoleName() not in ("alert", "dialog"):
                continue
            texts, buttons = [], []

            def walk(node, depth=0):
                if depth > 20:
                    return
                role = node.getRoleName()
                if role == "push button":
                    buttons.append(node)
                elif role == "label" and node.name:
                    texts.append(node.name)
                for k in range(node.childCount):
                    walk(node.getChildAtIndex(k), depth + 1)

            walk(frame)

            def press():
                buttons[0].queryAction().doAction(0)

            return frame.name, texts, press if buttons else None
    return None


def application_registered(app_name="Vocalith"):
    """True once the named application has joined the accessibility bus."""
    return bool(live_applications(app_name))


def accessible_windows(app_name="Vocalith"):
    """The frames of the named application: [(title, [(role, name, text), ...])]."""
    import pyatspi  # imported late: it needs the D-Bus session of the test

    def walk(node, out, depth=0):
        if depth > 40:
            return
        try:
            role, name = node.getRoleName(), node.name
        except Exception:
            return
        try:
            t = node.queryText()
            text = t.getText(0, -1)
        except Exception:
            text = ""
        out.append((role, name, text))
        for i in range(node.childCount):
            try:
                walk(node.getChildAtIndex(i), out, depth + 1)
            except Exception:
                pass

    windows = []
    for app in live_applications(app_name):
        try:
            for j in range(app.childCount):
                frame = app.getChildAtIndex(j)
                nodes = []
                walk(frame, nodes)
                windows.append((frame.name, nodes))
        except Exception:
            continue  # the program or the window went away while being read
    return windows


class E2ETestCase(unittest.TestCase):
    def setUp(self):
        if not APP or not os.path.exists(APP):
            self.fail("VH_APP does not name the built program")
