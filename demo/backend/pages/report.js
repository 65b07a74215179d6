// "Report a problem": a picture of this window and a short clip of it, taken
// by the desktop shell and shown here. Needs vocalithSystem; without it the
// panel says so.
"use strict";

const reportPanel = (() => {
  const CLIP_SECONDS = 3;
  const style = document.createElement("style");
  style.textContent = `
    .report { display: flex; flex-direction: column; gap: 8px; margin-bottom: 24px; }
    .report .actions { display: flex; gap: 6px; flex-wrap: wrap; }
    .report .actions button { padding: 4px 10px; font-size: 12px; }
    .report .note { color: var(--muted); font-size: 12px; min-height: 1em; }
    .report img, .report video { width: 100%; border: 1px solid var(--line); border-radius: 8px; background: #000; }
    .report [hidden] { display: none; }`;
  document.head.append(style);

  const root = document.getElementById("report");
  if (!root) return null;
  root.className = "report";
  const actions = demo.element("div", "actions");
  const shotButton = demo.element("button", "", "Take screenshot");
  const clipButton = demo.element("button", "", `Record ${CLIP_SECONDS} s clip`);
  const note = demo.element("div", "note");
  const picture = document.createElement("img");
  picture.alt = "Screenshot of this window";
  picture.hidden = true;
  const video = document.createElement("video");
  video.controls = true;
  video.muted = true;
  video.hidden = true;
  actions.append(shotButton, clipButton);
  root.append(actions, note, picture, video);

  const system = window.vocalithSystem;
  const canClip = !!(system && system.startClip);
  shotButton.disabled = !system;
  clipButton.disabled = !canClip;
  if (!system) note.textContent = "Only inside the desktop app.";

  async function screenshot() {
    const url = await system.captureScreenshot();
    picture.src = url;
    picture.hidden = false;
    await picture.decode().catch(() => {});
    note.textContent = `Screenshot ${picture.naturalWidth} × ${picture.naturalHeight}`;
    return url;
  }

  async function clip(seconds = CLIP_SECONDS) {
    await system.startClip();
    note.textContent = "Recording…";
    const started = performance.now();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const data = await system.stopClip();
    const elapsed = (performance.now() - started) / 1000;
    video.src = `data:${data.type};base64,${data.bytes}`;
    video.hidden = false;
    note.textContent = `Clip of ${elapsed.toFixed(1)} s, ${Math.round((data.bytes.length * 3) / 4 / 1024)} KiB`;
    return { data, elapsed };
  }

  const guard = (button, work) => button.addEventListener("click", async () => {
    button.disabled = true;
    try {
      await work();
    } catch (error) {
      note.textContent = `Failed: ${error.message || error}`;
    } finally {
      button.disabled = false;
    }
  });
  guard(shotButton, screenshot);
  guard(clipButton, () => clip());
  return { screenshot, clip };
})();
