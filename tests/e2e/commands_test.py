"""Pages reach native code only from the service's origin in the top frame."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
from vhe2e import App, E2ETestCase, Screen, wait_for  # noqa: E402

# Runs in the main window's page. It calls a synchronous command, a task
# command and an unknown name through the IPC runtime, posts a message with a
# guessed key straight to the handler, and embeds a frame of another (opaque)
# origin that tries the same; then it posts everything it saw to the service.
PROBE = r"""
window.addEventListener("load", async () => {
  if (location.pathname !== "/") return;
  const ipc = window.__vhIpc;
  const out = { hasIpc: !!ipc };
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
  out.sync = await settle(ipc.invoke("local_credential"));
  out.task = await settle(ipc.invoke("updates_check"));
  out.unknown = await settle(ipc.invoke("local_credential "));
  let same = 0;
  for (let i = 0; i < 500; i++) if ((await ipc.invoke("local_credential")) === out.sync.ok) same++;
  out.repeated = same;
  const token = out.sync.ok;
  const handler = window.webkit.messageHandlers.vh;
  out.forged = await Promise.race([
    handler.postMessage(JSON.stringify({ cmd: "local_credential", args: {}, key: "0".repeat(64) }))
      .then((v) => "answered " + JSON.stringify(v), (e) => "rejected " + e),
    new Promise((res) => setTimeout(() => res("no answer"), 1500))]);
  const send = () => fetch("/api/demo/report", { method: "POST",
      headers: { "X-VH-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ kind: "probe", detail: out }) });
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-scripts");
  frame.srcdoc = "<script>" +
    "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vh;" +
    "const r = { hasIpc: !!window.__vhIpc, hasHandler: !!h };" +
    "const forged = h ? Promise.race([h.postMessage(JSON.stringify({cmd:'local_credential',args:{},key:'0'.repeat(64)}))" +
    "  .then(v => 'answered ' + JSON.stringify(v), e => 'rejected ' + e)," +
    "  new Promise(res => setTimeout(() => res('no answer'), 1500))]) : Promise.resolve('no handler');" +
    "forged.then(f => { r.forged = f; parent.postMessage(r, '*'); });" +
    "<\/script>";
  let sent = false;
  window.addEventListener("message", (ev) => { out.frame = ev.data; if (!sent) { sent = true; send(); } });
  setTimeout(() => { if (!sent) { sent = true; out.frame = "silent"; send(); } }, 5000);
  document.body.appendChild(frame);
});
"""


class CommandsTest(E2ETestCase):
    def test_top_frame_calls_are_answered_and_other_frames_cannot_call(self):
        with Screen() as screen, App(screen, control={"probe_script": PROBE}) as app:
            reports = wait_for(lambda: app.reports("probe"), timeout=45)
            self.assertTrue(reports, app.stderr())
            seen = reports[0]["detail"]
            self.assertTrue(seen["hasIpc"])
            token = seen["sync"].get("ok")
            self.assertRegex(token or "", r"^[0-9a-f]{64}$")
            # A task command answered from the main thread (no public key: no check, null).
            self.assertEqual(seen["task"], {"ok": None})
            self.assertEqual(seen["repeated"], 500)
            self.assertIn("local_credential ", seen["unknown"]["error"])
            # Without this run's key the message is dropped: no answer, or an empty one.
            self.assertIn(seen["forged"], ("no answer", "answered undefined"))
            # The frame of another origin never gets to run: the main window
            # admits no navigation off the service's origin, in any frame.
            self.assertEqual(seen["frame"], "silent")
            self.assertIn("dropped a page message", app.stderr())
            self.assertEqual(app.terminate(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
