// The import benchmark's runs (see run): each launches the application, hands the page the
// drawing as the import dialog does and times it in the page until the canvas holds it.
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { startApp } from '../../tests/e2e/helpers.mjs';

// Rows of small closed paths of 12 points, as a traced design has; `editor` saves it as a
// drawing editor (Inkscape) does, in a layer with the editor's own view settings and labels.
function manyPathsSvg(paths, editor) {
  const cols = Math.ceil(Math.sqrt(paths));
  const out = [];
  for (let i = 0; i < paths; i++) {
    const cx = (i % cols) * 10 + 5;
    const cy = Math.floor(i / cols) * 10 + 5;
    const d = [];
    for (let k = 0; k < 12; k++) {
      const a = (2 * Math.PI * k) / 12;
      const r = 3 + ((i * 7 + k * 3) % 5) * 0.3;
      d.push(`${k === 0 ? 'M' : 'L'}${(cx + r * Math.cos(a)).toFixed(3)} ${(cy + r * Math.sin(a)).toFixed(3)}`);
    }
    const label = editor ? ` inkscape:label="shape ${i}"` : '';
    out.push(`<path id="p${i}"${label} fill="none" stroke="#000" stroke-width="0.2" d="${d.join(' ')}Z"/>`);
  }
  const w = cols * 10;
  const h = Math.ceil(paths / cols) * 10;
  const size = `width="${w}mm" height="${h}mm" viewBox="0 0 ${w} ${h}"`;
  if (!editor) return `<svg xmlns="http://www.w3.org/2000/svg" ${size}>${out.join('')}</svg>`;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" ` +
    `xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd" ${size} inkscape:version="1.2.2">` +
    `<sodipodi:namedview id="namedview1" pagecolor="#ffffff" inkscape:zoom="0.5" inkscape:document-units="mm"/>` +
    `<g inkscape:groupmode="layer" inkscape:label="Layer 1" id="layer1">${out.join('')}</g></svg>`
  );
}

// In the page: dispatches the import, follows its shown steps each frame, the longest time
// between two frames (the page showed nothing new) and a 10 ms timer's longest gap (the page's
// longest block), until the object count has grown and the canvas has its picture painted.
// Without markup, the same for a zoom in of three steps at the canvas's middle, until the canvas
// has its picture again.
function timeOnCanvas(markup, done) {
  const canvas = document.querySelector('[data-testid="design-canvas"]');
  const before = Number(canvas.getAttribute('data-object-count')) - (markup === null ? 1 : 0);
  const t0 = performance.now();
  const steps = [];
  let last = '';
  let longest = 0;
  let longestFrame = 0;
  let frame = t0;
  let placed;
  let readyAt;
  let tick = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - tick);
    tick = now;
  }, 10);
  const look = () => {
    const at = performance.now();
    longestFrame = Math.max(longestFrame, at - frame);
    frame = at;
    const detail = document.querySelector('[data-testid="working-detail"]')?.textContent ?? '';
    if (detail !== last) {
      last = detail;
      if (detail) steps.push(`${((performance.now() - t0) / 1000).toFixed(2)} ${detail}`);
    }
    const seenPlaced = placed !== undefined;
    if (!seenPlaced && Number(canvas.getAttribute('data-object-count')) > before) placed = (at - t0) / 1000;
    // Drawn once its picture is ready and the frame after has shown it (a build that does not
    // tell about its pictures counts until placed).
    const waiting = canvas.getAttribute('data-pictures-waiting') ?? '0';
    if (placed !== undefined && waiting === '0' && readyAt !== undefined) {
      clearInterval(timer);
      done({ seconds: (at - t0) / 1000, placed, longestMs: Math.round(longest), longestFrameMs: Math.round(longestFrame), steps });
      return;
    }
    if (seenPlaced && waiting === '0') readyAt = at;
    requestAnimationFrame(look);
  };
  if (markup !== null) window.__quorvelDispatch('image-selected', ['data:image/svg+xml;base64,' + btoa(markup), markup, 'svg', null, 'many']);
  else {
    const content = canvas.querySelector('.konvajs-content');
    const box = content.getBoundingClientRect();
    const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, deltaY: -1, bubbles: true, cancelable: true };
    for (let i = 0; i < 3; i++) content.dispatchEvent(new WheelEvent('wheel', at));
  }
  requestAnimationFrame(look);
}

test('SVG import of 15 000 paths', { timeout: 1800000 }, async () => {
  const svg = manyPathsSvg(15000, process.env.IMPORT_BENCH_EDITOR === '1');
  const load = Number(process.env.IMPORT_BENCH_LOAD || 0);
  const loops = Array.from({ length: load }, () => spawn('timeout', ['900', 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
  try {
    if (load) await new Promise((r) => setTimeout(r, 10000)); // let the load average follow
    const painting = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === "1" ? "not composited" : "composited";
    console.log(`drawing ${(svg.length / 1e6).toFixed(2)} MB, load ${load}, window ${painting}`);
    const seconds = [];
    for (let run = 1; run <= Number(process.env.IMPORT_BENCH_RUNS || 3); run++) {
      const browser = await startApp();
      try {
        const r = await browser.executeAsync(timeOnCanvas, svg);
        seconds.push(r.seconds);
        console.log(
          `run ${run}: ${r.seconds.toFixed(2)} s drawn (placed at ${r.placed.toFixed(2)} s), longest block ${r.longestMs} ms, ` +
            `longest without a frame ${r.longestFrameMs} ms; steps at ${r.steps.join(', ')}`,
        );
        const z = await browser.executeAsync(timeOnCanvas, null);
        console.log(
          `  zoom in: ${z.seconds.toFixed(2)} s until drawn, longest block ${z.longestMs} ms, ` +
            `longest without a frame ${z.longestFrameMs} ms`,
        );
      } finally {
        await browser.deleteSession();
      }
    }
    seconds.sort((a, b) => a - b);
    console.log(`median ${seconds[Math.floor(seconds.length / 2)].toFixed(2)} s, max ${seconds[seconds.length - 1].toFixed(2)} s`);
  } finally {
    for (const p of loops) p.kill();
  }
});
