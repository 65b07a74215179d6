#!/usr/bin/env python3
"""Command round trip: one synchronous command, page -> shell -> page.

The program's main page calls `local_credential` through the IPC runtime
(window.__vhIpc.invoke) CALLS times in a row, timing each call with
performance.now() in the page (a probe script served by the demo service). The
floor is a bare WebKitGTK window whose page makes the same number of
postMessage calls to a script-message-with-reply handler that answers at once.
Both run in one invocation, on one virtual screen; the medians, the 99th
percentiles and their ratios are printed.

Both pages are served cross-origin isolated (COOP/COEP headers): otherwise
WebKit rounds performance.now() to whole milliseconds, longer than a call. The
program runs from a copy of the built bundle in which isolated_server.py stands
in for server.py: the same demo service, with those two headers on every answer.
The copy also keeps the steering file out of the build tree.

Builds nothing: build first (cmake --preset release && cmake --build build/release).

The main page has timers of its own (a status line redrawn every second, a
caption preview every 2.4 s) that run in the same web process and lengthen the
calls they fall on. The program is measured twice: with those timers running,
and with them stopped (the probe replaces setInterval before the page's scripts
run), to see the shell's part of the tail alone; --quiet-page measures only the
second.

Both pages wait SETTLE_MS after loading before they measure: the main page's
first paint and the repaints of its start-up (software GL on the virtual
screen) keep several cores busy for about three seconds after the window is
shown, and would otherwise land in the measured calls.

usage: dbus-run-session -- python3 bench/command-roundtrip/run.py BUILD_DIR [CALLS] [WARMUP] [--quiet-page]
"""
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "lib"))
from vhe2e import Screen  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE, "bench", "lib"))
from benchlib import PortsTaken, SHELL_PORTS, private_env, wait_for_ports  # noqa: E402

FATAL = re.compile(r"^\[desktop\] [a-z]+: .+: ", re.M)
SETTLE_MS = 5000  # after the page has loaded (and, in the program, the main window is shown)
TIMEOUT = 300


def measure_js():
    with open(os.path.join(HERE, "measure.js"), encoding="utf-8") as f:
        return f.read()


def probe_script(calls, warmup, quiet_page=False):
    """Runs in the program's main page, before the page's own scripts."""
    quiet = "window.setInterval = () => 0;\n" if quiet_page else ""
    return quiet + measure_js() + f"""
window.demoHoldReady = true;
if (window.top === window && location.pathname === "/" && window.__vhIpc) {{
  window.addEventListener("load", async () => {{
    const ipc = window.__vhIpc;
    await ipc.invoke("startup_ready");
    await settle({SETTLE_MS});
    const token = await ipc.invoke("local_credential");
    const samples = await measureRoundTrips(() => ipc.invoke("local_credential"), {calls}, {warmup});
    await fetch("/api/demo/report", {{ method: "POST",
      headers: {{ "X-VH-Token": token, "Content-Type": "application/json" }},
      body: JSON.stringify({{ kind: "roundtrip", isolated: window.crossOriginIsolated, samples }}) }});
  }});
}}
"""


