// The overlay menu page's script against its own markup, called the way the
// shell calls it ("window.renderMenu(<state>)", "window.hideMenu && window.hideMenu()"),
// with the navigations it makes standing for the actions it reports.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, dispatch } from "./page_dom.mjs";

function menuPage() {
  const page = loadPage("menu", { width: 408, height: 554 });
  page.render = (state) => page.run(`window.renderMenu(${JSON.stringify(state)})`);
  page.hide = () => page.run("window.hideMenu && window.hideMenu()");
  page.$ = (selector) => page.doc.querySelector(selector);
  page.$$ = (selector) => page.doc.querySelectorAll(selector);
  page.action = (id) => page.$(`[data-action="${id}"]`);
  page.focused = () => page.doc.activeElement;
  page.focusedAction = () => (page.doc.activeElement.dataset ? page.doc.activeElement.dataset.action : undefined);
  page.key = (key, fields = {}) => dispatch(page.doc, page.doc.activeElement, "keydown", { key, ...fields });
  page.click = (element) => dispatch(page.doc, element, "click");
  page.actions = () => page.navigations.map((url) => url.replace(/^\/__action\//, ""));
  return page;
}

const FULL = {
  lang: "en", scale: 100, theme: "dark", keyboard: false, reading: "both", shape: "ventana",
  paused: false, canPause: true, micOn: true, micAvailable: true, frozen: false, canMark: true,
  canRecap: true, light: false, canPin: true, pinned: true, anchor: "top",
};

// The panel read as a list of lines: rows with their label and members, items
// with their action and text, separators; "*" marks checked, "-" disabled.
const attrsOf = (element, names) => Object.fromEntries(names.map((n) => [n, element.getAttribute(n)]));

function outline(page) {
  const mark = (e) => (e.getAttribute("aria-checked") === "true" ? "*" : "") + (e.getAttribute("aria-disabled") === "true" ? "-" : "");
  return page.$("#panel").children.map((child) => {
    if (child.classList.contains("sep")) return "---";
    if (child.classList.contains("row")) {
      const label = child.querySelector(".row-label").textContent;
      const note = child.querySelector(".row-note");
      if (note) return `${label}: ${note.textContent}${mark(child)}`;
      const members = child.querySelectorAll("[data-action]").map((m) => `${m.dataset.action}${mark(m)} ${m.getAttribute("aria-label") || m.textContent}`);
      const value = child.querySelector(".pct");
      return `${label}: ${members.join(" | ")}${value ? " = " + value.textContent : ""}`;
    }
    return `${child.dataset.action}${mark(child)} ${child.querySelector(".label").textContent}`;
  });
}

test("renderMenu builds the rows in order with the English texts", () => {
  const page = menuPage();
  page.render(FULL);
  assert.deepEqual(outline(page), [
    "Translation: read-both* Show | read-source Hide",
    "Shape: shape-tira Strip | shape-ventana* Window | shape-panel Panel",
    "Text: text-smaller Smaller text | text-bigger Larger text = 100%",
    "---",
    "pause Pause capture",
    "mic Stop transcribing my microphone",
    "freeze Pin the text to reread",
    "mark Bookmark this moment",
    "recap What did I miss?",
    "---",
    "theme Light theme",
    "pin* Always on top of other windows",
    "---",
    "open-app Open Vocalith",
    "close Close the overlay",
    "---",
    "finish End the meeting",
  ]);
  const root = page.doc.documentElement;
  assert.equal(root.getAttribute("lang"), "en");
  assert.equal(root.getAttribute("data-theme"), "dark");
  const panel = page.$("#panel");
  assert.equal(panel.hidden, false);
  assert.equal(panel.getAttribute("aria-label"), "More options");
  assert.equal(panel.getAttribute("role"), "menu");
  assert.deepEqual(attrsOf(page.$(".stepper"), ["role", "aria-label"]), { role: "group", "aria-label": "Text size" });
  assert.deepEqual(page.$$(".seg").map((e) => attrsOf(e, ["role", "aria-label"])), [
    { role: "group", "aria-label": "Translation" }, { role: "group", "aria-label": "Shape" },
  ]);
  assert.equal(page.$(".pct").getAttribute("aria-live"), "polite");
});

test("every language other than English gives the Spanish texts, and the states change items", () => {
  for (const lang of ["es", "fr", undefined]) {
    const page = menuPage();
    page.render({
      ...FULL, lang, theme: "light", keyboard: true, reading: "off", shape: "panel", scale: 130, paused: true, canPause: false,
      micOn: false, micAvailable: false, frozen: true, canMark: false, canRecap: false, light: true, canPin: false, anchor: "bottom",
    });
    assert.deepEqual(outline(page), [
      "Traducción: Esta reunión no tiene traducción-",
      "Forma: shape-tira Tira | shape-ventana Ventana | shape-panel* Panel",
      "Texto: text-smaller Texto más chico | text-bigger Texto más grande = 130%",
      "---",
      "pause- Seguir la captura",
      "mic- Volver a transcribir mi micrófono",
      "freeze* Fijar el texto para releer",
      "mark- Marcar este momento",
      "recap- ¿Qué me perdí?",
      "---",
      "theme* Tema claro",
      "---",
      "open-app Abrir Vocalith",
      "close Cerrar el overlay",
      "---",
      "finish Finalizar la reunión",
    ], String(lang));
    const root = page.doc.documentElement;
    assert.equal(root.getAttribute("lang"), "es");
    assert.equal(root.getAttribute("data-theme"), "light");
    assert.equal(root.classList.contains("kbd"), true);
    assert.equal(page.$("#panel").getAttribute("aria-label"), "Más opciones");
    assert.equal(page.$("#panel").classList.contains("up"), true);
    // A frozen text ends its row with a check mark and colours its icon.
    const freeze = page.action("freeze");
    assert.ok(freeze.classList.contains("is-checked"));
    assert.equal(freeze.lastChild.getAttribute("class"), "check");
  }
});

test("a second render replaces the first, and the anchor decides the side the panel hangs from", () => {
  const page = menuPage();
  page.render({ ...FULL, anchor: "bottom", keyboard: true });
  page.render({ ...FULL, anchor: "top", reading: "source", keyboard: false, canPin: false });
  assert.equal(page.$$("[data-action=\"pin\"]").length, 0);
  assert.equal(page.$$("[data-action=\"read-source\"]").length, 1);
  assert.equal(page.$("#panel").classList.contains("up"), false);
  assert.equal(page.doc.documentElement.classList.contains("kbd"), false);
  // The entrance is restarted on every render.
  const panel = page.$("#panel");
  assert.equal(page.doc.layoutReads.filter((e) => e === panel).length, 2);
});

test("the first focus goes to the checked or first enabled member of the first usable stop", () => {
  const cases = [
    { state: FULL, focus: "read-both" },
    { state: { ...FULL, reading: "source" }, focus: "read-source" },
    { state: { ...FULL, reading: "off" }, focus: "shape-ventana" },
    { state: { ...FULL, reading: "off", shape: "unknown" }, focus: "shape-tira" },
  ];
  for (const { state, focus } of cases) {
    const page = menuPage();
    page.render(state);
    assert.equal(page.focusedAction(), focus, JSON.stringify(state));
  }
});

test("the text size steps through 85, 100, 115, 130, 150 and the stepper stops at its ends", () => {
  const page = menuPage();
  page.render({ ...FULL, scale: 100 });
  const plus = page.action("text-bigger");
  const minus = page.action("text-smaller");
  const pct = page.$(".pct");
  page.click(plus);
  assert.equal(pct.textContent, "115%");
  page.click(plus);
  assert.equal(pct.textContent, "130%");
  plus.focus();
  page.click(plus);
  assert.equal(pct.textContent, "150%");
  assert.equal(plus.getAttribute("aria-disabled"), "true");
  assert.equal(page.focused(), minus, "focus leaves the button that became disabled");
  page.click(plus); // disabled: nothing happens, nothing is sent
  assert.equal(pct.textContent, "150%");
  assert.deepEqual(page.actions(), ["text-bigger", "text-bigger", "text-bigger"]);

  for (const expected of ["130%", "115%", "100%", "85%"]) {
    page.click(minus);
    assert.equal(pct.textContent, expected);
  }
  assert.equal(minus.getAttribute("aria-disabled"), "true");
  assert.equal(plus.getAttribute("aria-disabled"), null);
  assert.equal(page.focused(), plus);
  assert.equal(page.actions().length, 7);

  const cases = [
    { scale: 85, minus: true, plus: false },
    { scale: 150, minus: false, plus: true },
    { scale: 200, minus: false, plus: true },
    { scale: 60, minus: true, plus: false },
  ];
  for (const c of cases) {
    const p = menuPage();
    p.render({ ...FULL, scale: c.scale });
    assert.equal(p.$(".pct").textContent, c.scale + "%");
    assert.equal(p.action("text-smaller").getAttribute("aria-disabled") === "true", c.minus, "minus at " + c.scale);
    assert.equal(p.action("text-bigger").getAttribute("aria-disabled") === "true", c.plus, "plus at " + c.scale);
  }

  // A size between steps moves to the neighbouring step.
  const between = menuPage();
  between.render({ ...FULL, scale: 90 });
  between.click(between.action("text-bigger"));
  assert.equal(between.$(".pct").textContent, "100%");
  between.render({ ...FULL, scale: 90 });
  between.click(between.action("text-smaller"));
  assert.equal(between.$(".pct").textContent, "85%");
});

test("activating sends each action as a navigation; disabled items send nothing", () => {
  const page = menuPage();
  page.render(FULL);
  const ids = page.$$("[data-action]").map((e) => e.dataset.action);
  assert.deepEqual(ids, [
    "read-both", "read-source", "shape-tira", "shape-ventana", "shape-panel", "text-smaller", "text-bigger",
    "pause", "mic", "freeze", "mark", "recap", "theme", "pin", "open-app", "close", "finish",
  ]);
  for (const id of ids) page.click(page.action(id));
  assert.deepEqual(page.navigations, ids.map((id) => "/__action/" + id));
  // Every id is one the shell forwards: 1 to 32 letters, digits or "-".
  for (const id of ids) assert.match(id, /^[A-Za-z0-9-]{1,32}$/);

  const off = menuPage();
  off.render({ ...FULL, canPause: false, micAvailable: false, canMark: false, canRecap: false, reading: "off" });
  for (const id of ["pause", "mic", "mark", "recap"]) off.click(off.action(id));
  // A click on a member's icon or label activates the member.
  off.click(off.action("close").querySelector(".label"));
  assert.deepEqual(off.actions(), ["close"]);
});

test("the switches flip at once and the theme switch changes the page's theme", () => {
  const page = menuPage();
  page.render({ ...FULL, light: false, pinned: true });
  const theme = page.action("theme");
  const pin = page.action("pin");
  page.click(theme);
  assert.equal(theme.getAttribute("aria-checked"), "true");
  assert.equal(page.doc.documentElement.getAttribute("data-theme"), "light");
  page.click(theme);
  assert.equal(theme.getAttribute("aria-checked"), "false");
  assert.equal(page.doc.documentElement.getAttribute("data-theme"), "dark");
  page.click(pin);
  assert.equal(pin.getAttribute("aria-checked"), "false");
  assert.equal(page.doc.documentElement.getAttribute("data-theme"), "dark");
  assert.deepEqual(page.actions(), ["theme", "theme", "pin"]);
});

test("arrow keys, Home and End move between usable stops and within a stop, wrapping", () => {
  const page = menuPage();
  // Translation off, pause and mark disabled: those stops are skipped.
  page.render({ ...FULL, reading: "off", canPause: false, canMark: false, canPin: false });
  assert.equal(page.focusedAction(), "shape-ventana");
  const steps = [
    ["ArrowRight", "shape-panel"], ["ArrowRight", "shape-tira"], ["ArrowLeft", "shape-panel"],
    ["ArrowDown", "text-smaller"], ["ArrowRight", "text-bigger"], ["ArrowDown", "mic"],
    ["ArrowDown", "freeze"], ["ArrowDown", "recap"], ["ArrowRight", "recap"], ["End", "finish"],
    ["ArrowDown", "shape-ventana"], ["ArrowUp", "finish"], ["ArrowUp", "close"], ["Home", "shape-ventana"],
  ];
  for (const [key, expected] of steps) {
    const event = page.key(key);
    assert.equal(page.focusedAction(), expected, key);
    assert.equal(event.defaultPrevented, true, key);
  }
  assert.deepEqual(page.navigations, []);

  // From the panel itself (no stop focused), Down goes to the first stop and Up to the last.
  page.$("#panel").focus();
  page.key("ArrowDown");
  assert.equal(page.focusedAction(), "shape-ventana");
  page.$("#panel").focus();
  page.key("ArrowUp");
  assert.equal(page.focusedAction(), "finish");
});

test("Enter and Space activate once per press; Escape and Tab close; every key shows the focus rings", () => {
  const page = menuPage();
  page.render({ ...FULL, keyboard: false });
  const root = page.doc.documentElement;
  page.key("End");
  assert.equal(root.classList.contains("kbd"), true);
  page.key("Enter");
  page.key("Enter", { repeat: true });
  page.key("ArrowUp");
  page.key(" ");
  page.key(" ", { repeat: true });
  assert.deepEqual(page.actions(), ["finish", "close"]);
  const escape = page.key("Escape");
  const tab = page.key("Tab");
  assert.deepEqual(page.actions(), ["finish", "close", "__close", "__close"]);
  assert.equal(escape.defaultPrevented && tab.defaultPrevented, true);
  // Other keys keep their default action.
  root.classList.remove("kbd");
  assert.equal(page.key("a").defaultPrevented, false);
  assert.equal(root.classList.contains("kbd"), true);
});

test("a press outside the panel closes the menu; one inside hides the focus rings", () => {
  const page = menuPage();
  page.render({ ...FULL, keyboard: true });
  const root = page.doc.documentElement;
  const inside = dispatch(page.doc, page.action("mark").querySelector(".label"), "pointerdown");
  assert.equal(inside.defaultPrevented, false);
  assert.equal(root.classList.contains("kbd"), false);
  assert.deepEqual(page.navigations, []);
  const outside = dispatch(page.doc, page.doc.body, "pointerdown");
  assert.equal(outside.defaultPrevented, true);
  assert.deepEqual(page.actions(), ["__close"]);
});

test("hovering an enabled item focuses it; leaving it gives the focus to the panel", () => {
  const page = menuPage();
  page.render({ ...FULL, canRecap: false });
  const mark = page.action("mark");
  dispatch(page.doc, mark.querySelector(".label"), "pointerover");
  assert.equal(page.focused(), mark);
  dispatch(page.doc, page.action("recap"), "pointerover");
  assert.equal(page.focused(), mark, "a disabled item does not take the focus");
  dispatch(page.doc, mark.querySelector(".label"), "pointerout", { relatedTarget: mark });
  assert.equal(page.focused(), mark, "moving within the item is not leaving it");
  dispatch(page.doc, mark, "pointerout", { relatedTarget: page.$("#panel") });
  assert.equal(page.focused(), page.$("#panel"));
});

test("hideMenu hides the panel and the next render shows it again", () => {
  const page = menuPage();
  assert.equal(page.$("#panel").hidden, true, "hidden until the first render");
  page.render(FULL);
  page.hide();
  assert.equal(page.$("#panel").hidden, true);
  page.render(FULL);
  assert.equal(page.$("#panel").hidden, false);
});

test("texts in the state are never read as markup, and a state that is not an object still renders", () => {
  const page = menuPage();
  page.render({ ...FULL, lang: "<b>en</b>", reading: "<img src=x>", shape: "<i>" });
  assert.equal(page.$$("img").length, 0);
  assert.equal(page.doc.documentElement.getAttribute("lang"), "es");
  const bare = menuPage();
  bare.run("window.renderMenu(null)");
  assert.equal(bare.$("#panel").hidden, false);
  assert.equal(bare.$(".pct").textContent, "100%");
  assert.equal(bare.action("pause").getAttribute("aria-disabled"), "true");
});
