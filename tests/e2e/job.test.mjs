import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { burns, dispatch, importImage, importSvg, near, place, solidPng, startApp, waitForFileText } from './helpers.mjs';

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10000 }).trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));


// Focuses the window titled `title` once it shows (there is no window manager under Xvfb).
async function focus(title) {
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
  xdotool('windowfocus', '--sync', id);
  await sleep(300);
}

test('a PNG and a rotated SVG are generated, previewed and exported where they lie', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-job-'));
  const browser = await startApp();
  try {
    // The page's import path: the backend's "image-selected" event. Each import is selected.
    await importImage(browser, `data:image/png;base64,${solidPng(80, 40).toString('base64')}`);
    await place(browser, { x: 20, y: 30, w: 60 });

    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 40"><rect width="10" height="40" fill="#000"/></svg>';
    await importSvg(browser, svg);
    // A quarter turn clockwise through the menu's action lays the 10 x 40 bar down: 40 x 10.
    await dispatch(browser, 'menu:action', { type: 'edit.rotateCW' });
    await browser.waitUntil(async () => Number(await (await browser.$('[data-testid="field-rotation"]')).getValue()) === 90, {
      timeout: 5000,
      timeoutMsg: 'the SVG did not turn',
    });
    await place(browser, { x: 120, y: 40, w: 10 });
    // Boxes on the work area in mm, Y up from the bottom edge.
    const want = [
      { name: 'PNG', minX: 20, minY: 30, maxX: 80, maxY: 60 },
      { name: 'SVG', minX: 120, minY: 40, maxX: 160, maxY: 50 },
    ];

    const generate = await browser.$('[data-testid="job-generate"]');
    await generate.click();
    const preview = await browser.$('[data-testid="job-preview-png"], [data-testid="job-preview-svg"]');
    await preview.waitForExist({ timeout: 60000, timeoutMsg: 'no preview appeared' });
    if ((await preview.getTagName()) === 'img') {
      await browser.waitUntil(() => browser.execute((el) => el.complete && el.naturalWidth > 0, preview), {
        timeout: 10000,
        timeoutMsg: 'the preview PNG did not load',
      });
    }

    // Export through the host's save dialog, typing the path into its name field.
    await (await browser.$('[data-testid="job-export-gcode"]')).click();
    await focus('Export G-code');
    const out = join(dir, 'placed.gcode');
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '10', out);
    xdotool('key', 'Return');
    const gcode = await waitForFileText(browser, out, 'the G-code was not exported');

    // Every burn lies in one of the boxes, and each box is burned edge to edge.
    const tol = 0.5;
    const got = want.map(() => ({ minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity }));
    for (const [x0, y0, x1, y1] of burns(gcode)) {
      const i = want.findIndex((b) => [x0, x1].every((x) => x >= b.minX - tol && x <= b.maxX + tol) && [y0, y1].every((y) => y >= b.minY - tol && y <= b.maxY + tol));
      assert.ok(i >= 0, `a burn from (${x0}, ${y0}) to (${x1}, ${y1}) lies outside both objects`);
      const g = got[i];
      g.minX = Math.min(g.minX, x0, x1);
      g.maxX = Math.max(g.maxX, x0, x1);
      g.minY = Math.min(g.minY, y0, y1);
      g.maxY = Math.max(g.maxY, y0, y1);
    }
    want.forEach((b, i) => {
      for (const k of ['minX', 'minY', 'maxX', 'maxY']) near(got[i][k], b[k], tol, `${b.name} burned ${k}`);
    });
  } finally {
    await browser.deleteSession();
    rmSync(dir, { recursive: true, force: true });
  }
});
