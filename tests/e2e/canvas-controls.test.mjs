// The canvas's controls in the real application: the arrow-key step, alignment to the bounds'
// corners, the resets, snapping while dragging, group rename in the floating layer panel that
// keeps its place, Delete on a picked template guide, and the custom shape drawn point by point.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { byTestId, clickAt, dispatch, fields, fillText, near, objectCount, PX_PER_MM, screenAt, setField, startApp, waitForFields } from './helpers.mjs';

const dragBy = (browser, from, dx, dy) =>
  browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ x: from.x, y: from.y, origin: 'viewport' }).down({ button: 0 })
    .move({ x: from.x + Math.round(dx / 2), y: from.y + Math.round(dy / 2), origin: 'viewport', duration: 100 })
    .move({ x: from.x + dx, y: from.y + dy, origin: 'viewport', duration: 100 })
    .up({ button: 0 }).perform();

const blur = (browser) => browser.execute(() => document.activeElement?.blur());
const focusCanvas = (browser) => browser.execute(() => document.querySelector('[data-testid="design-canvas"]').focus());

// Opens a drop-down of the tool strip and answers one of its items once shown: the list shows
// when the page has taken the focus up, a moment after the click (later still when the same
// list closed just before).
async function openMenu(browser, menu, item) {
  await (await byTestId(browser, menu)).click();
  const el = await byTestId(browser, item);
  await el.waitForDisplayed({ timeout: 5000, timeoutMsg: `${menu} did not open` });
  return el;
}

// Opens a drop-down of the tool strip and clicks one of its items.
async function menuItem(browser, menu, item) {
  await (await openMenu(browser, menu, item)).click();
  await blur(browser);
}

async function addShape(browser, kind) {
  const before = await objectCount(browser);
  await (await openMenu(browser, 'canvas-add', `shape-${kind}`)).click();
  await browser.waitUntil(async () => (await objectCount(browser)) === before + 1, { timeout: 5000, timeoutMsg: `the ${kind} was not added` });
  await blur(browser);
}

async function areaOf(browser) {
  await (await byTestId(browser, 'design-canvas')).waitForExist({ timeout: 10000 });
  return browser.execute(() => JSON.parse(document.querySelector('[data-testid="design-canvas"]').dataset.workArea));
}

