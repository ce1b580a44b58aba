// The window's own loading state until the page has drawn itself; closing the main window as
// a window manager's close button does.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerFileDialog, appLog, byTestId, importImage, startApp, waitFor, waitForFileText } from './helpers.mjs';

const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const here = dirname(fileURLToPath(import.meta.url));

function mainWindow() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Quorvel'], { encoding: 'utf8', timeout: 10000 }).trim().split('\n')[0];
  } catch {
    return '';
  }
}

function closeButton() {
  const id = mainWindow();
  assert.notEqual(id, '', 'the window has gone before it was asked to close');
  execFileSync('python3', [join(here, 'close-window.py'), id], { timeout: 10000 });
}

async function waitForQuestion(browser) {
  const dialog = await byTestId(browser, 'unsaved-dialog');
  await browser.waitUntil(() => dialog.getAttribute('open').then((v) => v !== null), {
    timeout: 10000,
    timeoutMsg: 'closing with unsaved changes did not ask',
  });
}

// Cancel answers the question: it goes, and the window stays.
async function cancelQuestion(browser) {
  await (await byTestId(browser, 'unsaved-cancel')).click();
  const dialog = await byTestId(browser, 'unsaved-dialog');
  await browser.waitUntil(() => dialog.getAttribute('open').then((v) => v === null), {
    timeout: 10000,
    timeoutMsg: 'the question stayed after Cancel',
  });
  assert.notEqual(mainWindow(), '', 'the window closed although the user cancelled');
}

const waitForClosed = (message) => waitFor(() => mainWindow() === '', message, 15000);

test('closing the window with unsaved changes asks: cancel keeps it, save saves and closes', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-close-'));
  const browser = await startApp();
  try {
    await importImage(browser, PNG);
    closeButton();
    await waitForQuestion(browser);
    await cancelQuestion(browser);

    // Still the same window, and it asks again.
    closeButton();
    await waitForQuestion(browser);
    await (await byTestId(browser, 'unsaved-save')).click();
    const path = join(dir, 'Kept.lproj');
    await answerFileDialog('^Save Laser Project$', path);
    const saved = await waitForFileText(browser, path, 'the project was not saved before closing');
    assert.equal(JSON.parse(saved).images.length, 1);
    await waitForClosed('the window stayed open after saving');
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
    // The backend knows of the unsaved import: closing asks.
    closeButton();
    await waitForQuestion(browser);
    await cancelQuestion(browser);
    // The page's own process, a child of this application only.
    const appPid = execFileSync('xdotool', ['getwindowpid', mainWindow()], { encoding: 'utf8', timeout: 10000 }).trim();
    const page = execFileSync('pgrep', ['-P', appPid, '-f', 'WebKitWebProcess'], { encoding: 'utf8', timeout: 10000 }).trim().split('\n')[0];
    assert.ok(page, 'no page process found');
    const ended = () => appLog().split("the page's process ended").length;
    const before = ended();
    process.kill(Number(page), 'SIGKILL');
    await waitFor(() => ended() > before, 'the application did not see its page end', 15000);
    closeButton();
    await waitForClosed('the window waited for a page that is gone');
  } finally {
    await browser.deleteSession().catch(() => {});
  }
});

test('the window shows its own loading state from its first frame, then the page replaces it', async () => {
  // What the middle of the screen showed, in order, from before the launch until the page drew.
  const watch = spawn('python3', [join(here, 'screen-states.py'), '90', '27', '38', '54'], { stdio: ['ignore', 'pipe', 'inherit'], timeout: 100000 });
  let out = '';
  let started;
  const first = new Promise((resolve) => (started = resolve));
  watch.stdout.on('data', (d) => {
    out += d;
    if (out.includes('\n')) started();
  });
  const watched = new Promise((resolve, reject) =>
    watch.on('close', (code, signal) =>
      code === 0 ? resolve(out.trim().split('\n').map((line) => line.split(' ')[0])) : reject(new Error(`screen-states.py ended (${code ?? signal})`)),
    ),
  );
  // The watch has looked at the screen once (it tells each state as it first sees it).
  await Promise.race([first, watched]);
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
