// The guides page's script against its own markup, called the way the shell
// calls it: "window.renderGuides && window.renderGuides(<state>)".
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page_dom.mjs";

const TAG = { width: 150, height: 24 };
const CHIP = { width: 240, height: 44 };

function guidesPage(size) {
  const page = loadPage("guides", size);
  page.doc.sizes = (element) => {
    if (element.id === "chip") return CHIP;
    if (element.classList.contains("tag")) return TAG;
    return null;
  };
  page.render = (state) => page.run(`window.renderGuides && window.renderGuides(${JSON.stringify(state)})`);
  page.clear = () => page.run("window.clearGuides && window.clearGuides()");
  page.$ = (selector) => page.doc.querySelector(selector);
  page.$$ = (selector) => page.doc.querySelectorAll(selector);
  return page;
}

const GHOSTS = [
  { x: 270, y: 522, w: 780, h: 156, key: "tira", label: "Strip", hint: "just the current phrase" },
  { x: 270, y: 522, w: 900, h: 326, key: "ventana", label: "Window", hint: "the usual one" },
  { x: 270, y: 260, w: 440, h: 640, key: "panel", label: "Panel", hint: "tall, to the side" },
];

function state(fields = {}) {
  return {
    window: { x: 270, y: 522, w: 800, h: 170 },
    ghosts: GHOSTS,
    snap: "tira",
    anchor: { right: false, bottom: false },
    title: "Release to make it Strip",
    sub: ["Hold Option ", "\u2325", " to keep your size"],
    ...fields,
  };
}

const attrs = (element, names) => Object.fromEntries(names.map((n) => [n, element.getAttribute(n)]));
const tagTexts = (tag) => [tag.firstChild.textContent, tag.querySelector("span").textContent];

test("ghosts are drawn for every shape but the snapped one, masked away from the overlay", () => {
  const page = guidesPage();
  page.render(state());

  const mask = page.$("#ghosts defs mask");
  assert.equal(mask.id, "cut");
  const [everything, hole] = mask.children;
  assert.deepEqual(attrs(everything, ["x", "y", "width", "height", "fill"]), { x: "0", y: "0", width: "100%", height: "100%", fill: "white" });
  assert.deepEqual(attrs(hole, ["x", "y", "width", "height", "rx", "fill"]), { x: "270", y: "522", width: "800", height: "170", rx: "16", fill: "black" });

  const fills = page.$$("#ghosts > rect").filter((r) => r.getAttribute("mask"));
  const outlines = page.$$("#ghosts > rect").filter((r) => r.getAttribute("stroke"));
  assert.deepEqual(fills.map((r) => attrs(r, ["x", "y", "width", "height", "rx", "fill", "mask"])), [
    { x: "270", y: "522", width: "900", height: "326", rx: "16", fill: "rgba(0, 0, 0, .3)", mask: "url(#cut)" },
    { x: "270", y: "260", width: "440", height: "640", rx: "16", fill: "rgba(0, 0, 0, .3)", mask: "url(#cut)" },
  ]);
  assert.deepEqual(outlines.map((r) => attrs(r, ["x", "y", "width", "height", "rx", "fill", "stroke", "stroke-width", "stroke-dasharray"])), [
    { x: "270.75", y: "522.75", width: "898.5", height: "324.5", rx: "16", fill: "none", stroke: "rgba(255, 255, 255, .35)", "stroke-width": "1.5", "stroke-dasharray": "4 3" },
    { x: "270.75", y: "260.75", width: "438.5", height: "638.5", rx: "16", fill: "none", stroke: "rgba(255, 255, 255, .35)", "stroke-width": "1.5", "stroke-dasharray": "4 3" },
  ]);

  const tags = page.$$("#tags .tag");
  assert.deepEqual(tags.map(tagTexts), [["Window", "the usual one"], ["Panel", "tall, to the side"]]);

  const snap = page.$("#snap");
  assert.equal(snap.hidden, false);
  assert.deepEqual(snap.style, { left: "270px", top: "522px", width: "780px", height: "156px" });
  assert.deepEqual(tagTexts(snap.querySelector(".tag")), ["Strip", "just the current phrase"]);
});

