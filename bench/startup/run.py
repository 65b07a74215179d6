#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the first page of a window loaded.

Runs three contenders in turn on one virtual screen, each round in the same
order: a bare WebKitGTK window loading the splash page from disk (the floor),
the program (its splash page; VH_TRACE_LOADS=1 makes it report loads) and a
peer, a pywebview window on WebKitGTK loading the same page. Reports the
medians and their ratios. The peer needs Debian's python3-webview and
gir1.2-webkit2-4.0 (scripts/install-bench-deps); without them the harness says
so and compares the other two.

With --busy, the rounds run on a busy machine: 8 processes spinning on a
core each, started and ended by the harness (busy.py).

usage: dbus-run-session -- python3 bench/startup/run.py BUILD_DIR [RUNS] [--busy]
"""
import contextlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "lib"))
from vhe2e import Screen  # noqa: E402
from busy import Busy, take_flag  # noqa: E402

MARKERS = (b"[bench] page loaded", b"[desktop] page loaded: splash")
# pywebview is installed for Debian's own Python, whichever python3 runs the harness.
PEER_PYTHON = "/usr/bin/python3"
PEER_CHECK = "import gi; gi.require_version('WebKit2', '4.0'); import webview.platforms.gtk"
TARGET_BARE = {False: 1.05, True: 1.10}  # quiet, busy
TARGET_PEER = 0.95


def time_to_load(argv, env):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        tail = []
        for line in proc.stderr:
            if line.startswith(MARKERS):
                return time.monotonic() - start
            tail = (tail + [line.decode(errors="replace").rstrip()])[-5:]
        raise RuntimeError(f"{argv[0]} never reported a loaded page: " + " | ".join(tail))
    finally:
        proc.terminate()
        proc.wait(10)


def peer_missing(env):
    """Why the peer cannot run here, or None when it can."""
    if not os.access(PEER_PYTHON, os.X_OK):
        return f"{PEER_PYTHON} not found"
    check = subprocess.run([PEER_PYTHON, "-c", PEER_CHECK], env=env, capture_output=True, text=True)
    if check.returncode != 0:
        lines = check.stderr.strip().splitlines()
        return (lines[-1] if lines else "import failed") + " (scripts/install-bench-deps installs it)"
    return None


def main():
    argv, busy = take_flag(sys.argv)
    build = argv[1]
    runs = int(argv[2]) if len(argv) > 2 else 7
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.join(here, "..", "..")
    app = os.path.join(build, "Vocalith.app", "Contents", "MacOS", "Vocalith")
    bare = os.path.join(build, "bench", "startup", "bench_bare_window")
    page = "file://" + os.path.abspath(os.path.join(source, "web", "splash", "index.html"))
    contenders = {"bare": [bare, page], "program": [app], "peer": [PEER_PYTHON, os.path.join(here, "peer_window.py"), page]}
    with Screen() as screen, tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
        env = dict(os.environ, DISPLAY=screen.display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), VH_TRACE_LOADS="1")
        missing = peer_missing(env)
        if missing is None:
            try:
                time_to_load(contenders["peer"], env)  # warms its caches too
            except RuntimeError as error:
                missing = str(error)
        if missing is not None:
            print(f"peer (pywebview, GTK backend) cannot run, comparing the other two: {missing}")
            del contenders["peer"]
        time_to_load(contenders["bare"], env)  # warm the caches once for each
        time_to_load(contenders["program"], env)
        times = {name: [] for name in contenders}
        with Busy() if busy else contextlib.nullcontext():
            for _ in range(runs):
                for name, command in contenders.items():
                    times[name].append(time_to_load(command, env))
    med = {name: statistics.median(values) for name, values in times.items()}
    shown = ", ".join(f"{name} {med[name] * 1000:.0f} ms" for name in contenders)
    print(f"exec to first page loaded, median of {runs}{' (busy)' if busy else ''}: {shown}")
    for name in contenders:
        print(f"  {name:8}" + " ".join(f"{t * 1000:5.0f}" for t in times[name]))

    def ratios(a, b):
        per_round = statistics.median(x / y for x, y in zip(times[a], times[b]))
        return f"{med[a] / med[b]:.3f} (median of the rounds' own ratios {per_round:.3f})"

    print(f"program/bare {ratios('program', 'bare')}, target at most {TARGET_BARE[busy]}")
    if "peer" in contenders:
        print(f"peer/bare {ratios('peer', 'bare')}")
        print(f"program/peer {ratios('program', 'peer')}, target at most {TARGET_PEER}")


if __name__ == "__main__":
    main()
