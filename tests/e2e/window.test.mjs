// The window's own loading state until the page has drawn itself; closing the main window as
// a window manager's close button does.
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerFileDialog, byTestId, importImage, startApp, waitForFileText } from './helpers.mjs';

const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const here = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function mainWindow() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Quorvel'], { encoding: 'utf8', timeout: 10000 }).trim().split('\n')[0];
  } catch {
    return '';
  }
}

const closeButton = () => execFileSync('python3', [join(here, 'close-window.py'), mainWindow()], { timeout: 10000 });

async function waitForQuestion(browser) {
  const dialog = await byTestId(browser, 'unsaved-dialog');
  await browser.waitUntil(() => dialog.getAttribute('open').then((v) => v !== null), {
    timeout: 10000,
    timeoutMsg: 'closing with unsaved changes did not ask',
  });
}

test('closing the window with unsaved changes asks: cancel keeps it, save saves and closes', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-close-'));
  const browser = await startApp();
  let closed = false;
  try {
    await importImage(browser, PNG);
    closeButton();
    await waitForQuestion(browser);
    await (await byTestId(browser, 'unsaved-cancel')).click();
    await sleep(500);
    assert.notEqual(mainWindow(), '', 'the window closed although the user cancelled');
    assert.equal(await (await byTestId(browser, 'unsaved-dialog')).getAttribute('open'), null);

    closeButton();
    await waitForQuestion(browser);
    await (await byTestId(browser, 'unsaved-save')).click();
    const path = join(dir, 'Kept.lproj');
    await answerFileDialog('^Save Laser Project$', path);
    const saved = await waitForFileText(browser, path, 'the project was not saved before closing');
    assert.equal(JSON.parse(saved).images.length, 1);
    const deadline = Date.now() + 15000;
    while (mainWindow() !== '' && Date.now() < deadline) await sleep(200);
    closed = mainWindow() === '';
    assert.ok(closed, 'the window stayed open after saving');
    assert.ok(existsSync(path));
  } finally {
    await browser.deleteSession().catch(() => {});
    rmSync(dir, { recursive: true, force: true });
  }
});

test('with its page gone, the window still closes though changes were unsaved', async () => {
  const browser = await startApp();
  try {
    await importImage(browser, PNG);
    await sleep(500);  // the page has told the backend about the unsaved import
    // The page's own process, a child of this application only.
    const appPid = execFileSync('xdotool', ['getwindowpid', mainWindow()], { encoding: 'utf8', timeout: 10000 }).trim();
    const page = execFileSync('pgrep', ['-P', appPid, '-f', 'WebKitWebProcess'], { encoding: 'utf8', timeout: 10000 }).trim().split('\n')[0];
    assert.ok(page, 'no page process found');
    process.kill(Number(page), 'SIGKILL');
    await sleep(1000);
    closeButton();
    const deadline = Date.now() + 15000;
    while (mainWindow() !== '' && Date.now() < deadline) await sleep(200);
    assert.equal(mainWindow(), '', 'the window waited for a page that is gone');
  } finally {
    await browser.deleteSession().catch(() => {});
  }
});

test('the window shows its own loading state from its first frame, then the page replaces it', async () => {
  // What the middle of the screen showed, in order, from before the launch until the page drew.
  const watched = new Promise((resolve, reject) =>
    execFile('python3', [join(here, 'screen-states.py'), '90', '27', '38', '54'], { timeout: 100000 }, (err, out) =>
      err ? reject(err) : resolve(out.trim().split('\n').map((line) => line.split(' ')[0])),
    ),
  );
  await sleep(300);  // the watch has started
  const browser = await startApp();
  try {
    const states = await watched;
    // Nothing shows before the window's first frame, which already carries the loading state:
    // never the window's colour alone.
    const shown = states.filter((s) => s !== 'none');
    assert.deepEqual(shown, ['loading', 'page'], `the screen showed ${states.join(', ')}`);
  } finally {
    await browser.deleteSession().catch(() => {});
  }
});
