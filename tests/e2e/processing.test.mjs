// Processing groups and SVG sub-layers in the real application: what the panels set is what
// the generated program burns.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { burns, byTestId, dispatch, generatedGCode, importSvg, near, objectCount, place, setNumberField, startApp, waitForNotice } from './helpers.mjs';

const BAR = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#000"/></svg>';

// Boxes in mm, Y up from the bottom edge of the work area.
const inside = ([x0, y0, x1, y1], b, tol = 0.5) =>
  [x0, x1].every((x) => x >= b.minX - tol && x <= b.maxX + tol) && [y0, y1].every((y) => y >= b.minY - tol && y <= b.maxY + tol);

// Generates and waits for the program; a warning or error notice instead fails with its text.
async function generateAndWait(browser) {
  await (await byTestId(browser, 'job-generate')).click();
  let stop = '';
  await browser.waitUntil(async () => {
    if (await (await byTestId(browser, 'job-generated')).isExisting()) return true;
    const shown = await browser.$$('[data-testid="notice"][data-kind="error"], [data-testid="notice"][data-kind="warning"]').map((n) => n.getText());
    stop = shown.find((t) => t !== '') ?? '';
    return stop !== '';
  }, { timeout: 60000, timeoutMsg: 'no program was made' });
  assert.equal(stop, '', 'the generation stopped');
}

// Clears the selection with the canvas's Escape key (which a focused field would keep).
async function clearSelection(browser) {
  await browser.execute(() => document.activeElement?.blur());
  await browser.keys('Escape');
}

test("objects of a processing group burn with the group's mode and power; a deleted group stops the job", async () => {
  const browser = await startApp();
  try {
    const boxes = [
      { minX: 10, minY: 10, maxX: 20, maxY: 20 },
      { minX: 35, minY: 10, maxX: 45, maxY: 20 },
    ];
    for (const b of boxes) {
      await importSvg(browser, BAR);
      await place(browser, { x: b.minX, y: b.minY, w: 10 });
    }

    // A group made from the panel, both objects put in it (Select All goes to a focused field).
    await browser.execute(() => document.activeElement?.blur());
    await dispatch(browser, 'menu:action', { type: 'edit.selectAll' });
    const target = await byTestId(browser, 'processing-target');
    await browser.waitUntil(async () => (await target.getText()) === '2 selected objects', { timeout: 5000, timeoutMsg: 'both objects were not selected' });
    await (await byTestId(browser, 'processing-group-add')).click();
    const assign = await byTestId(browser, 'processing-assign');
    const groupId = await browser.waitUntil(async () => {
      const values = await browser.$$('[data-testid="processing-assign"] option').map((o) => o.getAttribute('value'));
      return values.find((v) => v !== '');
    }, { timeout: 5000, timeoutMsg: 'the group was not added' });
    await assign.selectByAttribute('value', groupId);
    await browser.waitUntil(async () => (await assign.getValue()) === groupId, { timeout: 5000, timeoutMsg: 'the objects did not join the group' });

    // With nothing selected the panel edits the chosen group: threshold raster at 37 %.
    await clearSelection(browser);
    await browser.waitUntil(async () => (await target.getText()).startsWith('Group: '), { timeout: 5000, timeoutMsg: 'the panel does not edit the group' });
    const mode = await byTestId(browser, 'processing-mode');
    await mode.selectByAttribute('value', 'raster-threshold');
    await browser.waitUntil(async () => (await mode.getValue()) === 'raster-threshold', { timeout: 5000, timeoutMsg: 'the group kept its mode' });
    await setNumberField(browser, 'processing-power', 37);

    await generateAndWait(browser);
    const burned = burns(await generatedGCode(browser));
    assert.ok(burned.length > 0, 'nothing burns');
    for (const seg of burned) assert.ok(boxes.some((b) => inside(seg, b)), `a burn ${seg.join(' ')} lies outside both objects`);
    for (const [i, b] of boxes.entries()) {
      const own = burned.filter((seg) => inside(seg, b));
      // Scanned, not traced as the default mode would: rows cross the square's inside.
      const rows = own.filter(([x0, y0, x1, y1]) => Math.abs(y1 - y0) < 1e-6 && Math.abs(x1 - x0) > 5 && y0 > b.minY + 1 && y0 < b.maxY - 1);
      assert.ok(rows.length >= 10, `object ${i + 1} has ${rows.length} rows across its inside`);
    }
    // Every burn of both objects at one power; the group at 100 % burns them at 100/37 of it.
    const powers = [...new Set(burned.map((seg) => seg[4]))];
    assert.equal(powers.length, 1, `burns at several powers: ${powers.join(', ')}`);
    await setNumberField(browser, 'processing-power', 100);
    await generateAndWait(browser);
    const full = [...new Set(burns(await generatedGCode(browser)).map((seg) => seg[4]))];
    assert.equal(full.length, 1, `burns at several powers: ${full.join(', ')}`);
    near(powers[0], 0.37 * full[0], 1, 'the power of a 37 % group');

    // Deleting the group leaves its members naming it: the job stops instead of burning them otherwise.
    await (await browser.$('[data-testid="processing-groups"] button[title="Delete group"]')).click();
    await browser.waitUntil(async () => (await browser.$$('[data-testid="processing-groups"] li').length) === 0, { timeout: 5000, timeoutMsg: 'the group stayed' });
    await (await byTestId(browser, 'job-generate')).click();
    await waitForNotice(browser, 'Resolve processing compatibility issues before generating.');
  } finally {
    await browser.deleteSession();
  }
});

