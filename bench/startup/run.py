#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the first page of a window loaded.

Runs the program (its splash page, VH_TRACE_LOADS=1 makes it report loads) and
a bare WebKitGTK window loading the same page from disk, alternately, on one
virtual screen, and reports the medians and their ratio.

usage: dbus-run-session -- python3 bench/startup/run.py BUILD_DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "lib"))
from vhe2e import Screen  # noqa: E402

MARKERS = (b"[bench] page loaded", b"[desktop] page loaded: splash")


def time_to_load(argv, env):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for line in proc.stderr:
            if line.startswith(MARKERS):
                return time.monotonic() - start
        raise RuntimeError(f"{argv[0]} never reported a loaded page")
    finally:
        proc.terminate()
        proc.wait(10)


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    source = os.path.join(os.path.dirname(__file__), "..", "..")
    app = os.path.join(build, "Vocalith.app", "Contents", "MacOS", "Vocalith")
    bare = os.path.join(build, "bench", "startup", "bench_bare_window")
    page = "file://" + os.path.abspath(os.path.join(source, "web", "splash", "index.html"))
    with Screen() as screen, tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, DISPLAY=screen.display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), VH_TRACE_LOADS="1")
        shell, floor = [], []
        time_to_load([bare, page], env)  # warm the caches once for both
        time_to_load([app], env)
        for _ in range(runs):
            floor.append(time_to_load([bare, page], env))
            shell.append(time_to_load([app], env))
    s, f = statistics.median(shell), statistics.median(floor)
    print(f"exec to first page loaded, median of {runs}: program {s * 1000:.0f} ms, bare window {f * 1000:.0f} ms")
    print(f"ratio {s / f:.3f} (target at most 1.15)")


if __name__ == "__main__":
    main()
