import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerFileDialog, burns, byTestId, callInPage, dispatch, focusWindow, generatedGCode, importImage, importSvg, near, place, setField, solidPng, startApp, waitForFields, waitForFileText, waitForNotice, xdotool } from './helpers.mjs';

// Generate, and wait for the preview to show.
async function generateAndShow(browser) {
  await (await browser.$('[data-testid="job-generate"]')).click();
  const preview = await browser.$('[data-testid="job-preview-png"], [data-testid="job-preview-svg"]');
  await preview.waitForExist({ timeout: 60000, timeoutMsg: 'no preview appeared' });
  if ((await preview.getTagName()) === 'img') {
    await browser.waitUntil(() => browser.execute((el) => el.complete && el.naturalWidth > 0, preview), {
      timeout: 10000,
      timeoutMsg: 'the preview PNG did not load',
    });
  }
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

    await generateAndShow(browser);

    // Export through the host's save dialog, typing the path into its name field.
    await (await browser.$('[data-testid="job-export-gcode"]')).click();
    const out = join(dir, 'placed.gcode');
    await answerFileDialog('^Export G-code$', out);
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

test('a turned SVG burns in a bitmap mode only inside its own rectangle, not beyond its view box', async () => {
  const browser = await startApp();
  try {
    // Black far beyond the 20 x 10 view box: the canvas shows the rectangle alone.
    await importSvg(browser, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"><rect x="-50" y="-50" width="120" height="110" fill="#000"/></svg>');
    await setField(browser, 'rotation', 30);
    await place(browser, { x: 50, y: 50, w: 40 });
    const f = await waitForFields(browser, (v) => v.rotation === 30 && Math.abs(v.w - 40) < 0.01 && Math.abs(v.x - 50) < 0.01, 'the SVG did not turn and move');
    const mode = await byTestId(browser, 'processing-mode');
    await mode.selectByAttribute('value', 'raster-threshold');
    await browser.waitUntil(async () => (await mode.getValue()) === 'raster-threshold', { timeout: 5000, timeoutMsg: 'the object kept its mode' });
    await generateAndShow(browser);
    const burned = burns(await generatedGCode(browser));
    assert.ok(burned.length > 30, `only ${burned.length} burns`);

    // The turned 40 x 20 mm rectangle about the box's centre, Y up: a clockwise turn on screen.
    const r = (30 * Math.PI) / 180;
    const box = { w: 40 * Math.cos(r) + f.h * Math.sin(r), h: 40 * Math.sin(r) + f.h * Math.cos(r) };
    const cx = f.x + box.w / 2, cy = f.y + box.h / 2;
    // Distance past the rectangle's edges, in its own frame.
    const outside = (x, y) => {
      const u = (x - cx) * Math.cos(r) - (y - cy) * Math.sin(r);
      const v = (x - cx) * Math.sin(r) + (y - cy) * Math.cos(r);
      return Math.max(Math.abs(u) - 20, Math.abs(v) - f.h / 2);
    };
    const tol = 0.3;
    let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
    for (const [x0, y0, x1, y1] of burned) {
      assert.ok(outside(x0, y0) <= tol && outside(x1, y1) <= tol, `a burn from (${x0}, ${y0}) to (${x1}, ${y1}) lies outside the rectangle`);
      minX = Math.min(minX, x0, x1), maxX = Math.max(maxX, x0, x1), minY = Math.min(minY, y0, y1), maxY = Math.max(maxY, y0, y1);
    }
    // ... and burns it to its corners, which touch every side of the box.
    near(minX, f.x, 0.5, 'left');
    near(maxX, f.x + box.w, 0.5, 'right');
    near(minY, f.y, 0.5, 'bottom');
    near(maxY, f.y + box.h, 0.5, 'top');
  } finally {
    await browser.deleteSession();
  }
});

// Whether a window titled `title` is on screen.
function showing(title) {
  try {
    return xdotool('search', '--onlyvisible', '--name', `^${title}$`) !== '';
  } catch {
    return false;
  }
}

// The question the page asks, once it shows.
async function question(browser) {
  let text = '';
  await browser.waitUntil(async () => (text = await browser.getAlertText().catch(() => '')) !== '', {
    timeout: 10000,
    timeoutMsg: 'the export did not ask about the out-of-date G-code',
  });
  return text;
}

test('an out-of-date program is never exported as current: button, menu and shortcut ask first', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-stale-'));
  const browser = await startApp();
  try {
    await importImage(browser, `data:image/png;base64,${solidPng(40, 40).toString('base64')}`);
    await place(browser, { x: 10, y: 10, w: 20 });
    await generateAndShow(browser);
    const first = await generatedGCode(browser);

    // The design changes after the program was made: the program is out of date.
    await (await browser.$('[data-testid="view-canvas"]')).click();
    await place(browser, { x: 80, y: 10, w: 20 });
    const exporters = [
      ['the button', async () => (await browser.$('[data-testid="job-export-gcode"]')).click()],
      ['the File menu', () => dispatch(browser, 'menu:action', { type: 'export.gcode' })],
      ['the shortcut', async () => {
        focusWindow('^Quorvel');
        xdotool('key', 'ctrl+e');
      }],
    ];
    const exportsEnded = async () => Number(await (await byTestId(browser, 'job-panel')).getAttribute('data-gcode-exports'));
    for (const [how, run] of exporters) {
      const ended = await exportsEnded();
      await run();
      assert.match(await question(browser), /Generate again before exporting\?/, how);
      await browser.dismissAlert();
      // Declining ends the export there and then; one that went ahead would wait in its dialog.
      await browser.waitUntil(async () => (await exportsEnded()) > ended, { timeout: 10000 })
        .catch(() => assert.fail(`${how}: the export did not end when the question was declined (its dialog showing: ${showing('Export G-code')})`));
      assert.ok(!showing('Export G-code'), `${how}: the export went ahead without generating again`);
    }
    assert.equal(await generatedGCode(browser), first);

    // Confirming generates the moved design again and exports that.
    await (await browser.$('[data-testid="job-export-gcode"]')).click();
    await question(browser);
    await browser.acceptAlert();
    const out = join(dir, 'moved.gcode');
    await answerFileDialog('^Export G-code$', out);
    const gcode = await waitForFileText(browser, out, 'the G-code was not exported');
    const xs = burns(gcode).flatMap(([x0, , x1]) => [x0, x1]);
    assert.ok(xs.length > 0, 'the export burns nothing');
    near(Math.min(...xs), 80, 0.5, 'left edge of the burns');
  } finally {
    await browser.deleteSession();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('an import while the preview is shown brings the design back, with the import selected', async () => {
  const browser = await startApp();
  try {
    await importImage(browser, `data:image/png;base64,${solidPng(40, 40).toString('base64')}`);
    await generateAndShow(browser);
    assert.equal(await (await browser.$('[data-testid="view-preview"]')).getAttribute('aria-selected'), 'true');

    await importSvg(browser, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>');
    await browser.waitUntil(async () => (await (await browser.$('[data-testid="view-canvas"]')).getAttribute('aria-selected')) === 'true', {
      timeout: 5000,
      timeoutMsg: 'the preview stayed in front of the new import',
    });
    // The object toolbar works on the import at once.
    await place(browser, { x: 30, y: 20, w: 15 });
  } finally {
    await browser.deleteSession();
  }
});

test('a job shows its power range beside the estimate; a Generate refused for mixing a vector mode with a bitmap mode leaves nothing to export', async () => {
  const browser = await startApp();
  try {
    await importImage(browser, `data:image/png;base64,${solidPng(40, 40).toString('base64')}`);
    await place(browser, { x: 10, y: 10, w: 20 });
    await generateAndShow(browser);
    assert.equal((await callInPage(browser, 'GetExportStatus')).value.canExportGCode, true);
    // Beside the estimate: the S range the job burns with, and where it comes from.
    const power = await byTestId(browser, 'job-power-range');
    await power.waitForExist({ timeout: 5000, timeoutMsg: 'the power range is not shown with the job' });
    assert.ok(await power.isDisplayed(), 'the power range is hidden');
    // Read as written: a line cut to the panel's width reads as empty to the driver.
    assert.match(await power.getProperty('textContent'), /^Power: S 0 to \d+ for full power, (the \w+ default|from the machine profile ".+"|as the connected controller reports it)$/);

    // A drawing in Fill beside the bitmap picture: the page refuses to generate the mix.
    await (await browser.$('[data-testid="view-canvas"]')).click();
    await importSvg(browser, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>');
    await place(browser, { x: 40, y: 10, w: 10 });
    const mode = await byTestId(browser, 'processing-mode');
    await mode.selectByAttribute('value', 'vector-fill-true');
    await browser.waitUntil(async () => (await mode.getValue()) === 'vector-fill-true', { timeout: 5000, timeoutMsg: 'the drawing kept its mode' });
    await (await byTestId(browser, 'job-generate')).click();
    await waitForNotice(browser, 'Generation cannot mix vector modes with bitmap processing modes in one run.');
    assert.deepEqual((await callInPage(browser, 'GetExportStatus')).value, {
      canExportGCode: false, canExportPreviewSvg: false, canExportPreviewPng: false, reason: 'No G-code generated yet. Generate G-code first.',
    });
  } finally {
    await browser.deleteSession();
  }
});