test('the arrow-key step, corner alignment, resets and snapping move the selection', async () => {
  const browser = await startApp();
  try {
    const area = await areaOf(browser);
    await addShape(browser, 'rectangle');
    let f = await fields(browser);

    // The chosen step moves the selection per arrow key; ArrowUp moves it up (Y grows). The
    // settings, at the strip's right end, open inside the work area: a part past its edge would
    // be cut off (and scrolling to it would shift the work area sideways).
    const step = await openMenu(browser, 'canvas-settings', 'pref-nudgeStepMM');
    const fits = await browser.execute(() => {
      const area = document.querySelector('[data-testid="workspace"]').getBoundingClientRect();
      const list = document.querySelector('[data-testid="canvas-settings-list"]').getBoundingClientRect();
      return { fits: list.left >= area.left && list.right <= area.right, list: [list.left, list.right], area: [area.left, area.right] };
    });
    assert.ok(fits.fits, `the settings list ${fits.list} runs out of the work area ${fits.area}`);
    await step.selectByAttribute('value', '5');
    await blur(browser);
    await focusCanvas(browser);
    await browser.keys('ArrowRight');
    f = await waitForFields(browser, (v) => Math.abs(v.x - (f.x + 5)) < 0.01, 'ArrowRight moved by the 5 mm step');
    await (await openMenu(browser, 'canvas-settings', 'pref-nudgeStepMM')).selectByAttribute('value', '0.5');
    await blur(browser);
    await focusCanvas(browser);
    await browser.keys('ArrowUp');
    f = await waitForFields(browser, (v) => Math.abs(v.y - (f.y + 0.5)) < 0.01, 'ArrowUp moved up by 0.5 mm');

    // The corners of the bounds (the whole work area here), then back to the centre.
    await menuItem(browser, 'canvas-align', 'align-topRight');
    f = await waitForFields(browser, (v) => Math.abs(v.x + v.w - area.widthMM) < 0.02 && Math.abs(v.y + v.h - area.heightMM) < 0.02, 'top right corner');
    await menuItem(browser, 'canvas-align', 'align-bottomLeft');
    f = await waitForFields(browser, (v) => Math.abs(v.x) < 0.02 && Math.abs(v.y) < 0.02, 'bottom left corner');
    await menuItem(browser, 'canvas-reset', 'reset-position');
    f = await waitForFields(browser, (v) => Math.abs(v.x - (area.widthMM - v.w) / 2) < 0.02 && Math.abs(v.y - (area.heightMM - v.h) / 2) < 0.02, 'reset to the centre');

    // A turn is reset; so is a typed size, to the import size (80 % of the smaller side here).
    await (await byTestId(browser, 'canvas-rotate-cw')).click();
    await waitForFields(browser, (v) => v.rotation === 90, 'turned');
    await menuItem(browser, 'canvas-reset', 'reset-transform');
    await waitForFields(browser, (v) => v.rotation === 0, 'turn reset');
    await setField(browser, 'w', 50);
    await menuItem(browser, 'canvas-reset', 'reset-scale');
    const imported = Math.min(area.widthMM, area.heightMM) * 0.8;
    f = await waitForFields(browser, (v) => Math.abs(v.w - imported) < 0.05, `reset to the import size ${imported}`);

    // Dragged to 4 screen pixels from the left edge (inside the 8-pixel snap distance): left
    // there without snapping, on the edge with it.
    const centre = async () => screenAt(browser, f.x + f.w / 2, f.y + f.h / 2);
    const view = await browser.execute(() => JSON.parse(document.querySelector('[data-testid="design-canvas"]').dataset.view));
    const mmPerPx = 1 / (PX_PER_MM * view.zoom);
    const gap = 4 * mmPerPx;
    const toEdge = () => Math.round((gap - f.x) / mmPerPx);
    await dragBy(browser, await centre(), toEdge(), 0);
    f = await waitForFields(browser, (v) => v.x < 20 * mmPerPx, 'dragged near the edge');
    near(f.x, gap, 1.5 * mmPerPx, 'without snapping the drag ends where the pointer left it');
    assert.ok(f.x > 0.5 * mmPerPx, `not on the edge without snapping: ${f.x}`);
    await setField(browser, 'x', 40);
    f = await waitForFields(browser, (v) => v.x === 40, 'moved away again');
    // The menu's check box, clicked as the page sees it (the drop-down shows it only while focused).
    // Only the work-area edges: the grid and centre lines would catch the centre or right side.
    await browser.execute(() => document.querySelector('[data-testid="pref-snap.enabled"]').click());
    for (const pref of ['snap.grid', 'snap.center']) {
      await browser.execute((id) => document.querySelector(`[data-testid="pref-${id}"]`).click(), pref);
      assert.equal(await (await byTestId(browser, `pref-${pref}`)).isSelected(), false);
    }
    assert.equal(await (await byTestId(browser, 'pref-snap.enabled')).isSelected(), true);
    await dragBy(browser, await centre(), toEdge(), 0);
    f = await waitForFields(browser, (v) => v.x < 20 * mmPerPx, 'dragged near the edge with snapping');
    near(f.x, 0, 0.01, 'snapping puts the left edge on the work-area edge');
  } finally {
    await browser.deleteSession();
  }
});

