// Snapping guides drawn while the overlay is resized with the mouse. The shell
// calls renderGuides with the whole state on every move of the overlay and
// clearGuides when the button is released; rectangles are relative to this
// window, which covers the monitor's work area.
(() => {
  'use strict';

  const SVG = 'http://www.w3.org/2000/svg';
  const RADIUS = 16;

  const ghostLayer = document.getElementById('ghosts');
  const tagLayer = document.getElementById('tags');
  const snapBox = document.getElementById('snap');
  const snapTag = snapBox.querySelector('.tag');
  const chip = document.getElementById('chip');
  const chipText = chip.querySelector('b');
  const chipSub = document.getElementById('chip-sub');

  // The snapped target whose tag is showing; its entrance plays once per change.
  let snapKey = null;

  // The shell writes a non-finite number as null; such a value draws nothing sensible
  // anywhere, so it counts as 0 rather than spreading NaN into the layout.
  const num = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  const text = (value) => (typeof value === 'string' ? value : '');
  const rectOf = (r) => ({ x: num(r && r.x), y: num(r && r.y), w: num(r && r.w), h: num(r && r.h) });

  function svg(tag, attributes) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
    return node;
  }

  function fillTag(tag, label, hint) {
    tag.textContent = text(label);
    const span = document.createElement('span');
    span.textContent = text(hint);
    tag.appendChild(span);
  }

  function place(element, x, y) {
    element.style.left = x + 'px';
    element.style.top = y + 'px';
  }

  function emptyLayers() {
    ghostLayer.replaceChildren();
    tagLayer.replaceChildren();
  }

  function hideSnap() {
    snapBox.hidden = true;
    snapKey = null;
  }

  function renderGuides(state) {
    state = state && typeof state === 'object' ? state : {};
    const overlay = rectOf(state.window);
    const anchor = state.anchor && typeof state.anchor === 'object' ? state.anchor : {};
    const right = anchor.right === true;
    const bottom = anchor.bottom === true;
    const snap = typeof state.snap === 'string' ? state.snap : null;
    const ghosts = Array.isArray(state.ghosts) ? state.ghosts : [];

    emptyLayers();

    // No ghost is painted under the overlay itself.
    const mask = svg('mask', { id: 'cut' });
    mask.appendChild(svg('rect', { x: 0, y: 0, width: '100%', height: '100%', fill: 'white' }));
    mask.appendChild(svg('rect', { x: overlay.x, y: overlay.y, width: overlay.w, height: overlay.h, rx: RADIUS, fill: 'black' }));
    const defs = svg('defs', {});
    defs.appendChild(mask);
    ghostLayer.appendChild(defs);

    let snapped = null;
    for (const ghost of ghosts) {
      if (!ghost || typeof ghost !== 'object') continue;
      if (snap !== null && ghost.key === snap) {
        snapped = ghost;
        continue;
      }
      const g = rectOf(ghost);
      ghostLayer.appendChild(svg('rect', {
        x: g.x, y: g.y, width: g.w, height: g.h, rx: RADIUS,
        fill: 'rgba(0, 0, 0, .3)', mask: 'url(#cut)',
      }));
      ghostLayer.appendChild(svg('rect', {
        x: g.x + 0.75, y: g.y + 0.75, width: Math.max(g.w - 1.5, 0), height: Math.max(g.h - 1.5, 0), rx: RADIUS,
        fill: 'none', stroke: 'rgba(255, 255, 255, .35)', 'stroke-width': 1.5, 'stroke-dasharray': '4 3',
      }));
      // The tag sits in the corner the resize is moving, away from the kept one.
      const tag = document.createElement('div');
      tag.className = 'tag';
      fillTag(tag, ghost.label, ghost.hint);
      tagLayer.appendChild(tag);
      const top = bottom ? g.y + 10 : g.y + g.h - 34;
      const left = right ? g.x + 10 : g.x + g.w - 10 - tag.getBoundingClientRect().width;
      place(tag, left, top);
    }

    if (snapped) {
      const g = rectOf(snapped);
      place(snapBox, g.x, g.y);
      snapBox.style.width = g.w + 'px';
      snapBox.style.height = g.h + 'px';
      if (snapped.key !== snapKey) {
        // Hiding and reflowing restarts the entrance animation for the new target.
        snapBox.hidden = true;
        void snapBox.offsetWidth;
        fillTag(snapTag, snapped.label, snapped.hint);
        snapKey = snapped.key;
      }
      snapBox.hidden = false;
    } else {
      hideSnap();
    }

    const sub = Array.isArray(state.sub) ? state.sub : [];
    chipText.textContent = text(state.title);
    chipSub.textContent = text(sub[0]);
    if (text(sub[1]) !== '') {
      const key = document.createElement('kbd');
      key.textContent = text(sub[1]);
      chipSub.appendChild(key);
      chipSub.appendChild(document.createTextNode(text(sub[2])));
    }
    chip.classList.toggle('free', !snapped);
    chip.style.display = 'grid';
    placeChip(overlay, right, bottom);
  }

  // The chip follows the overlay's moving corner and stays 8 points inside the page.
  function placeChip(overlay, right, bottom) {
    const box = chip.getBoundingClientRect();
    const w = box.width;
    const h = box.height;
    const pageWidth = window.innerWidth;
    const pageHeight = window.innerHeight;
    const cx = right ? overlay.x : overlay.x + overlay.w;
    const cy = bottom ? overlay.y : overlay.y + overlay.h;
    let x = right ? cx - w - 20 : cx + 20;
    let y = bottom ? cy - h - 12 : cy - h / 2;
    if (x + w > pageWidth - 8) x = cx - w - 20;
    if (x < 8) x = Math.min(cx + 20, pageWidth - w - 8);
    y = Math.max(8, Math.min(y, pageHeight - h - 8));
    place(chip, x, y);
  }

  function clearGuides() {
    emptyLayers();
    hideSnap();
    chip.style.display = 'none';
  }

  window.renderGuides = renderGuides;
  window.clearGuides = clearGuides;
})();
