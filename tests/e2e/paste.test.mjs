// Ctrl+V on the canvas in the real application: the native menu takes the key, the page asks
// the window shell for the clipboard's picture and places it; once objects were copied on the
// canvas, the next paste is theirs.
import { execFileSync, spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './helpers.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const count = async (browser) => Number(await (await browser.$('[data-testid="design-canvas"]')).getAttribute('data-object-count'));

async function waitForCount(browser, n, what) {
  await browser.waitUntil(async () => (await count(browser)) === n, { timeout: 10000, timeoutMsg: what });
}

test('a picture on the system clipboard is pasted onto the canvas, copied objects after a canvas copy', async () => {
  // xclip keeps serving the picture in the background until another program owns the clipboard.
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', join(here, 'fixtures', 'red-40x20.png')], { stdio: 'ignore' });
  const browser = await startApp();
  try {
    const canvas = await browser.$('[data-testid="design-canvas"]');
    await canvas.waitForExist({ timeout: 10000 });
    await canvas.click();
    execFileSync('xdotool', ['key', 'ctrl+v']);
    await waitForCount(browser, 1, 'the clipboard picture was not pasted');
    const area = await browser.execute(() => JSON.parse(document.querySelector('[data-testid="design-canvas"]').dataset.workArea));
    const w = Number(await (await browser.$('[data-testid="field-w"]')).getValue());
    const h = Number(await (await browser.$('[data-testid="field-h"]')).getValue());
    // Placed like an import: 80 % of the work area, the picture's 2:1 shape kept.
    assert.ok(Math.abs(w - Math.min(area.widthMM * 0.8, area.heightMM * 0.8 * 2)) < 0.02, `width ${w}`);
    assert.ok(Math.abs(w / h - 2) < 0.01, `shape ${w} x ${h}`);

    // Copying the object on the canvas takes the clipboard over: Ctrl+V now pastes the copy.
    await canvas.click();
    execFileSync('xdotool', ['key', 'ctrl+a', 'key', 'ctrl+c']);
    await browser.waitUntil(
      async () => (await browser.executeAsync((done) => window.quorvel.clipboard.readImage().then(done, () => done('failed')))) === '',
      { timeout: 5000, timeoutMsg: 'the canvas copy left the picture on the clipboard' },
    );
    execFileSync('xdotool', ['key', 'ctrl+v']);
    await waitForCount(browser, 2, 'the copied object was not pasted');
  } finally {
    owner.kill();
    await browser.deleteSession();
  }
});
