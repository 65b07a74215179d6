"use strict";

const box = document.getElementById("caps");
const stateText = document.getElementById("state");
let lastIndex = -1;
let active = false;

function show(line) {
  for (const old of box.querySelectorAll(".text, .translation")) old.classList.add("old");
  box.querySelector(".idle")?.remove();
  box.append(demo.element("div", "text", line.text));
  if (line.translation) box.append(demo.element("div", "translation", line.translation));
  while (box.children.length > 4) box.firstChild.remove();
}

async function tick() {
  try {
    const { data } = await demo.api("GET", `/api/captions?after=${lastIndex}`);
    if (!data) return;
    if (data.active !== active) {
      active = data.active;
      stateText.textContent = active ? "Live" : "Waiting for a meeting";
      if (!active) {
        lastIndex = -1;
        box.replaceChildren(demo.element("div", "idle", "Captions appear here while a meeting runs."));
      }
    }
    for (const line of data.lines) {
      if (line.index > lastIndex) {
        lastIndex = line.index;
        show(line);
      }
    }
  } catch (_) { /* next tick */ }
}

async function main() {
  // Overlay bridge placeholders: used only where the shell has injected them.
  const finish = document.getElementById("finish");
  const close = document.getElementById("close");
  if (window.vocalith?.finishMeeting) {
    finish.hidden = false;
    finish.addEventListener("click", () => window.vocalith.finishMeeting()
      .then((id) => demo.report("overlay-finish", { id }))
      .catch((e) => demo.report("overlay-finish", { error: e.message })));
  }
  if (window.vocalithOverlay?.close) {
    close.hidden = false;
    close.addEventListener("click", () => window.vocalithOverlay.close());
  }
  window.vocalithOverlay?.onState?.((open) => demo.report("overlay-state", { open }));

  if ((await demo.credential()) !== null) {
    setInterval(tick, 800);
    tick();
  } else {
    stateText.textContent = "Preview";
    demo.preview(show);
  }
}

main();
