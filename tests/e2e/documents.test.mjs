// Materials, templates and the material test grid in the running application: a material
// applied to the laser settings, a template saved with its note, guide and material and loaded
// again as placeholders, one of its two slots filled through the multi-image picker, and a test
// grid laid out, a cell applied, generated and saved.
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerFileDialog, byTestId, clickAt, dispatch, fillText, importImage, objectCount, place, screenAt, setNumberField, startApp, typeOver, waitForNotice } from './helpers.mjs';

const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" viewBox="0 0 40 20"><rect width="40" height="20"/></svg>';
const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

const click = async (browser, id) => (await byTestId(browser, id)).click();
const choose = async (browser, id, value) => {
  const el = await byTestId(browser, id);
  await browser.waitUntil(async () => (await el.$(`option[value="${value}"]`).isExisting()), { timeout: 5000, timeoutMsg: `${id} never offered ${value}` });
  await el.selectByAttribute('value', value);
};
// Clears the selection with the canvas's Escape key (which a focused field would keep).
async function clearSelection(browser) {
  await browser.execute(() => document.activeElement?.blur());
  await browser.keys('Escape');
}
const globalPower = async (browser) => Number(await (await byTestId(browser, 'processing-power')).getValue());

// Opens the materials and applies 3 mm birch plywood, engrave (power 40 %).
async function chooseBirch(browser) {
  await click(browser, 'open-materials');
  await (await browser.$('[data-material-id="birch_plywood"]')).click();
  await choose(browser, 'material-thickness', '3mm');
  await choose(browser, 'material-operation', 'engrave');
  await browser.waitUntil(async () => (await byTestId(browser, 'material-apply')).isEnabled(), { timeout: 5000 });
  await click(browser, 'material-apply');
}

async function applyBirch(browser) {
  await chooseBirch(browser);
  // Notices lie under the open dialog: its own message line says the same.
  await browser.waitUntil(async () => (await (await byTestId(browser, 'material-message')).getText()).startsWith('Applied settings for Birch Plywood (3mm) - Engrave'), { timeout: 5000 });
  await (await browser.$('[data-testid="material-dialog"] .modal-action .btn')).click();
}

test('a material, then a template with note, guide and material, saved and loaded again', async () => {
  const project = join(mkdtempSync(join(tmpdir(), 'quorvel-template-')), 'Filled.lproj');
  const browser = await startApp();
  try {
    await applyBirch(browser);
    await browser.waitUntil(async () => (await globalPower(browser)) === 40, { timeout: 5000, timeoutMsg: 'the material power did not reach the laser settings' });

    await importImage(browser, PNG);
    await importImage(browser, PNG);
    await click(browser, 'template-editor-toggle');
    await click(browser, 'guide-add-rect');
    await dispatch(browser, 'menu:action', { type: 'file.saveTemplate' });
    await (await byTestId(browser, 'template-name')).waitForDisplayed({ timeout: 5000 });
    await fillText(browser, 'template-name', 'Coaster');
    await fillText(browser, 'template-description', 'd'.repeat(150));
    await fillText(browser, 'template-note', 'Use 3 mm birch');
    await click(browser, 'template-save');
    await waitForNotice(browser, 'Template saved: Coaster');

    const folder = join(homedir(), '.vezid-uvurodo', 'templates');
    const files = readdirSync(folder).filter((f) => f.endsWith('.json'));
    assert.equal(files.length, 1);
    const stored = JSON.parse(readFileSync(join(folder, files[0]), 'utf8'));
    assert.equal(stored.description, 'd'.repeat(140));
    assert.equal(stored.images.length, 2);
    assert.equal(stored.images[0].imageBase64, undefined, 'a template keeps no picture');
    assert.equal(stored.overlays.length, 1);
    assert.deepEqual(stored.material, { materialId: 'birch_plywood', materialName: 'Birch Plywood', thickness: '3mm', operation: 'engrave', autoApply: true });
    assert.equal(stored.settings.laserPower, 40);

    // A new project forgets design, guides and settings; the template brings them back.
    await dispatch(browser, 'menu:action', { type: 'file.newProject' });
    await browser.waitUntil(async () => (await browser.getAlertText().catch(() => '')) !== '', { timeout: 5000 });
    await browser.acceptAlert();
    await browser.waitUntil(async () => (await objectCount(browser)) === 0, { timeout: 5000 });

    await dispatch(browser, 'menu:action', { type: 'file.templateManager' });
    await browser.waitUntil(async () => (await browser.$$('[data-testid="template-load"]').length) === 1, { timeout: 5000, timeoutMsg: 'the template is not listed' });
    await click(browser, 'template-load');
    const note = await byTestId(browser, 'template-note-text');
    await note.waitForDisplayed({ timeout: 5000 });
    assert.equal(await note.getText(), 'Use 3 mm birch');
    assert.equal(await objectCount(browser), 0, 'the note comes before the design changes');
    await click(browser, 'template-note-continue');
    await waitForNotice(browser, 'Template loaded: Coaster');
    await waitForNotice(browser, 'Applied settings for Birch Plywood (3mm) - Engrave');
    assert.equal(await objectCount(browser), 2);
    assert.equal(await globalPower(browser), 40);

    // Two slots: the picker is offered; the first slot takes an SVG, the second is skipped.
    await (await byTestId(browser, 'multi-image-picker')).waitForDisplayed({ timeout: 5000 });
    await dispatch(browser, 'image-selected', `data:image/svg+xml;base64,${Buffer.from(SVG).toString('base64')}`, SVG, 'svg');
    await browser.waitUntil(async () => (await (await byTestId(browser, 'picker-slot-0')).getAttribute('data-filled')) === 'true', { timeout: 5000, timeoutMsg: 'the picture did not reach its slot' });
    await click(browser, 'picker-done');
    await waitForNotice(browser, 'Pictures placed: 1 of 2 (one placeholder stays)');
    assert.equal(await objectCount(browser), 2, 'the picture took the place of its placeholder');

    await dispatch(browser, 'menu:action', { type: 'file.saveProjectAs' });
    await answerFileDialog('^Save Laser Project$', project);
    await waitForNotice(browser, 'Project saved: Filled');
    const [filled, kept] = JSON.parse(readFileSync(project, 'utf8')).images;
    const slot = stored.images[0];
    assert.match(filled.svgMarkup ?? '', /<rect/);
    assert.ok(!kept.svgMarkup, 'the skipped slot keeps its placeholder');
    // Fitted into the slot's box without stretching, centred on it.
    assert.ok(Math.abs(filled.width / filled.height - 2) < 0.01, `kept its proportions: ${filled.width} x ${filled.height}`);
    assert.ok(Math.abs(filled.width - Math.min(slot.width, 2 * slot.height)) < 0.5, 'as large as the slot allows');
    assert.ok(Math.abs(filled.x + filled.width / 2 - (slot.x + slot.width / 2)) < 0.5 && Math.abs(filled.y + filled.height / 2 - (slot.y + slot.height / 2)) < 0.5, 'centred on its slot');
  } finally {
    await browser.deleteSession();
  }
});

