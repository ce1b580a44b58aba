// Template guides in the real application: a guide made in the template editor narrows the
// bounds, an object left outside it stops a generation with the overflow dialog, and
// generating anyway makes the program with a warning.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { byTestId, startApp, typeOver, waitForNotice } from './helpers.mjs';

async function setGuideField(browser, id, value) {
  const el = await byTestId(browser, id);
  await typeOver(browser, el, value);
  await browser.keys('Enter');
}

test('an object outside the template guide stops the job until the user generates anyway', async () => {
  const browser = await startApp();
  try {
    const canvas = await byTestId(browser, 'design-canvas');
    await canvas.waitForExist({ timeout: 10000 });

    // A 30 mm rectangle from the shape tool, centred on the work area.
    await (await byTestId(browser, 'canvas-add')).click();
    await (await browser.$('button=Rectangle')).click();
    await browser.waitUntil(async () => (await canvas.getAttribute('data-object-count')) === '1', { timeout: 5000, timeoutMsg: 'the shape was not added' });
    // The tool menu stays open while it has the focus.
    await browser.execute(() => document.activeElement?.blur());

    // An outline guide, then narrowed to 10 mm: the rectangle no longer fits in it.
    await (await byTestId(browser, 'template-editor-toggle')).click();
    await (await byTestId(browser, 'guide-add-rect')).click();
    await (await byTestId(browser, 'guide-row')).waitForExist({ timeout: 5000 });
    const status = await byTestId(browser, 'guide-status');
    assert.equal(await status.getText(), 'All objects inside the guide');
    await setGuideField(browser, 'guide-width', 10);
    await browser.waitUntil(async () => (await status.getText()) === '1 object outside the guide', { timeout: 5000, timeoutMsg: 'the check did not see the overflow' });
    assert.ok(await canvas.isExisting(), 'the canvas still draws with a guide on it');

    await (await byTestId(browser, 'job-generate')).click();
    const dialog = await byTestId(browser, 'template-overflow-dialog');
    await browser.waitUntil(async () => (await dialog.getAttribute('open')) !== null, { timeout: 10000, timeoutMsg: 'the overflow dialog did not open' });
    const listed = await browser.execute(() => document.querySelector('[data-testid="template-overflow-list"]').textContent);
    assert.match(listed, /Rectangle: .*right/);
    assert.equal(await (await byTestId(browser, 'job-generated')).isExisting(), false);

    await (await byTestId(browser, 'template-overflow-confirm')).click();
    await (await byTestId(browser, 'job-generated')).waitForExist({ timeout: 30000, timeoutMsg: 'generating anyway made no program' });
    await waitForNotice(browser, 'Output will include the overflow.', 5000);
  } finally {
    await browser.deleteSession();
  }
});
