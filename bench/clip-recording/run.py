#!/usr/bin/env python3
"""CPU time and memory of the shell while it records a 10 s clip of its main
window, against gst-launch-1.0 running the same pipeline on the same window in
the same run.

Usage: dbus-run-session -- python3 bench/clip-recording/run.py BUILD_DIR [ROUNDS]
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
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

SECONDS = 10

# The page records a short warm-up clip (the first one loads GStreamer), then
# announces each step of the measured clip to the harness through the demo
# service and waits for the harness's go between them.
PROBE = r"""
window.addEventListener("load", async () => {
  if (location.pathname !== "/") return;
  const sys = window.vocalithSystem;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  while (document.visibilityState !== "visible") await sleep(100);
  await sleep(1500);
  await sys.startClip(); await sleep(1000); await sys.stopClip();
  await sleep(1000);
  demo.report("bench", { step: "idle" });
  await sleep(1000);
  await sys.startClip();
  demo.report("bench", { step: "started" });
  await sleep(%d);
  const clip = await sys.stopClip();
  demo.report("bench", { step: "stopped", bytes: clip.bytes.length });
});
""" % (SECONDS * 1000)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def gst_pipeline(xid, width, height, path):
    return ["gst-launch-1.0", "-q", "-e",
            "ximagesrc", f"xid={xid}", "use-damage=false", "show-pointer=true", f"num-buffers={SECONDS * 30}", "!",
            "video/x-raw,framerate=30/1", "!", "videoconvert", "!", "videoscale", "!",
            f"video/x-raw,format=I420,width={width},height={height},pixel-aspect-ratio=1/1", "!",
            "x264enc", "tune=zerolatency", "speed-preset=veryfast", "bitrate=1500", "key-int-max=60", "!",
            "video/x-h264,profile=high", "!", "mp4mux", "faststart=true", f"faststart-file={path}.part", "!",
            "filesink", f"location={path}"]


def run_child(argv, env):
    """CPU seconds and peak resident KiB of one child run to its end."""
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {proc.stderr.read().decode(errors='replace')}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main_window_xid(display):
    env = dict(os.environ, DISPLAY=display)
    for wid in subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Vocalith"], env=env,
                              capture_output=True, text=True).stdout.split():
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=env,
                                  capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        if values.get("WIDTH") == "1400":
            return int(wid), int(values["WIDTH"]), int(values["HEIGHT"])
    raise RuntimeError("the main window was not found")


def one_round(build_dir):
    import vhe2e
    from capture_test import clip_size
    vhe2e.APP = os.path.join(build_dir, "Vocalith.app", "Contents", "MacOS", "Vocalith")
    with vhe2e.Screen() as screen, vhe2e.App(screen, control={"probe_script": PROBE}) as app:
        pid = app.proc.pid

        def step(name, timeout=120):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                for r in app.reports("bench"):
                    if r["detail"]["step"] == name:
                        return r["detail"]
                time.sleep(0.005)
            raise RuntimeError(f"no '{name}' from the page: {app.stderr()[-2000:]}")

        step("idle")
        idle_cpu, idle_at = cpu_seconds(pid), time.monotonic()
        step("started")
        cpu0, t0, rss0 = cpu_seconds(pid), time.monotonic(), rss_kib(pid)
        idle_rate = (cpu0 - idle_cpu) / max(t0 - idle_at, 1e-3)
        peak = rss0
        while True:
            peak = max(peak, rss_kib(pid))
            stopped = [r for r in app.reports("bench") if r["detail"]["step"] == "stopped"]
            if stopped:
                break
            if time.monotonic() - t0 > SECONDS + 60:
                raise RuntimeError("the clip never stopped")
            time.sleep(0.02)
        cpu1, t1 = cpu_seconds(pid), time.monotonic()
        shell_cpu = cpu1 - cpu0
        shell_mem = peak - rss0

        xid, w, h = main_window_xid(screen.display)
        width, height = clip_size(w, h)
        env = dict(os.environ, DISPLAY=screen.display)
        out = tempfile.mkdtemp(prefix="vh-bench-clip-")
        try:
            trivial_cpu, trivial_rss = run_child(["gst-launch-1.0", "-q", "fakesrc", "num-buffers=1", "!", "fakesink"], env)
            gst_cpu, gst_rss = run_child(gst_pipeline(xid, width, height, os.path.join(out, "clip.mp4")), env)
        finally:
            shutil.rmtree(out, ignore_errors=True)
        app.terminate()
    return {
        "shell_cpu": shell_cpu, "shell_idle_cpu": idle_rate * (t1 - t0), "shell_seconds": t1 - t0,
        "shell_mem_kib": shell_mem, "gst_cpu": gst_cpu, "gst_rss_kib": gst_rss,
        "gst_pipeline_kib": gst_rss - trivial_rss, "clip": f"{width}x{height}",
    }


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build_dir = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    results = []
    for i in range(rounds):
        r = one_round(build_dir)
        results.append(r)
        print(f"round {i + 1}: {json.dumps({k: round(v, 3) if isinstance(v, float) else v for k, v in r.items()})}")
    shell_cpu = statistics.median(r["shell_cpu"] - r["shell_idle_cpu"] for r in results)
    gst_cpu = statistics.median(r["gst_cpu"] for r in results)
    shell_mem = statistics.median(r["shell_mem_kib"] for r in results)
    gst_mem = statistics.median(r["gst_pipeline_kib"] for r in results)
    print(f"CPU while recording {SECONDS} s: shell {shell_cpu:.2f} s (idle share taken off), "
          f"gst-launch-1.0 {gst_cpu:.2f} s, ratio {shell_cpu / gst_cpu:.2f} (target at most 1.1)")
    print(f"memory the recording adds: shell {shell_mem / 1024:.1f} MiB (peak RSS over the RSS at start), "
          f"gst-launch-1.0 {gst_mem / 1024:.1f} MiB (its peak RSS over a one-buffer pipeline's), "
          f"ratio {shell_mem / max(gst_mem, 1):.2f} (target at most 1.1)")


if __name__ == "__main__":
    main()