test("tags sit in the corner opposite the anchored one", () => {
  // Window ghost (270, 522, 900, 326), tag 150 wide.
  const cases = [
    { anchor: { right: false, bottom: false }, left: 270 + 900 - 10 - 150, top: 522 + 326 - 34 },
    { anchor: { right: true, bottom: false }, left: 280, top: 522 + 326 - 34 },
    { anchor: { right: false, bottom: true }, left: 270 + 900 - 10 - 150, top: 532 },
    { anchor: { right: true, bottom: true }, left: 280, top: 532 },
  ];
  for (const { anchor, left, top } of cases) {
    const page = guidesPage();
    page.render(state({ anchor, snap: null }));
    const tag = page.$$("#tags .tag")[1];
    assert.deepEqual(tagTexts(tag), ["Window", "the usual one"]);
    assert.deepEqual({ left: tag.style.left, top: tag.style.top }, { left: left + "px", top: top + "px" }, JSON.stringify(anchor));
  }
});

test("the chip follows the moving corner and stays inside the page", () => {
  const { width: w, height: h } = CHIP;
  const cases = [
    // Bottom-right corner moving: 20 right of it, vertically centred on it.
    { name: "bottom-right", window: { x: 270, y: 522, w: 800, h: 170 }, anchor: {}, x: 1090, y: 692 - h / 2 },
    // Left edge moving (right edge kept): left of the moving edge.
    { name: "left edge", window: { x: 500, y: 300, w: 400, h: 200 }, anchor: { right: true }, x: 500 - w - 20, y: 500 - h / 2 },
    // Top edge moving (bottom kept): above the moving corner.
    { name: "top edge", window: { x: 300, y: 400, w: 400, h: 200 }, anchor: { bottom: true }, x: 720, y: 400 - h - 12 },
    // No room on the right: flips to the left of the corner.
    { name: "right border", window: { x: 900, y: 300, w: 500, h: 200 }, anchor: {}, x: 1400 - w - 20, y: 500 - h / 2 },
    // No room on the left either (a page narrower than the chip's two sides).
    { name: "both borders", window: { x: 100, y: 100, w: 150, h: 100 }, anchor: {}, x: 400 - w - 8, y: 200 - h / 2, page: { width: 400, height: 900 } },
    // Flipped to the left but too far left: back to the right of the corner.
    { name: "left border", window: { x: 10, y: 300, w: 300, h: 200 }, anchor: { right: true }, x: 30, y: 500 - h / 2 },
    // Limited to 8 from the top and from the bottom.
    { name: "top border", window: { x: 300, y: 0, w: 400, h: 10 }, anchor: {}, x: 720, y: 8 },
    { name: "bottom border", window: { x: 300, y: 700, w: 400, h: 200 }, anchor: {}, x: 720, y: 900 - h - 8 },
  ];
  for (const c of cases) {
    const page = guidesPage(c.page);
    page.render(state({ window: c.window, anchor: c.anchor }));
    const chip = page.$("#chip");
    assert.equal(chip.style.display, "grid", c.name);
    assert.deepEqual({ left: chip.style.left, top: chip.style.top }, { left: c.x + "px", top: c.y + "px" }, c.name);
  }
});

test("the chip shows the title, the keycap only when there is one, and a dashed marker when nothing is snapped", () => {
  const page = guidesPage();
  page.render(state());
  const chip = page.$("#chip");
  assert.equal(page.$("#chip-title b").textContent, "Release to make it Strip");
  assert.ok(page.$("#chip-title i"));
  const sub = page.$("#chip-sub");
  assert.deepEqual(sub.childNodes.map((n) => [n.localName || "#text", n.textContent]), [
    ["#text", "Hold Option "], ["kbd", "\u2325"], ["#text", " to keep your size"],
  ]);
  assert.equal(chip.classList.contains("free"), false);

  page.render(state({ snap: null, title: "Stays at your size", sub: ["Bring the edge to a guide to snap to that shape", "", "ignored"] }));
  assert.equal(page.$("#chip-title b").textContent, "Stays at your size");
  assert.deepEqual(sub.childNodes.map((n) => [n.localName || "#text", n.textContent]), [
    ["#text", "Bring the edge to a guide to snap to that shape"],
  ]);
  assert.equal(chip.classList.contains("free"), true);
  assert.equal(page.$("#snap").hidden, true);
  assert.deepEqual(page.$$("#tags .tag").map(tagTexts).map(([label]) => label), ["Strip", "Window", "Panel"]);
  assert.equal(page.$$("#ghosts > rect").length, 6);
});

