#!/usr/bin/env python3
"""Opening the overlay: from the call in the main page to the overlay page loaded.

The program's main page calls vocalithOverlay.toggle() and stamps the moment
just before (performance.timeOrigin + performance.now()); the overlay page
stamps its load event the same way. The overlay is created shown, so by its
load event it is on the screen. Each round opens it, waits, closes it, waits.

The floor: bench_bare_overlay, a bare WebKitGTK window on the same main page
whose page asks, by a script message, for a second window in the same process
(undecorated, transparent, kept above, 900x326) loading the same overlay page;
the same stamps. Its pages come from the demo service run alone (the same
probe, the same folder).

Memory: proportional set size of the process tree (the service apart) with the
overlay open and SETTLE seconds after it was closed, for both.

Runs on an Xvfb screen with openbox and a compositor. Builds nothing.

usage: dbus-run-session -- python3 bench/overlay-toggle/run.py BUILD_DIR [ROUNDS]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "lib"))
from vhe2e import Screen  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE, "bench", "lib"))
from benchlib import private_env, wait_for_ports  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE, "bench", "startup"))
from main_window import free_port, memory, stop  # noqa: E402

SETTLE = 3.0
TIMEOUT = 120.0


def probe(rounds):
    """Both pages, both sides: the program's pages have the bridge, the bare one's script handlers."""
    return r"""
(() => {
  const now = () => performance.timeOrigin + performance.now();
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bare = !!(handlers && handlers.open);
  if (location.pathname === "/overlay.html") {
    window.addEventListener("load", () => {
      const t = now();
      if (handlers && handlers.loaded) handlers.loaded.postMessage(String(t));
      else demo.report("bench-loaded", { t });
    });
    return;
  }
  if (location.pathname !== "/" || window.top !== window) return;
  window.demoHoldReady = true;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const mark = (what) => bare ? handlers.mark.postMessage(what) : demo.report("bench-mark", { what });
  const open = () => {
    const t = now();
    if (bare) handlers.open.postMessage(String(t));
    else { demo.report("bench-open", { t }); window.vocalithOverlay.toggle(); }
  };
  const close = () => bare ? handlers.close.postMessage("") : window.vocalithOverlay.toggle();
  window.addEventListener("load", async () => {
    if (window.__vhIpc) await window.__vhIpc.invoke("startup_ready");
    await sleep(2000);
    mark("before");
    await sleep(1000);
    for (let i = 0; i < ROUNDS; i++) { open(); await sleep(3000); close(); await sleep(1000); }
    open();
    await sleep(%SETTLE%);
    mark("open");
    await sleep(%SETTLE%);
    close();
    await sleep(%SETTLE%);
    mark("closed");
  });
})();
""".replace("ROUNDS", str(rounds)).replace("%SETTLE%", str(int(SETTLE * 1000)))


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def wait(predicate, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise RuntimeError("timed out")


def program_side(build, display, rounds, folder):
    bundle = os.path.join(folder, "Vocalith.app")
    shutil.copytree(os.path.join(build, "Vocalith.app"), bundle, symlinks=True)
    reports = os.path.join(folder, "program-reports.jsonl")
    with open(os.path.join(bundle, "Contents", "Resources", "backend", "demo-control.json"), "w",
              encoding="utf-8") as f:
        json.dump({"probe_script": probe(rounds), "record_reports": reports}, f)
    home = tempfile.mkdtemp(prefix="vh-bench-home-", dir=folder)
    wait_for_ports()
    proc = subprocess.Popen([os.path.join(bundle, "Contents", "MacOS", "Vocalith")], env=private_env(display, home),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mem = {}
    try:
        def marks():
            return [r["detail"]["what"] for r in read_lines(reports) if r.get("kind") == "bench-mark"]
        for what in ("before", "open", "closed"):
            wait(lambda: what in marks())
            mem[what] = memory(proc.pid)
        lines = read_lines(reports)
        opens = [r["detail"]["t"] for r in lines if r.get("kind") == "bench-open"]
        loads = [r["detail"]["t"] for r in lines if r.get("kind") == "bench-loaded"]
        return pair(opens, loads), mem
    finally:
        stop(proc)


def bare_side(build, display, rounds, folder):
    backend = os.path.join(folder, "backend")
    shutil.copytree(os.path.join(SOURCE, "demo", "backend"), backend)
    with open(os.path.join(backend, "demo-control.json"), "w", encoding="utf-8") as f:
        json.dump({"probe_script": probe(rounds), "ready": True}, f)
    port = free_port()
    service = subprocess.Popen([sys.executable, os.path.join(backend, "server.py")], cwd=backend,
                               env=dict(os.environ, CONTROL_PORT=str(port), VH_LOCAL_TOKEN="bench"),
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        service.stdout.readline()  # its readiness line
        home = tempfile.mkdtemp(prefix="vh-bench-home-", dir=folder)
        origin = f"http://127.0.0.1:{port}"
        proc = subprocess.Popen([os.path.join(build, "bench", "overlay-toggle", "bench_bare_overlay"), origin + "/",
                                 origin + "/overlay.html"], env=private_env(display, home),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        opens, loads, mem = [], [], {}
        try:
            for line in proc.stdout:
                what, _, value = line.strip().partition(" ")
                if what == "open":
                    opens.append(float(value))
                elif what == "loaded":
                    loads.append(float(value))
                elif what == "mark":
                    mem[value] = memory(proc.pid)
                    if value == "closed":
                        break
            return pair(opens, loads), mem
        finally:
            stop(proc)
    finally:
        stop(service)


def pair(opens, loads):
    """Milliseconds from each open to the first load before the next open; an open
    whose page did not load within its round is left out (and counted)."""
    times = []
    bounds = sorted(opens) + [float("inf")]
    for t0, t_next in zip(bounds, bounds[1:]):
        within = [t1 for t1 in loads if t0 < t1 < t_next]
        if within:
            times.append(min(within) - t0)
    return times


def mib(kib):
    return kib / 1024


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    folder = tempfile.mkdtemp(prefix="vh-bench-")
    try:
        with Screen(compositor=True) as screen:
            bare, bare_mem = bare_side(build, screen.display, rounds, folder)
            program, program_mem = program_side(build, screen.display, rounds, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if not bare or not program:
        sys.exit(f"missing samples: bare {bare}, program {program}")
    pm, bm = statistics.median(program), statistics.median(bare)
    print(f"overlay open, call to page loaded ({len(program)} / {len(bare)} of {rounds + 1} rounds loaded in time)")
    print(f"  program  median {pm:7.1f} ms  min {min(program):7.1f}  max {max(program):7.1f}")
    print(f"  bare     median {bm:7.1f} ms  min {min(bare):7.1f}  max {max(bare):7.1f}")
    print(f"  ratio    {pm / bm:.2f} (target at most 1.15)")
    print("memory, PSS of the tree without the service (MiB): before / open / closed, added by the open overlay")
    for label, mem in (("program", program_mem), ("bare", bare_mem)):
        before, opened, closed = (mem[k]["tree"] for k in ("before", "open", "closed"))
        print(f"  {label:8} {mib(before):7.1f} / {mib(opened):7.1f} / {mib(closed):7.1f}   +{mib(opened - before):.1f}")


if __name__ == "__main__":
    main()
