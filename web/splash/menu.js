// The overlay's "More options" menu. The shell calls renderMenu with the state
// the overlay page handed over and hideMenu when it hides the window; choices go
// back to the shell as navigations to /__action/<id>, which it cancels and
// forwards to the overlay page.
(() => {
  'use strict';

  const TEXTS = {
    es: {
      menu: 'Más opciones', translation: 'Traducción', show: 'Mostrar', hide: 'Ocultar',
      none: 'Esta reunión no tiene traducción', shape: 'Forma', tira: 'Tira', ventana: 'Ventana',
      panel: 'Panel', text: 'Texto', size: 'Tamaño del texto', smaller: 'Texto más chico',
      bigger: 'Texto más grande', pause: 'Pausar la captura', resume: 'Seguir la captura',
      micOff: 'Dejar de transcribir mi micrófono', micOn: 'Volver a transcribir mi micrófono',
      freeze: 'Fijar el texto para releer', mark: 'Marcar este momento', recap: '¿Qué me perdí?',
      light: 'Tema claro', pin: 'Siempre encima de otras ventanas', open: 'Abrir Vocalith',
      close: 'Cerrar el overlay', finish: 'Finalizar la reunión',
    },
    en: {
      menu: 'More options', translation: 'Translation', show: 'Show', hide: 'Hide',
      none: 'This meeting has no translation', shape: 'Shape', tira: 'Strip', ventana: 'Window',
      panel: 'Panel', text: 'Text', size: 'Text size', smaller: 'Smaller text',
      bigger: 'Larger text', pause: 'Pause capture', resume: 'Resume capture',
      micOff: 'Stop transcribing my microphone', micOn: 'Transcribe my microphone again',
      freeze: 'Pin the text to reread', mark: 'Bookmark this moment', recap: 'What did I miss?',
      light: 'Light theme', pin: 'Always on top of other windows', open: 'Open Vocalith',
      close: 'Close the overlay', finish: 'End the meeting',
    },
  };

  const STEPS = [85, 100, 115, 130, 150];

  // Line icons on a 24-unit grid, drawn in the current text colour.
  const ICONS = {
    pause: [['rect', { x: 6, y: 5, width: 4, height: 14, rx: 1 }], ['rect', { x: 14, y: 5, width: 4, height: 14, rx: 1 }]],
    play: [['path', { d: 'M7 5v14l11-7z' }]],
    mic: [['rect', { x: 9, y: 3, width: 6, height: 11, rx: 3 }], ['path', { d: 'M5 11a7 7 0 0 0 14 0M12 18v3' }]],
    micOff: [['rect', { x: 9, y: 3, width: 6, height: 11, rx: 3 }], ['path', { d: 'M5 11a7 7 0 0 0 14 0M12 18v3M4 4l16 16' }]],
    pin: [['path', { d: 'M9 3.5h6l-1 6.5 3 3v2H7v-2l3-3zM12 15v5.5' }]],
    bookmark: [['path', { d: 'M7 4h10v16l-5-4-5 4z' }]],
    history: [['path', { d: 'M3.5 12a8.5 8.5 0 1 0 2.6-6.1L3.5 8.5M3.5 3.5v5h5M12 7.5V12l3 2' }]],
    sun: [['circle', { cx: 12, cy: 12, r: 4 }], ['path', { d: 'M12 2.5v2M12 19.5v2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M2.5 12h2M19.5 12h2M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4' }]],
    pip: [['rect', { x: 3, y: 5, width: 18, height: 14, rx: 2 }], ['rect', { x: 12, y: 11.5, width: 6, height: 4.5, rx: 1 }]],
    open: [['path', { d: 'M14 4h6v6M20 4l-8 8M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4' }]],
    cross: [['path', { d: 'M6 6l12 12M18 6L6 18' }]],
    languages: [['path', { d: 'M4 5h8M8 3v2M10.5 5c-1 4-3.5 7-6.5 9M6 9c1.2 2 3 3.8 5 5M13 21l4-10 4 10M14.5 17.5h5' }]],
    eyeOff: [['path', { d: 'M3 3l18 18M10.6 6.1A9.6 9.6 0 0 1 12 6c5 0 9 6 9 6a16 16 0 0 1-2.6 3.2M6.6 6.6C4.3 8.2 3 12 3 12s4 6 9 6a9 9 0 0 0 4.4-1.1M9.9 9.9a3 3 0 0 0 4.2 4.2' }]],
    check: [['path', { d: 'M5 12.5l4.5 4.5L19 7.5' }]],
  };
  const SHAPE_GLYPHS = {
    tira: { x: 1, y: 3.5, width: 12, height: 5 },
    ventana: { x: 1, y: 2, width: 12, height: 8 },
    panel: { x: 3.5, y: 0.5, width: 7, height: 11 },
  };

  const SVG = 'http://www.w3.org/2000/svg';
  const root = document.documentElement;
  const panel = document.getElementById('panel');

  let texts = TEXTS.es;
  let scale = 100;
  // Each focus stop is the list of its members, in order.
  let stops = [];
  let stepper = null;

  function svg(tag, attributes) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
    return node;
  }

  function icon(name, size = 16) {
    const drawing = svg('svg', {
      width: size, height: size, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
      'stroke-width': 1.75, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
    });
    if (name === 'pause') drawing.setAttribute('fill', 'currentColor');
    for (const [tag, attributes] of ICONS[name]) drawing.appendChild(svg(tag, attributes));
    return drawing;
  }

  function shapeGlyph(key) {
    const drawing = svg('svg', { width: 14, height: 12, viewBox: '0 0 14 12', fill: 'none', 'aria-hidden': 'true' });
    drawing.appendChild(svg('rect', { ...SHAPE_GLYPHS[key], rx: 1.5, stroke: 'currentColor', 'stroke-width': 1.4 }));
    return drawing;
  }

  function element(tag, className, content) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function member(node, action, enabled) {
    node.tabIndex = -1;
    node.dataset.action = action;
    if (!enabled) node.setAttribute('aria-disabled', 'true');
    return node;
  }

  const isEnabled = (node) => node.getAttribute('aria-disabled') !== 'true';
  const enabledMembers = (stop) => stop.filter(isEnabled);
  const activeStops = () => stops.filter((stop) => enabledMembers(stop).length > 0);

  function setDisabled(node, disabled) {
    if (disabled) node.setAttribute('aria-disabled', 'true');
    else node.removeAttribute('aria-disabled');
  }

  function labelledRow(label) {
    const row = element('div', 'row');
    row.appendChild(element('span', 'row-label', label));
    return row;
  }

  // A segmented choice: options [action, label, glyph], the one whose key matches checked.
  function segmented(label, options, checked) {
    const row = labelledRow(label);
    const group = element('div', 'seg');
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', label);
    const stop = [];
    for (const [action, text, glyph, key] of options) {
      const option = member(element('div', 'opt'), action, true);
      option.setAttribute('role', 'menuitemradio');
      option.setAttribute('aria-checked', String(key === checked));
      option.appendChild(glyph);
      option.appendChild(element('span', '', text));
      group.appendChild(option);
      stop.push(option);
    }
    row.appendChild(group);
    panel.appendChild(row);
    stops.push(stop);
  }

  function item(action, iconNode, label, { enabled = true, role = 'menuitem', checked, className } = {}) {
    const node = member(element('div', 'item' + (className ? ' ' + className : '')), action, enabled);
    node.setAttribute('role', role);
    if (checked !== undefined) node.setAttribute('aria-checked', String(checked));
    node.appendChild(iconNode);
    node.appendChild(element('span', 'label', label));
    panel.appendChild(node);
    stops.push([node]);
    return node;
  }

  function toggleSwitch(action, iconName, label, on) {
    const node = item(action, icon(iconName), label, { role: 'menuitemcheckbox', checked: on });
    node.appendChild(element('span', 'switch'));
  }

  const separator = () => panel.appendChild(element('div', 'sep'));

  function buildTranslation(reading) {
    if (reading === 'off') {
      const row = labelledRow(texts.translation);
      row.setAttribute('aria-disabled', 'true');
      row.appendChild(element('span', 'row-note', texts.none));
      panel.appendChild(row);
      return;
    }
    segmented(texts.translation, [
      ['read-both', texts.show, icon('languages', 14), 'both'],
      ['read-source', texts.hide, icon('eyeOff', 14), 'source'],
    ], reading);
  }

  function buildStepper() {
    const row = labelledRow(texts.text);
    const group = element('div', 'stepper');
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', texts.size);
    const minus = member(element('div', 'step minus', 'A'), 'text-smaller', true);
    minus.setAttribute('role', 'menuitem');
    minus.setAttribute('aria-label', texts.smaller);
    const value = element('span', 'pct');
    value.setAttribute('aria-live', 'polite');
    const plus = member(element('div', 'step plus', 'A'), 'text-bigger', true);
    plus.setAttribute('role', 'menuitem');
    plus.setAttribute('aria-label', texts.bigger);
    group.append(minus, value, plus);
    row.appendChild(group);
    panel.appendChild(row);
    stops.push([minus, plus]);
    stepper = { minus, value, plus };
  }

  function updateStepper() {
    if (!stepper) return;
    const { minus, value, plus } = stepper;
    value.textContent = scale + '%';
    setDisabled(minus, scale <= STEPS[0]);
    setDisabled(plus, scale >= STEPS[STEPS.length - 1]);
    const focused = document.activeElement;
    if (focused === minus && !isEnabled(minus)) plus.focus();
    else if (focused === plus && !isEnabled(plus)) minus.focus();
  }

  function focusInStop(stop) {
    const enabled = enabledMembers(stop);
    const target = enabled.find((node) => node.getAttribute('aria-checked') === 'true') || enabled[0];
    if (target) target.focus();
  }

  function restartEntrance() {
    panel.style.animation = 'none';
    void panel.offsetWidth;
    panel.style.animation = '';
  }

  function renderMenu(state) {
    state = state && typeof state === 'object' ? state : {};
    const english = state.lang === 'en';
    texts = english ? TEXTS.en : TEXTS.es;
    stops = [];
    stepper = null;
    scale = typeof state.scale === 'number' && Number.isFinite(state.scale) ? state.scale : 100;
    root.lang = english ? 'en' : 'es';
    root.dataset.theme = state.theme === 'light' ? 'light' : 'dark';
    root.classList.toggle('kbd', state.keyboard === true);
    panel.replaceChildren();
    panel.hidden = false;
    panel.setAttribute('aria-label', texts.menu);

    buildTranslation(state.reading);
    segmented(texts.shape, ['tira', 'ventana', 'panel'].map((key) => ['shape-' + key, texts[key], shapeGlyph(key), key]), state.shape);
    buildStepper();
    separator();
    if (state.paused === true) item('pause', icon('play'), texts.resume, { enabled: state.canPause === true });
    else item('pause', icon('pause'), texts.pause, { enabled: state.canPause === true });
    if (state.micOn === true) item('mic', icon('mic'), texts.micOff, { enabled: state.micAvailable === true });
    else item('mic', icon('micOff'), texts.micOn, { enabled: state.micAvailable === true });
    const frozen = state.frozen === true;
    const freeze = item('freeze', icon('pin'), texts.freeze, { role: 'menuitemcheckbox', checked: frozen, className: frozen ? 'is-checked' : '' });
    if (frozen) {
      const mark = icon('check', 14);
      mark.classList.add('check');
      freeze.appendChild(mark);
    }
    item('mark', icon('bookmark'), texts.mark, { enabled: state.canMark === true });
    item('recap', icon('history'), texts.recap, { enabled: state.canRecap === true });
    separator();
    toggleSwitch('theme', 'sun', texts.light, state.light === true);
    if (state.canPin === true) toggleSwitch('pin', 'pip', texts.pin, state.pinned === true);
    separator();
    item('open-app', icon('open'), texts.open);
    item('close', icon('cross'), texts.close);
    separator();
    item('finish', element('span', 'square'), texts.finish, { className: 'stop' });

    updateStepper();
    panel.classList.toggle('up', state.anchor === 'bottom');
    restartEntrance();

    const first = activeStops()[0];
    if (first) focusInStop(first);
    else panel.focus();
  }

  function hideMenu() {
    panel.hidden = true;
  }

  function send(action) {
    window.location.href = '/__action/' + encodeURIComponent(action);
  }

  function activate(node) {
    if (!node || !isEnabled(node)) return;
    const action = node.dataset.action;
    if (action === 'text-bigger') {
      scale = STEPS.find((step) => step > scale) ?? scale;
      updateStepper();
    } else if (action === 'text-smaller') {
      scale = [...STEPS].reverse().find((step) => step < scale) ?? scale;
      updateStepper();
    } else if (action === 'theme' || action === 'pin') {
      const on = node.getAttribute('aria-checked') !== 'true';
      node.setAttribute('aria-checked', String(on));
      if (action === 'theme') root.dataset.theme = on ? 'light' : 'dark';
    }
    send(action);
  }

  const memberOf = (target) => (target && target.closest ? target.closest('[data-action]') : null);
  const stopOf = (node) => stops.find((stop) => stop.includes(node)) || null;

  function moveBetweenStops(step) {
    const active = activeStops();
    if (active.length === 0) return;
    const at = active.indexOf(stopOf(document.activeElement));
    let next;
    if (at < 0) next = step > 0 ? 0 : active.length - 1;
    else next = (at + step + active.length) % active.length;
    focusInStop(active[next]);
  }

  function moveWithinStop(step) {
    const stop = stopOf(document.activeElement);
    if (!stop) return;
    const enabled = enabledMembers(stop);
    const at = enabled.indexOf(document.activeElement);
    if (at < 0 || enabled.length === 0) return;
    enabled[(at + step + enabled.length) % enabled.length].focus();
  }

  document.addEventListener('keydown', (event) => {
    root.classList.add('kbd');
    switch (event.key) {
      case 'ArrowDown': moveBetweenStops(1); break;
      case 'ArrowUp': moveBetweenStops(-1); break;
      case 'Home': { const a = activeStops(); if (a.length) focusInStop(a[0]); break; }
      case 'End': { const a = activeStops(); if (a.length) focusInStop(a[a.length - 1]); break; }
      case 'ArrowLeft': moveWithinStop(-1); break;
      case 'ArrowRight': moveWithinStop(1); break;
      case 'Enter':
      case ' ':
        if (!event.repeat) activate(memberOf(document.activeElement));
        break;
      case 'Escape':
      case 'Tab':
        send('__close');
        break;
      default:
        return;
    }
    event.preventDefault();
  });

  document.addEventListener('pointerdown', (event) => {
    if (!panel.contains(event.target)) {
      event.preventDefault();
      send('__close');
      return;
    }
    root.classList.remove('kbd');
  });

  panel.addEventListener('click', (event) => activate(memberOf(event.target)));

  panel.addEventListener('pointerover', (event) => {
    const node = memberOf(event.target);
    if (node && node.classList.contains('item') && isEnabled(node)) node.focus();
  });
  panel.addEventListener('pointerout', (event) => {
    const node = memberOf(event.target);
    if (!node || !node.classList.contains('item') || node !== document.activeElement) return;
    // Moving within the item (onto its icon or label) is not leaving it.
    if (event.relatedTarget && node.contains(event.relatedTarget)) return;
    panel.focus();
  });

  window.renderMenu = renderMenu;
  window.hideMenu = hideMenu;
})();
