"""Window clips, report screenshots and permissions, as the main page sees them."""
import base64
import json
import os
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import App, E2ETestCase, Screen, visible_windows, wait_for  # noqa: E402

CLIPS_SUBDIR = os.path.join("org.vocalith.desktop.staging", "clips")

# Shared by the probes: waits until the main window is on screen, then runs
# `steps` and posts what each answered as one report of kind "capture".
PROBE_HEAD = r"""
window.addEventListener("load", async () => {
  if (location.pathname !== "/") return;
  const sys = window.vocalithSystem;
  const settle = (p) => Promise.resolve().then(() => p).then((v) => ({ ok: v }), (e) => ({ error: String(e && e.message || e) }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  while (document.visibilityState !== "visible") await sleep(100);
  await sleep(1500);
  const out = { width: window.innerWidth, height: window.innerHeight, dpr: window.devicePixelRatio };
  const post = (kind, detail) => demo.report(kind, detail);
"""
PROBE_TAIL = r"""
  post("capture", out);
});
"""

CLIP_STEPS = r"""
  out.shot = await settle(reportPanel.screenshot());
  out.start = await settle(sys.startClip());
  out.again = await settle(sys.startClip());
  const started = performance.now();
  await sleep(3000);
  const stop = await settle(sys.stopClip());
  out.seconds = (performance.now() - started) / 1000;
  out.stop = stop.ok ? { type: stop.ok.type, bytes: stop.ok.bytes } : stop;
  out.stopAgain = await settle(sys.stopClip());
  out.cancelNothing = await settle(sys.cancelClip());
  out.restart = await settle(sys.startClip());
  await sleep(500);
  out.cancel = await settle(sys.cancelClip());
  out.afterCancel = await settle(sys.stopClip());
"""

QUIT_STEPS = r"""
  out.start = await settle(sys.startClip());
  post("recording", out);
  return;
"""

PERMISSION_STEPS = r"""
  const calls = [
    ["permission_status", "screen"], ["permission_status", "microphone"],
    ["request_permission", "screen"], ["request_permission", "microphone"],
    ["permission_status", "microphone"], ["request_permission", "microphone"],
    ["open_privacy_settings", "screen"], ["permission_status", "camera"], ["request_permission", "Screen"]];
  const method = { permission_status: "permissionStatus", request_permission: "requestPermission",
                   open_privacy_settings: "openPrivacy" };
  out.answers = [];
  for (const [command, kind] of calls) out.answers.push([command, kind, await settle(sys[method[command]](kind))]);
"""

SCREEN_PANE = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"
MIC_PANE = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"


def clip_size(w, h):
    """The clip rule: two pixels per point, fit in 1440 x 900, rounded, even, at least 2."""
    s = min(1.0, 1440 / (2 * w), 900 / (2 * h))

    def side(v):
        v = int(round(v))
        v -= v % 2
        return max(v, 2)
    return side(2 * w * s), side(2 * h * s)


def snapshot_size(w, h, scale):
    m = min(1.0, 1440 / (scale * w), 900 / (scale * h))
    width = max(1, int(round(w * m))) * scale
    return width, int(round(width * h / w))


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def probe(steps):
    return PROBE_HEAD + steps + PROBE_TAIL


