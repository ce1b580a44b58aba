// The interface's hand-off in the real application: the active machine profile decides the
// program's dialect, unsaved work is asked about before it is discarded, and an icon drawn with
// fill="none" on its root burns as the outline it shows.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerFileDialog, burns, activeProfileId, byTestId, callInPage, dispatch, generatedGCode, importSvg, objectCount, place, startApp, waitForFileText } from './helpers.mjs';


const BAR = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#000"/></svg>';

async function generateAndWait(browser) {
  await (await byTestId(browser, 'job-generate')).click();
  await (await byTestId(browser, 'job-generated')).waitForExist({ timeout: 60000, timeoutMsg: 'no program was made' });
}

async function ready(browser) {
  await browser.waitUntil(async () => (await (await byTestId(browser, 'version')).getText()) !== '…', { timeout: 20000, timeoutMsg: 'the page did not come back' });
}

test('a Marlin profile, with no controller connected, exports Marlin G-code', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-marlin-'));
  const browser = await startApp();
  let before;
  let saved;
  try {
    const state = (await callInPage(browser, 'InitializeMachineProfiles', { defaultPreset: '', customPresets: [], controllerMode: 'gcode', controllerDialect: 'grbl' })).value;
    before = state.activeProfileId;
    const base = state.builtinProfiles.find((p) => p.controller.family === 'gcode');
    const marlin = {
      ...base,
      id: 'e2e-marlin',
      source: 'custom',
      displayName: 'E2E Marlin',
      controller: { ...base.controller, dialect: 'marlin', powerScale: { minS: 0, maxS: 255 }, arcFittingEnabled: false },
    };
    const r = await callInPage(browser, 'SaveMachineProfile', marlin);
    assert.ok(r.ok, `saving the profile failed: ${r.failure}`);
    saved = r.value.savedProfileId;
    assert.ok((await callInPage(browser, 'SetActiveMachineProfile', saved)).ok);
    // The page reads the active profile when it starts.
    await browser.refresh();
    await ready(browser);
    await browser.waitUntil(async () => (await activeProfileId(browser)) === saved, { timeout: 10000, timeoutMsg: 'the page did not take the Marlin profile' });
    assert.notEqual((await callInPage(browser, 'IsSerialConnected')).value, true);

    await importSvg(browser, BAR);
    await place(browser, { x: 10, y: 10, w: 20 });
    await generateAndWait(browser);

    await (await byTestId(browser, 'job-export-gcode')).click();
    const file = join(dir, 'job.gcode');
    await answerFileDialog('^Export G-code$', file);
    const gcode = await waitForFileText(browser, file, 'no G-code was exported');
    assert.equal(gcode, await generatedGCode(browser));

    // Marlin: the laser goes on with M3 (no dynamic M4), power on Marlin's 0 to 255 scale.
    assert.match(gcode, /^M3\b/m);
    assert.doesNotMatch(gcode, /^M4\b/m);
    const burned = burns(gcode);
    assert.ok(burned.length > 0, 'nothing burns');
    assert.equal(Math.max(...burned.map((b) => b[4])), 255);
  } finally {
    if (before !== undefined) await callInPage(browser, 'SetActiveMachineProfile', before);
    if (saved !== undefined) await callInPage(browser, 'DeleteMachineProfile', saved);
    await browser.deleteSession();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('New Project asks before it discards the design, and the title shows unsaved changes', async () => {
  const browser = await startApp();
  try {
    // The title bar's project name (read as text: it may be drawn too narrow to be "visible").
    const name = async () => (await (await byTestId(browser, 'project-name')).getProperty('textContent')).trim();
    assert.equal(await name(), 'Untitled Project');
    await importSvg(browser, BAR);
    await browser.waitUntil(async () => (await name()) === 'Untitled Project *', { timeout: 5000, timeoutMsg: 'the import did not mark the project unsaved' });

    await dispatch(browser, 'menu:action', { type: 'file.newProject' });
    await browser.waitUntil(async () => (await browser.getAlertText().catch(() => '')) !== '', { timeout: 5000, timeoutMsg: 'New Project did not ask' });
    assert.equal(await browser.getAlertText(), 'You have unsaved changes. Discard and create a new project?');
    await browser.dismissAlert();
    assert.equal(await objectCount(browser), 1);

    await dispatch(browser, 'menu:action', { type: 'file.newProject' });
    await browser.waitUntil(async () => (await browser.getAlertText().catch(() => '')) !== '', { timeout: 5000, timeoutMsg: 'New Project did not ask again' });
    await browser.acceptAlert();
    await browser.waitUntil(async () => (await objectCount(browser)) === 0, { timeout: 5000, timeoutMsg: 'the design was not discarded' });
    assert.equal(await name(), 'Untitled Project');
  } finally {
    await browser.deleteSession();
  }
});

test('an icon with fill="none" on its root traces as its outline, not a filled shape', async () => {
  const browser = await startApp();
  try {
    // A 16-unit square stroked 2 units wide: a ring from 3 to 21 outside and 5 to 19 inside.
    const icon =
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2">' +
      '<rect x="4" y="4" width="16" height="16"/></svg>';
    await importSvg(browser, icon);
    await place(browser, { x: 10, y: 10, w: 48 });
    await generateAndWait(browser);
    const burned = burns(await generatedGCode(browser));
    assert.ok(burned.length > 0, 'nothing burns');
    // The object is 48 mm: 2 mm a unit. The ring's inner edge lies 10 mm in from each side;
    // a filled square would be traced along its outer edge (6 mm in) alone.
    const inner = burned.filter(([x0, y0, x1, y1]) =>
      [x0, x1].every((x) => x > 10 + 8 && x < 58 - 8) && [y0, y1].every((y) => y > 10 + 8 && y < 58 - 8));
    assert.ok(inner.length > 0, 'no burn traces the inner edge of the ring');
    const centre = burned.filter(([x0, y0]) => Math.abs(x0 - 34) < 6 && Math.abs(y0 - 34) < 6);
    assert.deepEqual(centre, [], 'the inside of the icon burns');

    // Check boxes are square, not round like radio buttons.
    const radius = await browser.execute(() => {
      const box = [...document.querySelectorAll('input[type="checkbox"].checkbox')].find((b) => b.getBoundingClientRect().width > 0);
      return box ? [parseFloat(getComputedStyle(box).borderTopLeftRadius), box.getBoundingClientRect().width] : [0, 1];
    });
    assert.ok(radius[0] < radius[1] / 3, `check box corner radius ${radius[0]} of ${radius[1]}`);
  } finally {
    await browser.deleteSession();
  }
});
