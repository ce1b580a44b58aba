import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitForNotice } from './helpers.mjs';

const profilesFile = join(process.env.XDG_CONFIG_HOME, 'Quorvel/machine_profiles/profiles.json');

// Two stored files cut short, as a save killed part-way leaves them; each is told in a notice.
function damageStoredFiles() {
  const config = process.env.XDG_CONFIG_HOME;
  const files = [join(config, 'Quorvel/materials/materials.json'), join(config, 'Quorvel/recent_projects.json'), profilesFile];
  for (const f of files) {
    mkdirSync(join(f, '..'), { recursive: true });
    writeFileSync(f, '{"truncated": [');
  }
  return files;
}

// The files and the copies kept aside of them.
function removeStoredFiles(files) {
  for (const f of files) {
    for (const n of readdirSync(join(f, '..')).filter((n) => n.startsWith(basename(f)))) rmSync(join(f, '..', n), { force: true });
  }
}

test('start-up hands older presets to the profile store once and takes the active profile', async () => {
  const first = await startApp();
  try {
    await first.execute(() => {
      localStorage.setItem('customLaserPresets', JSON.stringify([{ label: 'Garage', width: 321, height: 123, gridSquare: 7, isCustom: true }]));
      localStorage.setItem('defaultPreset', 'Garage');
      localStorage.setItem('controllerDialect', 'grbl');
      localStorage.setItem('arcFittingEnabled', 'true');
      localStorage.setItem('theme', 'dark');
      localStorage.setItem('showGrid', 'false');
    });
  } finally {
    await first.deleteSession();
  }
  rmSync(profilesFile, { force: true });
  const second = await startApp();
  try {
    await second.waitUntil(async () => (await second.$('[data-testid="work-area"]').getText()).includes('321'), {
      timeout: 10000,
      timeoutMsg: 'the migrated profile did not set the work area',
    });
    const kept = await second.execute(() =>
      ['customLaserPresets', 'defaultPreset', 'controllerDialect', 'arcFittingEnabled', 'theme', 'showGrid'].map((k) => localStorage.getItem(k)),
    );
    // The older keys are gone, the page's own preferences survived the restart and apply.
    assert.deepEqual(kept, [null, null, null, null, 'dark', 'false']);
    assert.equal(await second.execute(() => document.documentElement.dataset.theme), 'dark');
    assert.equal(await second.$('[data-testid="grid-state"]').getText(), 'Grid off');
  } finally {
    await second.deleteSession();
    rmSync(profilesFile, { force: true });
  }
});

test('a backend failure at start-up becomes a visible notice', async () => {
  // A folder in the file's place cannot be read (a damaged file would be kept aside instead).
  mkdirSync(profilesFile, { recursive: true });
  const browser = await startApp();
  try {
    const notice = await browser.$('[data-testid="notice"][data-kind="error"]');
    await notice.waitForDisplayed({ timeout: 10000 });
    assert.match(await notice.getText(), /Machine profiles could not be loaded: .*read machine profile database/);
    assert.equal(await browser.$('[data-testid="machine-profile"]').getText(), 'Machine profiles unavailable');
  } finally {
    await browser.deleteSession();
    rmSync(profilesFile, { force: true, recursive: true });
  }
});

test('damaged stored files at start-up are kept aside and each is named in a notice with its copy', async () => {
  const files = damageStoredFiles();
  const browser = await startApp();
  try {
    for (const f of files) {
      await waitForNotice(browser, `${f} is damaged`);
      const kept = readdirSync(join(f, '..')).filter((n) => n.startsWith(`${basename(f)}.broken-`));
      assert.equal(kept.length, 1, `${f} kept aside once`);
      assert.equal(readFileSync(join(f, '..', kept[0]), 'utf8'), '{"truncated": [');
      await waitForNotice(browser, `it was kept as ${join(f, '..', kept[0])}`);
    }
  } finally {
    await browser.deleteSession();
    removeStoredFiles(files);
  }
});

