#!/usr/bin/env python3
"""Idle cost of the tray and its status poll.

Runs the program twice on one virtual screen with the demo service idle and a
stand-in tray host on the session bus: once as it is, once with the poll off
(VH_TEST_TRAY_POLL=off, a switch for this benchmark alone). For each run it
takes the shell process's CPU time (user + system, from /proc) over the
measured minutes, after the main window is up and a settling pause, and with
the poll on it counts the native menus built meanwhile from the menu's
revision over com.canonical.dbusmenu (each new menu is a new layout).

usage: dbus-run-session -- python3 bench/tray-idle/run.py BUILD_DIR [MINUTES]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "lib"))
from benchlib import private_env, wait_for_ports  # noqa: E402
from tray_host import TrayHost  # noqa: E402
from vhe2e import Screen, visible_windows, wait_for  # noqa: E402

SETTLE = 10  # seconds after the main window shows, before measuring
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line; 3 is the first after the name.
    return (int(fields[11]) + int(fields[12])) / TICKS


def revision(host):
    found = host.layout()
    return found[0] if found else None


def measure(app, display, seconds, poll):
    wait_for_ports()
    home = tempfile.mkdtemp(prefix="vh-bench-tray-")
    env = private_env(display, home)
    if not poll:
        env["VH_TEST_TRAY_POLL"] = "off"
    with TrayHost() as host:
        proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            shown = wait_for(lambda: any(w[1:] == (1400, 880) for w in visible_windows(display)), timeout=60)
            if not shown:
                raise RuntimeError("the main window never showed")
            if poll and not wait_for(lambda: revision(host) is not None, timeout=20):
                raise RuntimeError("the tray's menu never appeared")
            time.sleep(SETTLE)
            first_revision = revision(host) if poll else None
            start_cpu, start = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(seconds)
            used, elapsed = cpu_seconds(proc.pid) - start_cpu, time.monotonic() - start
            last_revision = revision(host) if poll else None
        finally:
            proc.terminate()
            proc.wait(20)
            shutil.rmtree(home, ignore_errors=True)
    menus = None if first_revision is None else last_revision - first_revision
    return used, elapsed, menus


def main():
    build = sys.argv[1]
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 5
    app = os.path.abspath(os.path.join(build, "Vocalith.app", "Contents", "MacOS", "Vocalith"))
    seconds = minutes * 60
    with Screen() as screen:
        on_cpu, on_elapsed, menus = measure(app, screen.display, seconds, poll=True)
        off_cpu, off_elapsed, _ = measure(app, screen.display, seconds, poll=False)
    per_minute_on = on_cpu / (on_elapsed / 60)
    per_minute_off = off_cpu / (off_elapsed / 60)
    share = (on_cpu / on_elapsed - off_cpu / off_elapsed) * 100
    print(f"shell CPU time over {minutes:g} idle minutes: with the poll {per_minute_on * 1000:.1f} ms a minute, "
          f"without {per_minute_off * 1000:.1f} ms a minute")
    print(f"the poll's share of one core: {share:.3f}% (target at most 0.5%)")
    print(f"menu layout revisions while nothing shown changed: {menus} (target 0)")


if __name__ == "__main__":
    main()
