#!/usr/bin/env python3
"""Start-up to the main window, and memory once it is up.

Time: from exec to the main window shown (mapped on the screen at 1400x880),
less the demo service's own time from exec to its readiness line, against a
bare WebKitGTK window (bench_bare_window --main) that loads the same page from
an already running demo service and shows itself once the page has loaded.

- "Shown": bench_map_watch listens on the X display for windows being mapped
  and stamps each one that is (or whose window-manager frame holds) a window
  1400 wide and 880 high, or up to MENU_BAR more where the program's menu bar
  sits above the page (no desktop shell shows it here), with CLOCK_MONOTONIC,
  the clock of time.monotonic() here.
- The page tells the program it is ready from its load event (a probe script
  served by the demo service), the moment the bare window shows itself.
- "The service's own time": the demo service started alone, with the command
  line, working folder and environment the program gave it (read from /proc in
  a first, unmeasured run), timed from exec to its readiness line. Each round
  runs the bare window, the service alone and the program, in that order.

The demo service is made to take SERVICE_DELAY seconds from listening to its
readiness line, as a service that loads its models does. With the trace switch
on, the program prints "[desktop] service ready: <stamp>" (CLOCK_MONOTONIC) as
it reads that line; from that stamp to the main window shown is what the user
waits for once the service is ready. It is set against the bare window's cold
exec-to-shown time of the same round, and, for what is left of it, against a
bare window whose web process was started on a blank page beforehand
(bench_bare_window --warm-main), timed from the request to load the page to
the window shown.

Memory: proportional set size (Pss in /proc/<pid>/smaps_rollup) of the shell
process and of its process tree (the shell and its WebKit web and network
processes) SETTLE seconds after the window was shown; the Python service is
left out of the tree and reported apart. The same for the bare window's tree.

The program runs from a copy of the built bundle, so that the steering file
(demo-control.json) stays out of the build tree. Builds nothing.

With --busy, the rounds run on a busy machine: 8 processes spinning on a
core each, started and ended by the harness (busy.py).

usage: dbus-run-session -- python3 bench/startup/main_window.py BUILD_DIR [RUNS] [--busy]
"""
import contextlib
import json
import os
import queue
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "lib"))
from vhe2e import Screen, process_name, process_tree  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE, "bench", "lib"))
from benchlib import PortsTaken, SHELL_PORTS, private_env, wait_for_ports  # noqa: E402
from busy import Busy, take_flag  # noqa: E402

SIZE = (1400, 880)
MENU_BAR = 80  # the most the program's own menu bar may add to the page's height
READINESS = b"Control server on "
FATAL = re.compile(r"^\[desktop\] [a-z]+: .+: ", re.M)
SERVICE_READY = re.compile(r"^\[desktop\] service ready: ([0-9.]+)$", re.M)
SERVICE_DELAY = 3.0  # seconds the demo service holds its readiness line back
SETTLE = 3.0  # seconds between the window shown and the memory reading
TIMEOUT = 60.0

# Served by the demo service to both pages; only the program's page has the IPC runtime.
PROBE = r"""
window.demoHoldReady = true;
if (window.top === window && location.pathname === "/" && window.__vhIpc)
  window.addEventListener("load", () => window.__vhIpc.invoke("startup_ready"));
"""