test("texts from the shell are shown as text, never as markup", () => {
  const page = guidesPage();
  const html = "<img src=x onerror=alert(1)>";
  page.render(state({ title: html, sub: [html, html, html], ghosts: GHOSTS.map((g) => ({ ...g, label: html, hint: html })) }));
  assert.equal(page.$("#chip-title b").textContent, html);
  assert.equal(page.$$("img").length, 0);
  assert.equal(page.$$("#tags .tag")[0].firstChild.textContent, html);
});

test("the snap target's entrance replays only when the target changes", () => {
  const page = guidesPage();
  const snap = page.$("#snap");
  const reflows = () => page.doc.layoutReads.filter((e) => e === snap).length;

  page.render(state({ snap: "tira" }));
  assert.equal(reflows(), 1);
  page.render(state({ snap: "tira", window: { x: 270, y: 522, w: 790, h: 160 } }));
  assert.equal(reflows(), 1, "same target while resizing: no replay");
  assert.equal(snap.hidden, false);

  page.render(state({ snap: "ventana" }));
  assert.equal(reflows(), 2);
  assert.deepEqual(tagTexts(snap.querySelector(".tag")), ["Window", "the usual one"]);
  assert.equal(snap.style.width, "900px");

  page.render(state({ snap: null }));
  assert.equal(snap.hidden, true);
  page.render(state({ snap: "ventana" }));
  assert.equal(reflows(), 3, "the key is forgotten while nothing is snapped");

  page.clear();
  page.render(state({ snap: "ventana" }));
  assert.equal(reflows(), 4, "the key is forgotten by clearGuides");
});

test("clearGuides empties the layers and hides the snap target and the chip", () => {
  const page = guidesPage();
  page.render(state());
  page.clear();
  assert.equal(page.$("#ghosts").childNodes.length, 0);
  assert.equal(page.$("#tags").childNodes.length, 0);
  assert.equal(page.$("#snap").hidden, true);
  assert.equal(page.$("#chip").style.display, "none");
  // The next resize draws again from scratch.
  page.render(state({ snap: null }));
  assert.equal(page.$$("#tags .tag").length, 3);
  assert.equal(page.$("#chip").style.display, "grid");
});

test("a non-finite number, sent as null, draws at 0 instead of spreading NaN", () => {
  const page = guidesPage();
  page.render(state({ window: { x: null, y: 522, w: 800, h: null }, ghosts: [{ ...GHOSTS[1], w: null }] }));
  const values = page.$$("#ghosts rect").flatMap((r) => [...r.attributes.values()]);
  assert.ok(!values.some((v) => /NaN|null|undefined/.test(v)), values.join(" "));
  const hole = page.$("#ghosts mask").children[1];
  assert.deepEqual(attrs(hole, ["x", "height"]), { x: "0", height: "0" });
  assert.ok(!/NaN/.test(page.$("#chip").style.left + page.$("#chip").style.top));
});

test("the markup has the layers the script draws into", () => {
  const page = guidesPage();
  assert.equal(page.doc.documentElement.getAttribute("lang"), "es");
  assert.equal(page.$("#ghosts").localName, "svg");
  assert.equal(page.$("#ghosts").getAttribute("aria-hidden"), "true");
  assert.equal(page.$("#snap").hidden, true);
  assert.equal(page.$$("#snap .tag").length, 1);
  assert.equal(page.$("#chip").getAttribute("role"), "status");
  assert.equal(typeof page.window.renderGuides, "function");
  assert.equal(typeof page.window.clearGuides, "function");
});