test('groups are renamed in the floating layer panel, picked guides deleted, custom shapes drawn', async () => {
  const browser = await startApp();
  try {
    await areaOf(browser);
    await addShape(browser, 'rectangle');
    await addShape(browser, 'circle');

    // Both grouped, the group renamed in the layer panel.
    await dispatch(browser, 'menu:action', { type: 'edit.selectAll' });
    await (await byTestId(browser, 'canvas-group')).click();
    await (await byTestId(browser, 'canvas-layers')).click();
    const name = await byTestId(browser, 'group-name');
    await name.waitForExist({ timeout: 5000 });
    // The field is replaced as a whole (a WebDriver clear would blur it first, which keeps the old name).
    await fillText(browser, 'group-name', 'Logo');
    await browser.execute(() => document.querySelector('[data-testid="group-name"]').focus());
    await browser.keys('Enter');
    await browser.waitUntil(async () => (await (await byTestId(browser, 'group-name')).getValue()) === 'Logo', { timeout: 5000, timeoutMsg: 'the group was not renamed' });

    // The panel is dragged by its title bar and opens again where it was left.
    const panel = await byTestId(browser, 'floating-layers');
    const before = await panel.getLocation();
    const handle = await (await byTestId(browser, 'floating-layers-handle')).getLocation();
    await dragBy(browser, { x: Math.round(handle.x + 20), y: Math.round(handle.y + 8) }, -300, 120);
    const moved = await panel.getLocation();
    near(moved.x, before.x - 300, 3, 'panel left');
    near(moved.y, before.y + 120, 3, 'panel top');
    await (await byTestId(browser, 'canvas-layers')).click();
    await panel.waitForExist({ reverse: true, timeout: 5000 });
    await (await byTestId(browser, 'canvas-layers')).click();
    const again = await (await byTestId(browser, 'floating-layers')).getLocation();
    near(again.x, moved.x, 1, 'reopened left');
    near(again.y, moved.y, 1, 'reopened top');
    await (await byTestId(browser, 'canvas-layers')).click();

    // Delete removes the picked guide and leaves the objects alone.
    const objects = await objectCount(browser);
    await (await byTestId(browser, 'template-editor-toggle')).click();
    await (await byTestId(browser, 'guide-add-rect')).click();
    const row = await byTestId(browser, 'guide-row');
    await row.waitForExist({ timeout: 5000 });
    await browser.execute(() => document.querySelector('[data-testid="guide-row"]').click());
    await browser.waitUntil(async () => (await row.getAttribute('aria-selected')) === 'true', { timeout: 5000, timeoutMsg: 'the guide was not picked' });
    await blur(browser);
    await browser.keys('Delete');
    await row.waitForExist({ reverse: true, timeout: 5000, timeoutMsg: 'Delete left the picked guide' });
    assert.equal(await objectCount(browser), objects);
    await (await byTestId(browser, 'template-editor-toggle')).click();

    // The custom shape: three corners, undo takes back the last, the first closes it; the
    // shape lands where it was drawn and one undo removes it whole. Escape drops a drawing.
    const hint = await byTestId(browser, 'custom-shape-hint');
    const corners = async () => Number(await hint.getAttribute('data-points'));
    const start = async () => {
      await (await byTestId(browser, 'canvas-add')).click();
      await (await byTestId(browser, 'shape-custom')).click();
      await hint.waitForExist({ timeout: 5000 });
    };
    await start();
    for (const [x, y] of [[20, 20], [60, 20], [50, 45]]) await clickAt(browser, await screenAt(browser, x, y));
    await browser.waitUntil(async () => (await corners()) === 3, { timeout: 5000, timeoutMsg: 'three corners' });
    await dispatch(browser, 'menu:action', { type: 'edit.undo' });
    await browser.waitUntil(async () => (await corners()) === 2, { timeout: 5000, timeoutMsg: 'undo took back the last corner' });
    assert.equal(await objectCount(browser), objects, 'undo while drawing leaves the design alone');
    await clickAt(browser, await screenAt(browser, 40, 50));
    await clickAt(browser, await screenAt(browser, 20.3, 20.3));
    await hint.waitForExist({ reverse: true, timeout: 5000, timeoutMsg: 'a click on the first corner did not close the shape' });
    assert.equal(await objectCount(browser), objects + 1);
    const f = await fields(browser);
    const border = 2 / PX_PER_MM;  // the stroke reaches half its width past the corners
    near(f.x, 20 - border / 2, 0.5, 'shape left');
    near(f.y, 20 - border / 2, 0.5, 'shape bottom');
    near(f.w, 40 + border, 0.6, 'shape width');
    near(f.h, 30 + border, 0.6, 'shape height');
    await (await byTestId(browser, 'canvas-undo')).click();
    await browser.waitUntil(async () => (await objectCount(browser)) === objects, { timeout: 5000, timeoutMsg: 'one undo did not remove the shape' });

    await start();
    await clickAt(browser, await screenAt(browser, 20, 20));
    await clickAt(browser, await screenAt(browser, 60, 20));
    await browser.keys('Escape');
    await hint.waitForExist({ reverse: true, timeout: 5000, timeoutMsg: 'Escape did not end the drawing' });
    assert.equal(await objectCount(browser), objects);
  } finally {
    await browser.deleteSession();
  }
});

test('the code tool puts a QR code on the canvas and says what is wrong with a value', async () => {
  const browser = await startApp();
  try {
    await (await byTestId(browser, 'canvas-code')).click();
    const before = await objectCount(browser);
    await (await byTestId(browser, 'code-add')).click();
    await browser.waitUntil(async () => (await objectCount(browser)) === before + 1, { timeout: 10000, timeoutMsg: 'no QR code was placed' });
    await fillText(browser, 'code-value', '   ');
    await (await byTestId(browser, 'code-add')).click();
    const message = () => browser.execute(() => document.querySelector('[data-testid="code-add"]').parentElement.querySelector('[role="alert"]')?.textContent ?? '');
    await browser.waitUntil(async () => (await message()) !== '', { timeout: 10000, timeoutMsg: 'no message for an empty value' });
    assert.equal(await message(), 'Enter a value to encode.');
    assert.equal(await objectCount(browser), before + 1);
  } finally {
    await browser.deleteSession();
  }
});