class MapWatch:
    """bench_map_watch's "shown" stamps, read as they come."""

    def __init__(self, build, display):
        program = os.path.join(build, "bench", "startup", "bench_map_watch")
        self.proc = subprocess.Popen([program, str(SIZE[0]), str(SIZE[1]), str(SIZE[1] + MENU_BAR)], env=dict(os.environ, DISPLAY=display),
                                     stdout=subprocess.PIPE)
        if self.proc.stdout.readline().strip() != b"watching":
            raise RuntimeError("bench_map_watch did not start")
        self.stamps = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) == 3 and parts[0] == b"shown":
                self.stamps.put(float(parts[1]))

    def shown_after(self, start, proc):
        """The first stamp later than start; None once proc has ended or nothing came in time."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                stamp = self.stamps.get(timeout=0.2)
            except queue.Empty:
                if proc.poll() is not None:
                    return None
                continue
            if stamp > start:
                return stamp
        return None

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# --- processes and their memory -------------------------------------------------

def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [part.decode("utf-8", "replace") for part in f.read().split(b"\0") if part]
    except OSError:
        return []


def is_service(pid):
    return any(os.path.basename(part) == "server.py" for part in cmdline(pid))


def rollup(pid):
    """Pss and Private_Clean + Private_Dirty (the unique set) in KiB."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    values[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        pass
    return values.get("Pss", 0), values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)


def pss_kib(pid):
    return rollup(pid)[0]


def uss_kib(pid):
    return rollup(pid)[1]


def memory(root):
    """PSS in KiB: the root process, its tree without the service, the service's tree, and each process."""
    pids = process_tree(root)
    service = set()
    for pid in pids:
        if is_service(pid):
            service.update(process_tree(pid))
    rest = [p for p in pids if p not in service]
    return {"self": pss_kib(root), "tree": sum(pss_kib(p) for p in rest),
            "service": sum(pss_kib(p) for p in service),
            "self_uss": uss_kib(root), "tree_uss": sum(uss_kib(p) for p in rest),
            "each": sorted((process_name(p), pss_kib(p)) for p in rest)}


# --- the three things timed -----------------------------------------------------


