// The splash wave: while the page is visible and motion is welcome, the still
// ribbon is redrawn on a canvas as vertical slices that ripple up and down.
(() => {
  'use strict';

  const wave = document.querySelector('.wave');
  const image = wave && wave.querySelector('img');
  const canvas = wave && wave.querySelector('canvas');
  const context = canvas ? canvas.getContext('2d', { alpha: true }) : null;
  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

  let frame = null;
  let lastDraw = 0;
  let startTime = 0;

  function start() {
    if (frame !== null || document.hidden || reducedMotion.matches) return;
    if (!image || !image.complete || !image.naturalWidth || !context) return;
    const scale = Math.min(window.devicePixelRatio || 1, 2);
    const box = wave.getBoundingClientRect();
    canvas.width = Math.max(1, Math.round(box.width * scale));
    canvas.height = Math.max(1, Math.round(box.height * scale));
    startTime = performance.now();
    lastDraw = 0;
    frame = window.requestAnimationFrame(draw);
  }

  function draw(now) {
    // This request has been answered; a start must be able to ask again.
    frame = null;
    if (document.hidden || reducedMotion.matches) return;
    if (now - lastDraw >= 33) {
      lastDraw = now;
      const phase = (now - startTime) / 1000;
      const width = canvas.width;
      const height = canvas.height;
      const naturalWidth = image.naturalWidth;
      const naturalHeight = image.naturalHeight;
      const slice = Math.max(3, Math.round(width / 220));
      context.clearRect(0, 0, width, height);
      for (let x = 0; x < width; x += slice) {
        // One pixel of overlap keeps seams from showing between slices.
        const portion = Math.min(slice + 1, width - x);
        const position = x / width;
        const shift = Math.sin(position * 8 - phase * 1.5) * 8 + Math.sin(position * 17 + phase * 1.1) * 4;
        context.drawImage(
          image,
          (x / width) * naturalWidth, 0, (portion / width) * naturalWidth, naturalHeight,
          x, (shift * width) / 620, portion, height);
      }
      wave.classList.add('is-animated');
    }
    frame = window.requestAnimationFrame(draw);
  }

  function stop() {
    if (frame !== null) window.cancelAnimationFrame(frame);
    frame = null;
    if (wave) wave.classList.remove('is-animated');
  }

  function onReducedMotionChange() {
    if (reducedMotion.matches) stop();
    else start();
  }

  if (image) image.addEventListener('load', start);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) stop();
    else start();
  });
  if (reducedMotion.addEventListener) reducedMotion.addEventListener('change', onReducedMotionChange);
  else reducedMotion.addListener(onReducedMotionChange);
  window.addEventListener('resize', () => {
    stop();
    start();
  });

  start();
})();