test('a test grid is laid out, a cell applied, and the grid generated and saved', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-grid-'));
  const path = join(dir, 'grid.gcode');
  const browser = await startApp();
  try {
    await dispatch(browser, 'menu:action', { type: 'tools.materialTestGrid' });
    await browser.waitUntil(async () => (await browser.$$('[data-testid="testgrid-cell"]').length) === 25, { timeout: 10000, timeoutMsg: 'the default grid was not drawn' });

    // The top-right cell: fastest speed, strongest power.
    await (await browser.$('[data-testid="testgrid-cell"][data-row="0"][data-col="4"] rect')).click();
    await browser.waitUntil(async () => (await (await byTestId(browser, 'testgrid-message')).getText()) === 'Applied settings: Power 80%, Speed 3000 mm/min', { timeout: 5000 });

    const columns = await byTestId(browser, 'testgrid-columns');
    await typeOver(browser, columns, 3);
    await browser.waitUntil(async () => (await browser.$$('[data-testid="testgrid-cell"]').length) === 15, { timeout: 5000, timeoutMsg: 'the grid did not follow the edit' });

    await click(browser, 'testgrid-send');
    // No controller is connected (a port may be chosen): nothing is sent.
    await browser.waitUntil(async () => /^(No serial port selected|Not connected to serial port)/.test(await (await byTestId(browser, 'testgrid-message')).getText()), { timeout: 5000 });

    await click(browser, 'testgrid-generate');
    await browser.waitUntil(async () => (await (await byTestId(browser, 'testgrid-message')).getText()).startsWith('G-code generated successfully'), { timeout: 10000 });
    await click(browser, 'testgrid-save');
    await answerFileDialog('^Save Material Test Grid G-code$', path);
    await browser.waitUntil(async () => (await (await byTestId(browser, 'testgrid-message')).getText()).startsWith('Test grid saved to'), { timeout: 10000 });
  } finally {
    await browser.deleteSession();
  }
  assert.ok(existsSync(path));
  const gcode = readFileSync(path, 'utf8');
  assert.match(gcode, /^; Material Test Grid/);
  assert.match(gcode, /; Grid: 3 columns x 5 rows/);
  assert.equal((gcode.match(/^; Cell /gm) ?? []).length, 15);
});

