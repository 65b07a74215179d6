"use strict";

const $ = (id) => document.getElementById(id);
const state = { active: false, startedAt: null, lastIndex: -1, busy: false, hasToken: false };

function log(message) {
  const time = new Date().toLocaleTimeString();
  $("log").textContent = `${time}  ${message}\n` + $("log").textContent.slice(0, 4000);
}

function renderLine(line) {
  $("empty")?.remove();
  const row = demo.element("div", "line");
  const meta = demo.element("div", "meta");
  meta.append(demo.element("span", "lang", line.lang), demo.element("span", "", line.speaker));
  row.append(meta, demo.element("div", "text", line.text));
  if (line.translation) row.append(demo.element("div", "translation", line.translation));
  $("stream").append(row);
  while ($("stream").children.length > 60) $("stream").firstChild.remove();
  $("stream").scrollTop = $("stream").scrollHeight;
}

function showIdle() {
  $("stream").replaceChildren();
  const empty = demo.element("div", "empty");
  empty.id = "empty";
  empty.append(demo.element("strong", "", "No meeting running"),
    "Start a meeting to see live captions and their translation here.");
  $("stream").append(empty);
}

function renderStatus() {
  $("status").classList.toggle("live", state.active);
  $("status-text").textContent = state.active ? "Live" : (state.hasToken ? "Ready" : "Preview");
  $("start").disabled = !state.hasToken || state.active || state.busy;
  $("stop").disabled = !state.hasToken || !state.active || state.busy;
  if (state.active && state.startedAt) {
    const seconds = Math.max(0, Math.floor(Date.now() / 1000 - state.startedAt));
    $("elapsed").textContent = `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
  } else {
    $("elapsed").textContent = "";
  }
}

async function refreshStatus() {
  try {
    const { status, data } = await demo.api("GET", "/api/status");
    if (status !== 200 || !data) return;
    if (data.active !== state.active) {
      state.lastIndex = -1;
      if (data.active) $("stream").replaceChildren(); else showIdle();
    }
    state.active = data.active;
    state.startedAt = data.started_at;
  } catch (error) {
    log(`status failed: ${error.message}`);
  }
  renderStatus();
}

async function pullCaptions() {
  if (!state.active) return;
  try {
    const { data } = await demo.api("GET", `/api/captions?after=${state.lastIndex}`);
    for (const line of data?.lines ?? []) {
      if (line.index > state.lastIndex) {
        state.lastIndex = line.index;
        renderLine(line);
      }
    }
  } catch (_) { /* next tick */ }
}

async function startMeeting() {
  state.busy = true; renderStatus();
  const { status, data } = await demo.api("POST", "/api/sessions",
    { metadata: { translationEnabled: $("translate").checked } });
  log(`start → ${status}${data?.error ? ` (${data.error})` : ""}`);
  state.busy = false;
  await refreshStatus();
}

async function stopMeeting() {
  state.busy = true; renderStatus();
  const { status, data } = await demo.api("POST", "/api/sessions/current/stop");
  log(`finish → ${status}${data?.id ? ` meeting ${data.id.slice(0, 8)}` : ""}`);
  state.busy = false;
  await refreshStatus();
}

// ---- Desktop bridge placeholders --------------------------------------------
// One entry per bridge object. Buttons call the object only when the shell has
// injected it; what came back is logged and reported to the service.
const bridgeObjects = [
  ["vocalithUi", [["ready", () => window.vocalithUi.ready()],
                  ["setLanguage('es')", () => window.vocalithUi.setLanguage("es")],
                  ["setLanguage('en')", () => window.vocalithUi.setLanguage("en")]]],
  ["vocalithAuth", [["credential", () => window.vocalithAuth.credential()],
                    ["read", () => window.vocalithAuth.read()]]],
  ["vocalithOverlay", [["toggle", () => window.vocalithOverlay.toggle()]]],
  ["vocalithSystem", [["platform", () => window.vocalithSystem.platform],
                      ["microphone", () => window.vocalithSystem.permissionStatus("microphone")]]],
  ["vocalithUpdates", [["get", () => window.vocalithUpdates.get()],
                       ["check", () => window.vocalithUpdates.check()]]],
  ["vocalithTelemetry", [["getConsent", () => window.vocalithTelemetry.getConsent()]]],
  ["vocalithBilling", []],
];

function renderBridge() {
  const list = $("bridge");
  list.replaceChildren();
  for (const [name, actions] of bridgeObjects) {
    const present = typeof window[name] === "object" && window[name] !== null;
    const item = demo.element("li", present ? "present" : "");
    item.append(demo.element("span", "name", name), demo.element("span", "state", present ? "available" : "not yet"));
    const row = demo.element("div", "actions");
    for (const [label, call] of actions) {
      const button = demo.element("button", "", label);
      button.disabled = !present;
      button.addEventListener("click", async () => {
        try {
          const value = await call();
          const shown = name === "vocalithAuth" && label === "credential" && typeof value === "string"
            ? `${value.length} characters` : JSON.stringify(value);
          log(`${name}.${label} → ${shown}`);
          demo.report("bridge-call", { object: name, member: label, ok: true });
        } catch (error) {
          log(`${name}.${label} failed: ${error.message}`);
          demo.report("bridge-call", { object: name, member: label, ok: false, error: error.message });
        }
      });
      row.append(button);
    }
    item.append(row);
    list.append(item);
  }
}

async function main() {
  renderBridge();
  $("start").addEventListener("click", () => startMeeting().catch((e) => log(e.message)));
  $("stop").addEventListener("click", () => stopMeeting().catch((e) => log(e.message)));

  state.hasToken = (await demo.credential()) !== null;
  if (state.hasToken) {
    await refreshStatus();
    setInterval(refreshStatus, 2000);
    setInterval(pullCaptions, 800);
    demo.report("loaded", { bridge: bridgeObjects.map(([n]) => [n, typeof window[n]]) });
  } else {
    $("no-credential").hidden = false;
    $("stream").replaceChildren();
    demo.preview(renderLine);
    renderStatus();
  }
  setInterval(renderStatus, 1000);
  // Tells the shell the interface is usable (only inside the desktop app).
  if (!window.demoHoldReady) window.vocalithUi?.ready();
  window.vocalithUi?.onNavigate?.((route) => log(`navigate → ${route}`));
}

main();