def floor_page(calls, warmup):
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title></head><body>
<script>
{measure_js()}
window.addEventListener("load", async () => {{
  const handler = window.webkit.messageHandlers.bench;
  const text = JSON.stringify({{ cmd: "local_credential", args: {{}}, key: "f".repeat(64) }});
  await settle({SETTLE_MS});
  const samples = await measureRoundTrips(() => handler.postMessage(text), {calls}, {warmup});
  window.webkit.messageHandlers.done.postMessage(
    JSON.stringify({{ isolated: window.crossOriginIsolated, samples }}));
}});
</script></body></html>
""".encode("utf-8")


class IsolatedPage(BaseHTTPRequestHandler):
    page = b""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(self.page)))
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.end_headers()
        self.wfile.write(self.page)

    def log_message(self, *args):
        pass


def run_floor(build, screen, calls, warmup):
    IsolatedPage.page = floor_page(calls, warmup)
    server = ThreadingHTTPServer(("127.0.0.1", 0), IsolatedPage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="vh-bench-home-")
    try:
        program = os.path.join(build, "bench", "command-roundtrip", "bench_bare_roundtrip")
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        done = subprocess.run([program, url], env=private_env(screen.display, home), capture_output=True, timeout=TIMEOUT)
        if done.returncode != 0 or not done.stdout.strip():
            raise RuntimeError(f"the floor program failed:\n{done.stderr.decode(errors='replace')}")
        return json.loads(done.stdout)
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)


def run_program(build, screen, calls, warmup, quiet_page=False):
    for _ in range(5):
        wait_for_ports()
        try:
            return run_program_once(build, screen, calls, warmup, quiet_page)
        except PortsTaken:
            time.sleep(2)
    raise RuntimeError(f"ports {SHELL_PORTS} were taken at every start")


def isolated_bundle(build, folder):
    """A copy of the built bundle whose demo service makes its pages cross-origin isolated."""
    bundle = os.path.join(folder, "Vocalith.app")
    shutil.copytree(os.path.join(build, "Vocalith.app"), bundle, symlinks=True)
    backend = os.path.join(bundle, "Contents", "Resources", "backend")
    os.rename(os.path.join(backend, "server.py"), os.path.join(backend, "demo_server.py"))
    shutil.copy(os.path.join(HERE, "isolated_server.py"), os.path.join(backend, "server.py"))
    return bundle


def run_program_once(build, screen, calls, warmup, quiet_page):
    home = tempfile.mkdtemp(prefix="vh-bench-home-")
    bundle = isolated_bundle(build, home)
    app = os.path.join(bundle, "Contents", "MacOS", "Vocalith")
    control_path = os.path.join(bundle, "Contents", "Resources", "backend", "demo-control.json")
    reports = os.path.join(home, "reports.jsonl")
    with open(control_path, "w", encoding="utf-8") as f:
        json.dump({"probe_script": probe_script(calls, warmup, quiet_page), "record_reports": reports}, f)
    stderr_path = os.path.join(home, "stderr.txt")

    def stderr_text():
        with open(stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    try:
        with open(stderr_path, "wb") as stderr:
            proc = subprocess.Popen([app], env=private_env(screen.display, home), stdout=subprocess.DEVNULL, stderr=stderr)
        outcome = "no report in time"
        try:
            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline:
                found = read_report(reports)
                if found:
                    return found
                if proc.poll() is not None:
                    outcome = f"the program ended with status {proc.returncode}"
                    break
                fatal = FATAL.search(stderr_text())
                if fatal and fatal.group(0).startswith("[desktop] ports:"):
                    raise PortsTaken()
                if fatal:
                    outcome = "the program could not start"
                    break
                time.sleep(0.2)
        finally:
            proc.terminate()
            try:
                proc.wait(20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        raise RuntimeError(f"the program's page did not report its calls ({outcome}):\n{stderr_text()}")
    finally:
        shutil.rmtree(home, ignore_errors=True)


def read_report(path):
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if not line.endswith("\n"):
                    return None  # still being written
                value = json.loads(line)
                if isinstance(value, dict) and value.get("kind") == "roundtrip":
                    return value
    except FileNotFoundError:
        pass
    return None


def percentile(samples, p):
    """Nearest rank."""
    ordered = sorted(samples)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def summary(name, samples):
    return (f"  {name:<45} median {statistics.median(samples):.3f}  p99 {percentile(samples, 99):.3f}"
            f"  (mean {statistics.fmean(samples):.3f}, p90 {percentile(samples, 90):.3f},"
            f" p99.9 {percentile(samples, 99.9):.3f}, max {max(samples):.3f})")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    only_quiet = "--quiet-page" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--quiet-page"]
    build = os.path.abspath(args[0])
    calls = int(args[1]) if len(args) > 1 else 10000
    warmup = int(args[2]) if len(args) > 2 else 500
    variants = [True] if only_quiet else [False, True]
    with Screen() as screen:
        floor = run_floor(build, screen, calls, warmup)
        shells = [(quiet, run_program(build, screen, calls, warmup, quiet)) for quiet in variants]
    for name, result in [("floor", floor)] + [("program", shell) for _, shell in shells]:
        if not result.get("isolated") or len(result["samples"]) != calls:
            print(f"warning: the {name}'s page was not cross-origin isolated; its clock ticks in whole milliseconds")
    fm, f99 = statistics.median(floor["samples"]), percentile(floor["samples"], 99)
    print(f"round trip of one synchronous command, {calls} sequential calls after {warmup} untimed, in ms")
    print(summary("floor: bare postMessage with reply", floor["samples"]))
    for quiet, shell in shells:
        samples = shell["samples"]
        page = "the page's timers stopped" if quiet else "the page's timers running"
        print(summary(f"program ({page})", samples))
        target = " (targets at most 1.1 and 1.2)" if quiet else ""
        print(f"    ratio program/floor: median {statistics.median(samples) / fm:.3f},"
              f" p99 {percentile(samples, 99) / f99:.3f}{target}")


if __name__ == "__main__":
    main()