class Program:
    """The program from a copy of the bundle that carries the steering file."""

    def __init__(self, build, folder):
        self.bundle = os.path.join(folder, "Vocalith.app")
        shutil.copytree(os.path.join(build, "Vocalith.app"), self.bundle, symlinks=True)
        self.app = os.path.join(self.bundle, "Contents", "MacOS", "Vocalith")
        with open(os.path.join(self.bundle, "Contents", "Resources", "backend", "demo-control.json"), "w",
                  encoding="utf-8") as f:
            json.dump({"probe_script": PROBE, "ready_delay": SERVICE_DELAY}, f)

    def launch(self, display, watch, keep_running=None):
        """Seconds from exec to the main window shown, the memory then, and seconds from the program's reading
        of the readiness line to the window shown (keep_running: called before the end)."""
        for _ in range(5):
            wait_for_ports()
            try:
                return self._launch_once(display, watch, keep_running)
            except PortsTaken:
                time.sleep(2)
        raise RuntimeError(f"ports {SHELL_PORTS} were taken at every start")

    def _launch_once(self, display, watch, keep_running):
        home = tempfile.mkdtemp(prefix="vh-bench-home-")
        stderr_path = os.path.join(home, "stderr.txt")
        try:
            with open(stderr_path, "wb") as stderr:
                start = time.monotonic()
                proc = subprocess.Popen([self.app], env=dict(private_env(display, home), VH_TRACE_LOADS="1"),
                                        stdout=subprocess.DEVNULL, stderr=stderr)
            try:
                shown = watch.shown_after(start, proc)
                if shown is None:
                    with open(stderr_path, encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    fatal = FATAL.search(text)
                    if fatal and fatal.group(0).startswith("[desktop] ports:"):
                        raise PortsTaken()
                    raise RuntimeError(f"the main window was not shown (status {proc.poll()}):\n{text}")
                with open(stderr_path, encoding="utf-8", errors="replace") as f:
                    ready = SERVICE_READY.search(f.read())
                if not ready:
                    raise RuntimeError("the program did not report reading the readiness line")
                time.sleep(SETTLE)
                used = memory(proc.pid)
                if keep_running:
                    keep_running(proc)
                return shown - start, used, shown - float(ready.group(1))
            finally:
                stop(proc)
        finally:
            shutil.rmtree(home, ignore_errors=True)


class Service:
    """The demo service as the program starts it, run alone."""

    def __init__(self, pid):
        self.argv = cmdline(pid)
        self.cwd = os.readlink(f"/proc/{pid}/cwd")
        with open(f"/proc/{pid}/environ", "rb") as f:
            pairs = [e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e]
        self.env = {k.decode(): v.decode("utf-8", "surrogateescape") for k, v in pairs}
        # Its home and temporary folders belong to a run that is over; give it ones that exist.
        self.folder = tempfile.mkdtemp(prefix="vh-bench-service-")
        for key in ("HOME", "TMPDIR"):
            if key in self.env:
                self.env[key] = self.folder

    def start(self, port=None):
        """Started and ready: the process and the seconds from exec to the readiness line."""
        env = dict(self.env)
        if port is not None:
            env["CONTROL_PORT"] = str(port)
        start = time.monotonic()
        proc = subprocess.Popen(self.argv, cwd=self.cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        for line in proc.stdout:
            if line.startswith(READINESS):
                elapsed = time.monotonic() - start
                threading.Thread(target=lambda: proc.stdout.read(), daemon=True).start()  # keep its output flowing
                return proc, elapsed
        stop(proc)
        raise RuntimeError("the demo service ended without its readiness line")

    def time_to_ready(self):
        wait_for_ports()
        proc, elapsed = self.start()
        proc.stdin.close()  # its end of input is its signal to go
        proc.wait(20)
        return elapsed

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def bare_launch(build, display, watch, url):
    program = os.path.join(build, "bench", "startup", "bench_bare_window")
    home = tempfile.mkdtemp(prefix="vh-bench-home-")
    try:
        start = time.monotonic()
        proc = subprocess.Popen([program, "--main", url], env=private_env(display, home), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            shown = watch.shown_after(start, proc)
            if shown is None:
                raise RuntimeError(f"the bare window was not shown (status {proc.poll()})")
            time.sleep(SETTLE)
            return shown - start, memory(proc.pid)
        finally:
            stop(proc)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def bare_warm_launch(build, display, watch, url):
    """Seconds from the load request to the bare window shown, its web process started beforehand."""
    program = os.path.join(build, "bench", "startup", "bench_bare_window")
    home = tempfile.mkdtemp(prefix="vh-bench-home-")
    try:
        proc = subprocess.Popen([program, "--warm-main", url], env=private_env(display, home), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            if proc.stdout.readline().strip() != b"warm":
                raise RuntimeError("the bare window did not warm up")
            time.sleep(1.0)  # as the program's prepared window waits for the service
            go = time.monotonic()
            proc.stdin.write(b"go\n")
            proc.stdin.flush()
            shown = watch.shown_after(go, proc)
            if shown is None:
                raise RuntimeError(f"the warm bare window was not shown (status {proc.poll()})")
            return shown - go
        finally:
            stop(proc)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def service_of(proc):
    for pid in process_tree(proc.pid):
        if is_service(pid):
            return pid
    raise RuntimeError("the program's service was not found")


def mib(kib):
    return kib / 1024


def main():
    argv, busy = take_flag(sys.argv)
    if len(argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    runs = int(argv[2]) if len(argv) > 2 else 7
    folder = tempfile.mkdtemp(prefix="vh-bench-")
    try:
        with Screen() as screen:
            watch = MapWatch(build, screen.display)
            program = Program(build, folder)
            found = {}
            program.launch(screen.display, watch, keep_running=lambda p: found.update(service=Service(service_of(p))))
            service = found["service"]
            floor_port = free_port()
            floor_service, _ = service.start(port=floor_port)
            url = f"http://127.0.0.1:{floor_port}/"
            try:
                bare_launch(build, screen.display, watch, url)  # warm the caches once for the floor too
                rows = []
                with Busy() if busy else contextlib.nullcontext():
                    for _ in range(runs):
                        rows.append((bare_launch(build, screen.display, watch, url), service.time_to_ready(),
                                     program.launch(screen.display, watch),
                                     bare_warm_launch(build, screen.display, watch, url)))
            finally:
                stop(floor_service)
                service.close()
                watch.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    report(rows, runs)


def report(rows, runs):
    bare = statistics.median(r[0][0] for r in rows)
    ready = statistics.median(r[1] for r in rows)
    total = statistics.median(r[2][0] for r in rows)
    own = total - ready
    print(f"exec to main window shown, median of {runs} runs, in ms")
    print(f"  program {total * 1000:.0f}, of which the demo service alone to readiness {ready * 1000:.0f}:"
          f" the shell's own {own * 1000:.0f}")
    print(f"  bare window (page from a running service, shown once loaded) {bare * 1000:.0f}")
    print(f"  ratio shell's own / bare {own / bare:.3f} (target at most 1.15)")
    # Each round's three launches run back to back, so a round's own ratio is
    # less moved by other work on the machine that comes and goes.
    per_round = [(r[2][0] - r[1]) / r[0][0] for r in rows]
    print(f"  per round (bare, service alone, program -> ratio): "
          + "; ".join(f"{r[0][0] * 1000:.0f}, {r[1] * 1000:.0f}, {r[2][0] * 1000:.0f} -> {q:.2f}"
                      for r, q in zip(rows, per_round)))
    print(f"  median of the rounds' ratios {statistics.median(per_round):.3f}")

    after_ready = statistics.median(r[2][2] for r in rows)
    print(f"service's readiness line (as the program read it, after {SERVICE_DELAY:.0f} s of held readiness)"
          f" to main window shown, median of {runs} runs, in ms")
    print(f"  program {after_ready * 1000:.0f}, bare window cold exec to shown {bare * 1000:.0f}:"
          f" ratio {after_ready / bare:.3f} (target at most 0.3)")
    per_round_ready = [r[2][2] / r[0][0] for r in rows]
    print(f"  per round (readiness to shown, bare -> ratio): "
          + "; ".join(f"{r[2][2] * 1000:.0f}, {r[0][0] * 1000:.0f} -> {q:.2f}" for r, q in zip(rows, per_round_ready)))
    print(f"  median of the rounds' ratios {statistics.median(per_round_ready):.3f}")
    warm = statistics.median(r[3] for r in rows)
    print(f"  bare window with its web process started beforehand, load request to shown {warm * 1000:.0f}:"
          f" program / that {after_ready / warm:.3f}")

    def med(which, key):
        return statistics.median(r[which][1][key] for r in rows)

    print(f"proportional set size {SETTLE:.0f} s after the window was shown, median of {runs} runs, in MiB")
    print(f"  shell process {mib(med(2, 'self')):.1f}, bare window process {mib(med(0, 'self')):.1f}:"
          f" ratio {med(2, 'self') / med(0, 'self'):.3f} (target at most 1.1)")
    print(f"  shell tree {mib(med(2, 'tree')):.1f}, bare window tree {mib(med(0, 'tree')):.1f}:"
          f" ratio {med(2, 'tree') / med(0, 'tree'):.3f} (target at most 1.1)")
    print(f"  demo service (not in the tree) {mib(med(2, 'service')):.1f}")
    # Shared pages count in PSS in proportion to how many processes map them, so
    # the PSS of both moves with whatever else runs on the machine; the unique set
    # (pages no other process maps) does not.
    print(f"  unique set: shell process {mib(med(2, 'self_uss')):.1f}, bare {mib(med(0, 'self_uss')):.1f}"
          f" (ratio {med(2, 'self_uss') / med(0, 'self_uss'):.3f}); shell tree {mib(med(2, 'tree_uss')):.1f},"
          f" bare tree {mib(med(0, 'tree_uss')):.1f} (ratio {med(2, 'tree_uss') / med(0, 'tree_uss'):.3f})")
    for label, which in (("shell tree", 2), ("bare tree", 0)):
        last = rows[-1][which][1]["each"]
        print(f"  {label}, last run: " + ", ".join(f"{n} {mib(k):.1f}" for n, k in last))


if __name__ == "__main__":
    main()
