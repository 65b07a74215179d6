// The updates panel: the shell's update state and the offered version's notes,
// with check, download and restart. Used only when the shell injects vocalithUpdates.
"use strict";

(() => {
  const updates = window.vocalithUpdates;
  const panel = document.getElementById("updates");
  if (!panel) return;
  if (!updates) {
    panel.querySelector(".update-state").textContent = "Not inside the desktop app";
    return;
  }

  const describe = {
    idle: "No check yet",
    checking: "Checking for updates…",
    current: "Up to date",
    downloading: "Downloading",
    ready: "Ready to install",
    manual: "Automatic install failed",
    failed: "Could not check for updates",
  };

  function renderNotes(notes) {
    const list = panel.querySelector(".update-notes");
    list.replaceChildren();
    const lang = (document.documentElement.lang || "en").startsWith("es") ? "es" : "en";
    for (const item of (notes && notes[lang]) || []) {
      const row = demo.element("li");
      row.append(demo.element("span", "update-kind", item.kind), " ", demo.element("strong", "", item.title));
      if (item.body) row.append(demo.element("div", "update-body", item.body));
      list.append(row);
    }
  }

  let reported = 0;

  function render(state) {
    if (!state || typeof state !== "object") return;
    let text = describe[state.state] || state.state;
    if (state.next) text += ` · ${state.next}`;
    if (state.state === "downloading") text += ` · ${state.progress}%`;
    panel.querySelector(".update-state").textContent = text;
    panel.querySelector(".update-version").textContent = `Running ${state.version}`;
    const bar = panel.querySelector("progress");
    bar.hidden = state.state !== "downloading";
    bar.value = state.progress;
    renderNotes(state.notes);
    const busy = state.state === "checking" || state.state === "downloading" || state.state === "ready";
    panel.querySelector("[data-action=check]").disabled = busy;
    panel.querySelector("[data-action=download]").hidden = state.state !== "manual";
    panel.querySelector("[data-action=restart]").hidden = state.state !== "ready";
    // Reports travel on separate requests; the count gives their order back.
    reported += 1;
    demo.report("updates-state", { seq: reported, state });
  }

  const act = (name, call) => panel.querySelector(`[data-action=${name}]`).addEventListener("click", async () => {
    try {
      await call();
    } catch (error) {
      panel.querySelector(".update-state").textContent = `${name} failed: ${error}`;
      demo.report("updates-error", { action: name, error: String(error) });
    }
  });
  act("check", () => updates.check());
  act("download", () => updates.download());
  act("restart", () => updates.restart());

  updates.onState(render);
  updates.get().then(render).catch(() => {});
})();