// Opens the materials and chooses 3 mm birch plywood, cut (80 %, 300 mm/min, 3 passes), then Apply.
async function applyBirchCut(browser) {
  await click(browser, 'open-materials');
  // The dialog takes the keyboard focus as it opens.
  await browser.waitUntil(() => browser.execute(() => document.activeElement?.closest('[data-testid="material-dialog"]') != null), { timeout: 5000, timeoutMsg: 'the dialog opened without the keyboard focus' });
  await (await browser.$('[data-material-id="birch_plywood"]')).click();
  await choose(browser, 'material-thickness', '3mm');
  await choose(browser, 'material-operation', 'cut');
  await browser.waitUntil(async () => (await byTestId(browser, 'material-apply')).isEnabled(), { timeout: 5000 });
  await click(browser, 'material-apply');
  await (await byTestId(browser, 'material-question')).waitForDisplayed({ timeout: 5000, timeoutMsg: 'the material did not ask which objects it goes to' });
}

// Which objects the question ticks, by name.
const ticked = (browser) =>
  browser.execute(() => Object.fromEntries([...document.querySelectorAll('[data-testid="material-target"]')].map((b) => [b.dataset.targetName, b.checked])));

const closeMaterials = async (browser) => (await browser.$('[data-testid="material-dialog"] .modal-action .btn')).click();

// What the object at this place burns with, as the panel shows it once it is selected.
async function settingsAt(browser, x, y) {
  await clickAt(browser, await screenAt(browser, x, y));
  await browser.waitUntil(async () => (await (await byTestId(browser, 'processing-target')).getText()) === 'Selected object', { timeout: 5000 });
  const read = async (id) => Number(await (await byTestId(browser, id)).getValue());
  return { power: await read('processing-power'), speed: await read('processing-speed'), passes: await read('processing-passes') };
}

test('a cut material goes to the outline plate and not to the grey-level photo; the job keeps its passes unless the user takes them', async () => {
  const browser = await startApp();
  try {
    // A grey-level photo at 40 % and an outline plate at 100 %, each with its own settings.
    for (const [name, mode, power, x] of [['photo', 'raster-grayscale', 40, 5], ['plate', 'vector-outline-legacy', 100, 35]]) {
      await importImage(browser, PNG, null, null, null, name);
      await place(browser, { x, y: 5, w: 20 });
      await (await byTestId(browser, 'processing-mode')).selectByAttribute('value', mode);
      await setNumberField(browser, 'processing-power', power);
    }
    await clearSelection(browser);
    await browser.waitUntil(async () => (await (await byTestId(browser, 'processing-target')).getText()).startsWith('All objects'), { timeout: 5000, timeoutMsg: 'the selection stayed' });

    // Nothing selected: the cut is offered to the plate only, and the passes are told first.
    await applyBirchCut(browser);
    assert.deepEqual(await ticked(browser), { photo: false, plate: true });
    assert.equal(await (await byTestId(browser, 'material-passes')).isSelected(), false);
    assert.match(await (await byTestId(browser, 'material-passes-note')).getText(), /"photo" \(Bitmap Grayscale\) would also run 3 times/);
    await click(browser, 'material-question-apply');
    await browser.waitUntil(async () => (await (await byTestId(browser, 'material-message')).getText()).includes('Not applied to "photo"'), { timeout: 5000 });
    await closeMaterials(browser);
    assert.deepEqual(await settingsAt(browser, 15, 10), { power: 40, speed: 5000, passes: 1 });
    assert.deepEqual(await settingsAt(browser, 45, 10), { power: 80, speed: 300, passes: 1 });

    // The plate alone selected: asked again for the passes; this time the user takes them.
    // The question has the keyboard; the dialog gives it back to its button when it closes.
    await applyBirchCut(browser);
    assert.equal(await browser.execute(() => document.activeElement?.getAttribute('data-testid')), 'material-target', 'the question does not have the keyboard focus');
    assert.deepEqual(await ticked(browser), { photo: false, plate: true });
    await click(browser, 'material-passes');
    await click(browser, 'material-question-apply');
    await browser.waitUntil(async () => (await (await byTestId(browser, 'material-message')).getText()).startsWith('Applied settings for Birch Plywood (3mm) - Cut to "plate"'), { timeout: 5000 });
    await closeMaterials(browser);
    await browser.waitUntil(() => browser.execute(() => document.activeElement?.getAttribute('data-testid') === 'open-materials'), { timeout: 5000, timeoutMsg: 'the focus did not go back to the Materials button' });
    assert.deepEqual(await settingsAt(browser, 15, 10), { power: 40, speed: 5000, passes: 3 });
  } finally {
    await browser.deleteSession();
  }
});
