// The vector road in the real application: an SVG with a hole set to the road's fill mode is
// generated with a preview and an estimate, and the exported program burns the shape, not the hole.
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerFileDialog, burns, byTestId, importSvg, place, startApp, waitForFileText } from './helpers.mjs';


// A 40 mm square with a 20 mm square hole in its middle.
const RING =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><path fill-rule="evenodd" fill="#000" d="M0 0H40V40H0Z M10 10H30V30H10Z"/></svg>';

// Run folders of the job road (the vector road writes none).
const runsDir = join(process.env.HOME ?? '', 'Documents', 'VezidUvurodo', 'output');
const runFolders = () => (existsSync(runsDir) ? readdirSync(runsDir).length : 0);

test('a square with a hole in the vector fill mode burns the square and spares the hole', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-vector-'));
  const browser = await startApp();
  try {
    await importSvg(browser, RING);
    await place(browser, { x: 20, y: 30, w: 40 });
    const mode = await byTestId(browser, 'processing-mode');
    await mode.selectByAttribute('value', 'vector-fill-true');
    await browser.waitUntil(async () => (await mode.getValue()) === 'vector-fill-true', { timeout: 5000, timeoutMsg: 'the object kept its mode' });

    const runsBefore = runFolders();
    await (await byTestId(browser, 'job-generate')).click();
    let stop = '';
    await browser.waitUntil(async () => {
      if (await (await byTestId(browser, 'job-generated')).isExisting()) return true;
      const shown = await browser.$$('[data-testid="notice"][data-kind="error"]').map((n) => n.getText());
      stop = shown.find((t) => t !== '') ?? '';
      return stop !== '';
    }, { timeout: 60000, timeoutMsg: 'no program was made' });
    assert.equal(stop, '', 'the generation failed');
    const preview = await browser.$('[data-testid="job-preview-png"], [data-testid="job-preview-svg"]');
    await preview.waitForExist({ timeout: 30000, timeoutMsg: 'no preview appeared' });
    const estimate = await (await byTestId(browser, 'job-estimate')).getText();
    assert.match(estimate, /\d/, `no estimate shown: "${estimate}"`);
    // Only fill modes went in, so the page took the vector road, which writes no run folder.
    assert.equal(runFolders(), runsBefore, 'the job road made this program');

    await (await byTestId(browser, 'job-export-gcode')).click();
    const out = join(dir, 'ring.gcode');
    await answerFileDialog('^Export G-code$', out);
    const gcode = await waitForFileText(browser, out, 'the G-code was not exported');

    // Machine millimetres, Y up: the square spans x 20..60, y 30..70; the hole x 30..50, y 40..60.
    const burned = burns(gcode);
    assert.ok(burned.length > 30, `only ${burned.length} burns`);
    const tol = 0.3;
    for (const [x0, y0, x1, y1] of burned) {
      assert.ok([x0, x1].every((x) => x >= 20 - tol && x <= 60 + tol) && [y0, y1].every((y) => y >= 30 - tol && y <= 70 + tol),
        `a burn from (${x0}, ${y0}) to (${x1}, ${y1}) leaves the square`);
      const inHoleRows = y0 > 40 + tol && y0 < 60 - tol && Math.abs(y1 - y0) < 1e-6;
      if (inHoleRows) {
        assert.ok(Math.max(x0, x1) <= 30 + tol || Math.min(x0, x1) >= 50 - tol, `a burn from (${x0}, ${y0}) to (${x1}, ${y1}) crosses the hole`);
      }
    }
  } finally {
    await browser.deleteSession();
    rmSync(dir, { recursive: true, force: true });
  }
});
