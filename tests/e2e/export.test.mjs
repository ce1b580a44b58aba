import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './helpers.mjs';

// A 1 x 1 PNG.
const PNG_B64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const PNG = Buffer.from(PNG_B64, 'base64');

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10000 }).trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Focuses the window titled `title` once it shows (there is no window manager under Xvfb).
async function focus(title) {
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
  xdotool('windowfocus', '--sync', id);
  await sleep(300);
}

// Starts an export from the page; its answer lands in window.__export.
async function startExport(browser) {
  await browser.execute((png) => {
    window.__export = null;
    window.quorvel.call('ExportPreviewPNG', 'Shot', png).then(
      (value) => (window.__export = { ok: true, value }),
      (failure) => (window.__export = { ok: false, failure }),
    );
  }, `data:image/png;base64,${PNG_B64}`);
}

// Starts an export and types `path` into the chooser's name field.
async function exportTo(browser, path) {
  await startExport(browser);
  await focus('Export Preview PNG');
  xdotool('key', 'ctrl+a');
  xdotool('type', '--delay', '10', path);
  xdotool('key', 'Return');
}

async function exportAnswer(browser) {
  await browser.waitUntil(async () => (await browser.execute(() => window.__export)) !== null, {
    timeout: 10000,
    timeoutMsg: 'the export did not answer',
  });
  return (await browser.execute(() => window.__export)).value;
}

test('export dialog: the name gets its extension and replacing a file is asked first', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-export-'));
  const browser = await startApp();
  try {
    const existing = join(dir, 'shot.png');
    writeFileSync(existing, 'old');

    // "shot" becomes shot.png, which exists: the question comes, Escape declines, and the
    // chooser, still open, is cancelled.
    await exportTo(browser, join(dir, 'shot'));
    await focus('Replace File');
    xdotool('key', 'Escape');
    await focus('Export Preview PNG');
    xdotool('key', 'Escape');
    let answer = await exportAnswer(browser);
    assert.equal(answer.success, false);
    assert.equal(answer.message, 'Export cancelled.');
    assert.equal(readFileSync(existing, 'utf8'), 'old');

    // Again, and this time the file is replaced.
    await exportTo(browser, join(dir, 'shot'));
    await focus('Replace File');
    xdotool('key', 'Return');
    answer = await exportAnswer(browser);
    assert.equal(answer.success, true, JSON.stringify(answer));
    assert.equal(answer.filePath, existing);
    assert.deepEqual(readFileSync(existing), PNG);

    // A fresh name is written without a question.
    await exportTo(browser, join(dir, 'fresh'));
    answer = await exportAnswer(browser);
    assert.equal(answer.fileName, 'fresh.png');
    assert.ok(existsSync(join(dir, 'fresh.png')));
    assert.deepEqual(readdirSync(dir).sort(), ['fresh.png', 'shot.png']);
  } finally {
    await browser.deleteSession();
    rmSync(dir, { recursive: true, force: true });
  }
});
