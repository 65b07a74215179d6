// The overlay page's own controls, using every method of the overlay bridge:
// shapes, pin, the options menu, open the app (finish and close are in
// overlay.js). Each answer is posted to the service, where tests read it.
"use strict";

(() => {
  const bridge = window.vocalith;
  const bar = document.getElementById("controls");
  if (!bridge || !bar) return;
  bar.hidden = false;

  const state = { shape: "ventana", pinned: true, scale: 100, light: false, reading: "both" };
  const steps = [85, 100, 115, 130, 150];

  function settle(name, promise) {
    return promise.then(
      (value) => { demo.report("overlay-call", { name, value: value === undefined ? null : value }); return value; },
      (error) => { demo.report("overlay-call", { name, error: error.message }); throw error; });
  }

  function button(id, label, title, onClick) {
    const node = demo.element("button", "", label);
    node.id = id;
    node.title = title;
    node.addEventListener("click", onClick);
    bar.append(node);
    return node;
  }

  function setShape(shape) {
    settle("setOverlayShape", bridge.setOverlayShape(shape)).then(() => { state.shape = shape; }, () => {});
  }

  function setPinned(pinned) {
    settle("setOverlayPinned", bridge.setOverlayPinned(pinned)).then((now) => {
      state.pinned = now === true;
      pin.setAttribute("aria-pressed", String(state.pinned));
    }, () => {});
  }

  function applyLook() {
    for (const node of document.querySelectorAll(".captions .text")) node.style.fontSize = `${20 * state.scale / 100}px`;
    document.querySelector(".overlay").style.background = state.light ? "rgba(252, 251, 250, 0.94)" : "";
    document.querySelector(".overlay").style.color = state.light ? "#171610" : "";
    for (const node of document.querySelectorAll(".captions .translation")) node.hidden = state.reading === "source";
  }

  function menuState() {
    return {
      lang: navigator.language && navigator.language.startsWith("es") ? "es" : "en",
      scale: state.scale, theme: state.light ? "light" : "dark", keyboard: false, reading: state.reading,
      shape: state.shape, paused: false, canPause: false, micOn: false, micAvailable: false, frozen: false,
      canMark: false, canRecap: false, light: state.light, canPin: true, pinned: state.pinned,
    };
  }

  button("shape-tira", "Strip", "Strip shape", () => setShape("tira"));
  button("shape-ventana", "Window", "Window shape", () => setShape("ventana"));
  button("shape-panel", "Panel", "Panel shape", () => setShape("panel"));
  const pin = button("pin", "Pin", "Always on top", () => setPinned(!state.pinned));
  pin.setAttribute("aria-pressed", "true");
  const more = button("more", "\u22ef", "More options", () => {
    const r = more.getBoundingClientRect();
    settle("openOverlayMenu", bridge.openOverlayMenu(menuState(), r.right, r.bottom, r.top)).catch(() => {});
  });
  button("open-app", "Open", "Open Vocalith", () => settle("openApp", bridge.openApp()).catch(() => {}));

  bridge.onOverlayMenu((action) => {
    demo.report("overlay-menu-action", { action });
    if (action.startsWith("shape-")) setShape(action.slice("shape-".length));
    else if (action === "pin") setPinned(!state.pinned);
    else if (action === "open-app") settle("openApp", bridge.openApp()).catch(() => {});
    else if (action === "close") window.vocalithOverlay.close();
    else if (action === "finish") settle("finishMeeting", bridge.finishMeeting()).catch(() => {});
    else if (action === "text-bigger") state.scale = steps.find((s) => s > state.scale) ?? state.scale;
    else if (action === "text-smaller") state.scale = [...steps].reverse().find((s) => s < state.scale) ?? state.scale;
    else if (action === "theme") state.light = !state.light;
    else if (action === "read-both" || action === "read-source") state.reading = action.slice("read-".length);
    applyLook();
  });
  new MutationObserver(applyLook).observe(document.getElementById("caps"), { childList: true });
})();