class CaptureTest(E2ETestCase):
    def clips_dir(self, app):
        return os.path.join(app.home, ".cache", CLIPS_SUBDIR)

    def clip_files(self, app):
        try:
            return sorted(os.listdir(self.clips_dir(app)))
        except FileNotFoundError:
            return []

    def run_probe(self, app, kind="capture", timeout=90):
        reports = wait_for(lambda: app.reports(kind), timeout=timeout)
        self.assertTrue(reports, app.stderr())
        return reports[0]["detail"]

    def test_clip_and_screenshot_at_scale_1(self):
        with Screen() as screen:
            app = App(screen, control={"probe_script": probe(CLIP_STEPS)})
            # A file an earlier run left behind goes at start, before any clip is asked for.
            os.makedirs(self.clips_dir(app))
            leftover = os.path.join(self.clips_dir(app), "0f0e0d0c-0000-4000-8000-000000000000.mp4")
            with open(leftover, "wb") as f:
                f.write(b"old")
            with app:
                self.assertTrue(wait_for(lambda: app.reports("loaded"), timeout=60), app.stderr())
                self.assertFalse(os.path.exists(leftover))
                seen = self.run_probe(app)
                w, h = seen["width"], seen["height"]
                self.assertEqual(seen["dpr"], 1)

                shot = seen["shot"].get("ok", "")
                self.assertTrue(shot.startswith("data:image/png;base64,"), seen["shot"])
                png = base64.b64decode(shot[len("data:image/png;base64,"):], validate=True)
                self.assertEqual(png_size(png), snapshot_size(w, h, 1))
                screen.screenshot(os.path.join(tempfile.gettempdir(), "vh-capture-panel.png"))

                self.assertEqual(seen["start"], {"ok": None})
                self.assertEqual(seen["again"], {"error": "A recording is already in progress."})
                self.assertEqual(seen["stop"].get("type"), "video/mp4", seen["stop"])
                clip = base64.b64decode(seen["stop"]["bytes"], validate=True)
                self.assertEqual(seen["stopAgain"], {"error": "No recording is in progress."})
                self.assertEqual(seen["cancelNothing"], {"ok": None})
                self.assertEqual(seen["restart"], {"ok": None})
                self.assertEqual(seen["cancel"], {"ok": None})
                self.assertEqual(seen["afterCancel"], {"error": "No recording is in progress."})
                # Nothing is left once the clip was read or cancelled.
                self.assertEqual(self.clip_files(app), [])

                with tempfile.NamedTemporaryFile(suffix=".mp4") as f:
                    f.write(clip)
                    f.flush()
                    probe_out = subprocess.run(
                        ["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", f.name],
                        capture_output=True, text=True, check=True).stdout
                info = json.loads(probe_out)
                video = [s for s in info["streams"] if s["codec_type"] == "video"]
                self.assertEqual(len(video), 1, info)
                stream = video[0]
                self.assertEqual(stream["codec_name"], "h264")
                self.assertEqual(stream["profile"], "High")
                # The clip is of the whole window (a menu bar above the page included).
                windows = [(ww, wh) for _, ww, wh in visible_windows(screen.display) if ww >= w and wh >= h]
                self.assertEqual(len(windows), 1, visible_windows(screen.display))
                self.assertEqual((stream["width"], stream["height"]), clip_size(*windows[0]))
                frames = int(stream["nb_read_frames"])
                duration = float(info["format"]["duration"])
                self.assertLessEqual(frames / duration, 30.5, (frames, duration))
                self.assertGreater(frames, 10)
                self.assertAlmostEqual(duration, seen["seconds"], delta=1.0)
                # The index comes first (fast start).
                self.assertLess(clip.find(b"moov"), clip.find(b"mdat"))
                self.assertEqual(app.terminate(), 0)

    def test_quitting_during_a_recording_leaves_no_file(self):
        with Screen() as screen, App(screen, control={"probe_script": probe(QUIT_STEPS)}) as app:
            seen = self.run_probe(app, kind="recording")
            self.assertEqual(seen["start"], {"ok": None})
            # The clip, and the muxer's scratch file beside it once it has begun.
            files = self.clip_files(app)
            self.assertTrue(files)
            self.assertEqual([f for f in files if f.endswith(".mp4")], files[:1], files)
            threads = os.listdir(f"/proc/{app.proc.pid}/task")
            names = set()
            for t in threads:
                try:
                    with open(f"/proc/{app.proc.pid}/task/{t}/comm") as f:
                        names.add(f.read().strip())
                except OSError:
                    pass
            self.assertTrue(any(n.startswith("ximagesrc") for n in names), names)
            started = time.monotonic()
            self.assertEqual(app.terminate(signal.SIGTERM, timeout=20), 0)
            self.assertLess(time.monotonic() - started, 10)
            self.assertEqual(self.clip_files(app), [])
            self.assertNotIn("[clip]", app.stderr())

    def test_screenshot_at_scale_2(self):
        steps = r"""
  out.shot = await settle(sys.captureScreenshot());
"""
        with Screen() as screen, App(screen, env={"GDK_SCALE": "2"}, control={"probe_script": probe(steps)}) as app:
            seen = self.run_probe(app)
            self.assertEqual(seen["dpr"], 2)
            shot = seen["shot"].get("ok", "")
            self.assertTrue(shot.startswith("data:image/png;base64,"), seen["shot"])
            png = base64.b64decode(shot[len("data:image/png;base64,"):])
            self.assertEqual(png_size(png), snapshot_size(seen["width"], seen["height"], 2))
            self.assertEqual(app.terminate(), 0)

    def test_permission_answers_follow_the_layers_state(self):
        unavailable = {"error": "Permission not available on this system."}
        table = [
            ("screen=denied,microphone=not-determined,microphone-answer=denied",
             ["denied", "not-determined", {"opened": True, "relaunch": True, "status": "denied"},
              {"status": "denied"}, "denied", {"opened": True, "status": "denied"}, None],
             [SCREEN_PANE, MIC_PANE, SCREEN_PANE]),
            ("screen=granted,microphone=not-determined,microphone-answer=granted",
             ["granted", "not-determined", {"status": "granted"}, {"status": "granted"}, "granted",
              {"status": "granted"}, None],
             [SCREEN_PANE]),
            ("screen=denied,microphone=restricted",
             ["denied", "restricted", {"opened": True, "relaunch": True, "status": "denied"},
              {"opened": True, "status": "restricted"}, "restricted", {"opened": True, "status": "restricted"}, None],
             [SCREEN_PANE, MIC_PANE, MIC_PANE, SCREEN_PANE]),
        ]
        for state, expected, opened in table:
            with self.subTest(state=state), Screen() as screen:
                bin_dir = tempfile.mkdtemp(prefix="vh-e2e-bin-")
                opened_log = os.path.join(bin_dir, "opened.txt")
                opener = os.path.join(bin_dir, "xdg-open")
                with open(opener, "w") as f:
                    f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened_log}'\n")
                os.chmod(opener, stat.S_IRWXU)
                env = {"VH_PERMISSION_STATE": state, "PATH": bin_dir + ":" + os.environ.get("PATH", "")}
                with App(screen, env=env, control={"probe_script": probe(PERMISSION_STEPS)}) as app:
                    seen = self.run_probe(app)
                    answers = [a[2] for a in seen["answers"]]
                    self.assertEqual([a.get("ok") for a in answers[:7]], expected, answers)
                    self.assertEqual(answers[7:], [unavailable, unavailable])
                    with open(opened_log) as f:
                        self.assertEqual(f.read().splitlines(), opened)
                    self.assertEqual(app.terminate(), 0)

        # Without a recorded state the layer asks the system: this display can be read.
        with Screen() as screen, App(screen, control={"probe_script": probe(r"""
  out.screen = await settle(sys.permissionStatus("screen"));
  out.microphone = await settle(sys.permissionStatus("microphone"));
""")}) as app:
            seen = self.run_probe(app)
            self.assertEqual(seen["screen"], {"ok": "granted"})
            self.assertIn(seen["microphone"].get("ok"), ("granted", "denied", "unknown"))
            self.assertEqual(app.terminate(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
