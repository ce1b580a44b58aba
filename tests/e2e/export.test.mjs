import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { focusWindow, startApp, waitFor, xdotool } from './helpers.mjs';

// A 1 x 1 PNG.
const PNG_B64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const PNG = Buffer.from(PNG_B64, 'base64');

const focus = (title) => focusWindow(`^${title}$`);

// Windows on screen now (none: an empty list).
function visibleWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// Focuses the question whether to replace the existing file, once the chooser asks it. When the
// name typed is one the chooser completes on its own ("shot" to the existing "shot.png", which
// it does when the folder has been read before the last keys arrive), GTK asks its own
// question, which has no title; otherwise the application's "Replace File" asks. Either is a
// dialog over the chooser, with Escape for Cancel and Return for Replace.
async function focusReplaceQuestion() {
  const chooser = Number(xdotool('search', '--onlyvisible', '--name', '^Export Preview PNG$').split('\n')[0]);
  // A dialog (not the name completion's drop-down list) over the chooser.
  const isQuestion = (id) => {
    let props;
    try {
      props = execFileSync('xprop', ['-id', id, 'WM_TRANSIENT_FOR', '_NET_WM_WINDOW_TYPE'], {
        encoding: 'utf8',
        timeout: 10000,
      });
    } catch {
      return false;  // gone meanwhile
    }
    const over = /WM_TRANSIENT_FOR\(WINDOW\)[^\n]*?(0x[0-9a-f]+)/.exec(props);
    return over !== null && Number(over[1]) === chooser && props.includes('_NET_WM_WINDOW_TYPE_DIALOG');
  };
  const question = await waitFor(() => visibleWindows().find(isQuestion), 'no question about replacing the file showed');
  xdotool('windowfocus', '--sync', question);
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
  focus('Export Preview PNG');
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
    await focusReplaceQuestion();
    xdotool('key', 'Escape');
    focus('Export Preview PNG');
    xdotool('key', 'Escape');
    let answer = await exportAnswer(browser);
    assert.equal(answer.success, false);
    assert.equal(answer.message, 'Export cancelled.');
    assert.equal(readFileSync(existing, 'utf8'), 'old');

    // Again, and this time the file is replaced.
    await exportTo(browser, join(dir, 'shot'));
    await focusReplaceQuestion();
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

    // A name typed over the offered one, which the chooser selects without its ".png": the
    // file gets one ".png", not two.
    await startExport(browser);
    focus('Export Preview PNG');
    xdotool('type', '--delay', '10', 'typed.png');
    xdotool('key', 'Return');
    answer = await exportAnswer(browser);
    assert.equal(answer.fileName, 'typed.png', JSON.stringify(answer));
    assert.deepEqual(readFileSync(answer.filePath), PNG);
    rmSync(answer.filePath);
  } finally {
    await browser.deleteSession();
    rmSync(dir, { recursive: true, force: true });
  }
});
