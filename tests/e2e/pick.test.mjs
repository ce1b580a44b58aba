// Picking objects on the canvas by a click inside their box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { byTestId, clickAt, fields, importImage, screenAt, startApp } from './helpers.mjs';

const selectedCount = async (browser) => Number(await (await byTestId(browser, 'design-canvas')).getAttribute('data-selected-count'));

// A plate of thin outlines as the DXF import draws it: nothing inside its box but the lines.
const PLATE = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="-1.000000 0.000000 42.000000 42.000000" width="42.00" height="42.00">' +
  '<g id="_" stroke="#000000" fill="none" stroke-width="0.5"><line x1="0" y1="0" x2="40" y2="0"/><line x1="40" y1="0" x2="40" y2="40"/>' +
  '<line x1="40" y1="40" x2="0" y2="40"/><line x1="0" y1="40" x2="0" y2="0"/><circle cx="20" cy="20" r="4"/></g></svg>';

for (const kind of ['svg', 'dxf']) test(`a click inside the box of an outline drawing (${kind}) picks it, as for a filled one`, async () => {
  const browser = await startApp();
  try {
    await importImage(browser, `data:image/svg+xml;base64,${Buffer.from(PLATE).toString('base64')}`, PLATE, kind, null, 'plate');
    const { x, y, w, h } = await fields(browser);
    assert.ok(w > 10 && h > 10, `the drawing is ${w} x ${h} mm`);
    // Beside it: nothing is picked.
    await clickAt(browser, await screenAt(browser, x + w + 5, y + h / 2));
    await browser.waitUntil(async () => (await selectedCount(browser)) === 0, { timeout: 5000, timeoutMsg: 'a click beside the drawing did not clear the selection' });
    // Inside its box, between its lines.
    await clickAt(browser, await screenAt(browser, x + w * 0.25, y + h * 0.75));
    await browser.waitUntil(async () => (await selectedCount(browser)) === 1, { timeout: 5000, timeoutMsg: 'a click inside the outline drawing picked nothing' });
  } finally {
    await browser.deleteSession();
  }
});
