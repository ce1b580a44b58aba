import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { burns, callInPage, generatedGCode, startApp } from './helpers.mjs';

// A 20 mm plate with a square hole, outlined, and a filled circle beside it.
const SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">' +
  '<path fill-rule="evenodd" d="M2 2 H22 V22 H2 Z M9 9 H15 V15 H9 Z" stroke="black" stroke-width="0.3"/>' +
  '<circle cx="30" cy="30" r="4"/></svg>';
const KERF = 0.4;
const SLACK = 0.06; // curve flattening (0.05) and the program's rounding

function distanceToSegment(px, py, ax, ay, bx, by) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function squareEdges(x0, y0, x1, y1) {
  const c = [[x0, y0], [x1, y0], [x1, y1], [x0, y1]];
  return c.map((p, i) => [...p, ...c[(i + 1) % 4]]);
}
const EDGES = [...squareEdges(2, 2, 22, 22), ...squareEdges(9, 9, 15, 15)];

// Distance from a point to the nearest drawn edge.
function edgeDistance(x, y) {
  let d = Math.abs(Math.hypot(x - 30, y - 30) - 4);
  for (const e of EDGES) d = Math.min(d, distanceToSegment(x, y, ...e));
  return d;
}
const inFill = (x, y) =>
  (x > 2 && x < 22 && y > 2 && y < 22 && !(x > 9 && x < 15 && y > 9 && y < 15)) || Math.hypot(x - 30, y - 30) < 4;

function rs274Messages(gcode) {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-rs274-'));
  try {
    writeFileSync(join(dir, 'in.ngc'), `${gcode}M2\n`);
    const run = spawnSync('/usr/bin/rs274', ['-g', join(dir, 'in.ngc'), join(dir, 'out.canon')], {
      encoding: 'utf8',
      env: { ...process.env, HOME: dir },
      input: '',
      timeout: 30000,
    });
    // rs274 writes its complaints to either stream.
    return `${run.stdout}\n${run.stderr}`.split('\n').filter((l) => l !== '' && l !== 'executing');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const MODES = {
  'line-stroke': { lineStroke: { kerfWidthMm: KERF } },
  fill: { fill: { fillSpacingMm: 0.5, bidirectional: true } },
  'fill-outline': {
    fillOutline: { fill: { fillSpacingMm: 0.5, bidirectional: true }, outline: { enabled: true, kerfWidthMm: KERF } },
  },
  'preserve-appearance': {
    preserveAppearance: {
      fill: { fillSpacingMm: 0.5, bidirectional: true },
      stroke: { kerfWidthMm: KERF },
      preserveVisualPaint: true,
    },
  },
};

test('one drawing in every vector mode burns only on its edges, offset by the kerf, and inside its fill', async () => {
  const browser = await startApp();
  try {
    const analysed = await callInPage(browser, 'AnalyzeVectorV2Document', SVG);
    assert.ok(analysed.ok, `analysis failed: ${analysed.failure}`);
    for (const [mode, settings] of Object.entries(MODES)) {
      const request = {
        document: analysed.value,
        mode,
        general: { powerPercent: 80, feedRateMmMin: 3000, travelFeedRateMmMin: 9000, passes: 1, previewQuality: 'low' },
        controllerDialect: 'grbl',
        ...settings,
      };
      const r = await callInPage(browser, 'GenerateVectorV2', request);
      assert.ok(r.ok, `${mode}: ${r.failure}`);
      assert.equal(r.value.status, 'generated');
      assert.ok(r.value.operations.length > 0, `${mode}: no operations`);
      assert.ok(r.value.estimate.seconds > 0, `${mode}: no estimate`);
      assert.ok(r.value.preview.svg.includes('<svg'), `${mode}: no preview`);
      const gcode = await generatedGCode(browser);
      assert.equal(gcode, r.value.gcode.combined, `${mode}: the kept program is not the generated one`);
      const moves = burns(gcode);
      assert.ok(moves.length > 0, `${mode}: nothing burns`);
      let onOffsetEdge = 0;
      for (const [x0, y0, x1, y1] of moves) {
        for (const [x, y] of [[x0, y0], [(x0 + x1) / 2, (y0 + y1) / 2], [x1, y1]]) {
          const d = edgeDistance(x, y);
          if (Math.abs(d - KERF / 2) <= SLACK) onOffsetEdge++;
          if (mode === 'line-stroke') {
            assert.ok(Math.abs(d - KERF / 2) <= SLACK, `${mode}: burn at ${x},${y} is ${d} mm from the drawn edge`);
          } else {
            assert.ok(inFill(x, y) || d <= KERF / 2 + SLACK, `${mode}: burn at ${x},${y} lies outside the drawing`);
          }
        }
      }
      if (mode !== 'fill') assert.ok(onOffsetEdge > 20, `${mode}: no outline along the edges (${onOffsetEdge})`);
      if (existsSync('/usr/bin/rs274')) assert.deepEqual(rs274Messages(gcode), [], `${mode}: rs274 complained`);
    }
  } finally {
    await browser.deleteSession();
  }
});