test('notices stay clear of the side panel and the status line, from 1366x768 up', async () => {
  // Damaged stored files give long warnings that stay for half a minute.
  const files = damageStoredFiles();
  const browser = await startApp();
  try {
    for (const f of files) await waitForNotice(browser, `${f} is damaged`);
    const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Quorvel'], { encoding: 'utf8' }).trim().split('\n')[0];
    for (const [width, height] of [[1366, 768], [1920, 1080]]) {
      execFileSync('xdotool', ['windowsize', id, String(width), String(height)]);
      await browser.waitUntil(async () => (await browser.execute(() => window.innerWidth)) === width, {
        timeout: 5000,
        timeoutMsg: `the page did not take the width ${width}`,
      });
      const layout = await browser.execute(() => {
        const rect = (el) => {
          const r = el.getBoundingClientRect();
          return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
        };
        const one = (id) => rect(document.querySelector(`[data-testid="${id}"]`));
        return {
          panel: one('side-panel'),
          stop: one('machine-stop'),
          status: one('status-bar'),
          area: one('notices'),
          notices: [...document.querySelectorAll('[data-testid="notice"]')].map(rect),
        };
      });
      const at = `at ${width}x${height}`;
      assert.ok(layout.notices.length >= 2, `${at}: the notices show`);
      assert.ok(layout.stop.right <= layout.panel.right && layout.stop.left >= layout.panel.left, `${at}: Stop is in the side panel`);
      for (const box of [layout.area, ...layout.notices]) {
        assert.ok(box.width > 0, `${at}: ${JSON.stringify(box)} is drawn`);
        assert.ok(box.right <= layout.panel.left, `${at}: ${JSON.stringify(box)} reaches into the side panel ${JSON.stringify(layout.panel)}`);
        assert.ok(box.bottom <= layout.status.top, `${at}: ${JSON.stringify(box)} covers the status line ${JSON.stringify(layout.status)}`);
        assert.ok(box.left >= 0, `${at}: ${JSON.stringify(box)} leaves the window`);
      }
    }
  } finally {
    await browser.deleteSession();
    removeStoredFiles(files);
  }
});

test('menu actions reach the frame: Toggle Grid acts on the canvas only', async () => {
  const browser = await startApp();
  try {
    const grid = () => browser.$('[data-testid="grid-state"]').getText();
    const before = await grid();
    const toggled = before === 'Grid on' ? 'Grid off' : 'Grid on';
    execFileSync('xdotool', ['mousemove', '960', '540', 'key', 'ctrl+g']);
    await browser.waitUntil(async () => (await grid()) === toggled, { timeout: 5000, timeoutMsg: 'Toggle Grid did not reach the page' });

    // While the preview shows, Toggle Grid does nothing.
    await browser.$('[data-testid="view-preview"]').click();
    execFileSync('xdotool', ['key', 'ctrl+g']);
    // Zoom In goes through the same path and is heard, so the grid key had its turn too.
    await browser.execute(() => {
      window.__zoom = 0;
      window.quorvel.on('menu:action', (a) => a.type === 'view.zoomIn' && window.__zoom++);
    });
    execFileSync('xdotool', ['key', 'ctrl+equal']);
    await browser.waitUntil(async () => (await browser.execute(() => window.__zoom)) === 1, { timeout: 5000 });
    assert.equal(await grid(), toggled);
  } finally {
    await browser.deleteSession();
  }
});

test('copy and paste in a text field go through the native menu and the shell clipboard', async () => {
  const browser = await startApp();
  try {
    await browser.execute(() => {
      const input = document.createElement('input');
      input.type = 'text';
      input.id = 'e2e-field';
      input.value = 'laser cut';
      document.body.appendChild(input);
      input.focus();
      input.setSelectionRange(0, 5);
    });
    // The menu's accelerator takes Ctrl+C before the web view sees it; its action copies the field's selection.
    execFileSync('xdotool', ['mousemove', '960', '540', 'key', 'ctrl+c']);
    const readClipboard = () => browser.executeAsync((done) => window.quorvel.clipboard.readText().then(done, () => done(null)));
    await browser.waitUntil(async () => (await readClipboard()) === 'laser', { timeout: 5000, timeoutMsg: 'Copy did not reach the clipboard' });

    await browser.execute(() => {
      const input = document.getElementById('e2e-field');
      input.focus();
      input.setSelectionRange(input.value.length, input.value.length);
    });
    execFileSync('xdotool', ['key', 'ctrl+v']);
    await browser.waitUntil(async () => (await browser.execute(() => document.getElementById('e2e-field').value)) === 'laser cutlaser', {
      timeout: 5000,
      timeoutMsg: 'Paste did not reach the field',
    });
  } finally {
    await browser.deleteSession();
  }
});

test('a second launch brings the running window forward and ends, leaving the first one working', async () => {
  const browser = await startApp();
  try {
    const out = execFileSync(process.env.QUORVEL_APP, [], { timeout: 15000, encoding: 'utf8' });
    assert.match(out, /already running/);
    assert.notEqual(await browser.$('[data-testid="version"]').getText(), '…');
  } finally {
    await browser.deleteSession();
  }
  // Once the first one is closed, the next launch is a window of its own again.
  const again = await startApp();
  await again.deleteSession();
});