test('a hidden sub-layer of an SVG burns nowhere; the rest burns where it lies', async () => {
  const browser = await startApp();
  try {
    // Two squares 20 units apart, drawn 1 mm per unit: the left one at 10..20 mm, the right one at 40..50 mm.
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 10">' +
      '<rect id="left" width="10" height="10" fill="#000"/><rect id="right" x="30" width="10" height="10" fill="#000"/></svg>';
    await importSvg(browser, svg);
    await place(browser, { x: 10, y: 10, w: 40 });
    const left = { minX: 10, minY: 10, maxX: 20, maxY: 20 };

    await (await byTestId(browser, 'canvas-layers')).click();
    await browser.waitUntil(async () => (await browser.$$('[data-testid="sublayer-list"] li').length) === 2, { timeout: 5000, timeoutMsg: 'the sub-layers are not listed' });
    const rowId = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid="sublayer-list"] li')].find((li) => li.textContent.includes('right'))?.dataset.testid);
    assert.ok(rowId, 'no sub-layer named "right"');
    const toggle = await byTestId(browser, rowId.replace('sublayer-', 'sublayer-toggle-'));
    await toggle.click();
    await browser.waitUntil(async () => (await toggle.getAttribute('title')) === 'Show', { timeout: 5000, timeoutMsg: 'the sub-layer did not hide' });

    await generateAndWait(browser);
    const burned = burns(await generatedGCode(browser));
    assert.ok(burned.some((seg) => inside(seg, left)), 'the shown square does not burn');
    for (const seg of burned) assert.ok(inside(seg, left), `a burn ${seg.join(' ')} lies outside the shown square`);
  } finally {
    await browser.deleteSession();
  }
});

test('the first generation keeps the channels of a mixed SVG on it, without an undo step', async () => {
  const browser = await startApp();
  try {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"><rect width="10" height="10" fill="#000"/>' +
      '<text x="11" y="9" font-size="9" fill="#000">A</text></svg>';
    // Placed as imported: the import is the design's one undo step.
    await importSvg(browser, svg);
    const reset = await browser.$('[data-testid="channel-fields"] button[title="Back to the object\'s mode and settings"]');
    await reset.waitForExist({ timeout: 5000, timeoutMsg: 'no channel fields for the mixed SVG' });
    assert.equal(await reset.isEnabled(), false, 'the object stores channels before any generation');

    await generateAndWait(browser);
    await waitForNotice(browser, '1 mixed SVG image processed as Path/Text/Embedded Image channels (1 text channel run).');
    await browser.waitUntil(() => reset.isEnabled(), { timeout: 5000, timeoutMsg: 'the channels were not stored' });
    // Storing changed nothing the program was made from.
    assert.ok(await (await byTestId(browser, 'job-generated')).isExisting(), 'the program went stale');

    // The first undo still takes the import back.
    await browser.execute(() => document.activeElement?.blur());
    await dispatch(browser, 'menu:action', { type: 'edit.undo' });
    await browser.waitUntil(async () => (await objectCount(browser)) === 0, { timeout: 5000, timeoutMsg: 'the undo did not remove the import' });
  } finally {
    await browser.deleteSession();
  }
});
