import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callInPage, startApp } from './helpers.mjs';

test('the page loads from the embedded assets and talks to the backend', async () => {
  const browser = await startApp();
  try {
    assert.match(await browser.getUrl(), /^quorvel:\/\/app\//);
    assert.equal(await browser.getTitle(), 'Quorvel');
    assert.equal(await browser.$('[data-testid="version"]').getText(), 'dev');

    // A bound call round-trips, and a wrong argument is an error text, not a crash.
    assert.deepEqual(await callInPage(browser, 'GetVersion'), { ok: true, value: 'dev' });
    const bad = await callInPage(browser, 'SetWindowTitle', 5);
    assert.equal(bad.ok, false);
    assert.match(bad.failure, /SetWindowTitle: argument 1: expected text/);
    assert.deepEqual(await callInPage(browser, 'NoSuchOperation'),
                     { ok: false, failure: 'unknown operation NoSuchOperation' });

    // The native menu's accelerator, pressed on the real X display (WebDriver's keys go to the
    // page only), reaches the page as "menu:action"; an unsubscribed listener hears nothing.
    await browser.execute(() => {
      window.__heard = { kept: [], dropped: [] };
      const off = window.quorvel.on('menu:action', (a) => window.__heard.dropped.push(a.type));
      window.quorvel.on('menu:action', (a) => window.__heard.kept.push(a.type));
      off();
    });
    execFileSync('xdotool', ['mousemove', '960', '540', 'key', 'ctrl+g']);
    await browser.waitUntil(async () => (await browser.execute(() => window.__heard.kept.length)) === 1, {
      timeout: 5000,
      timeoutMsg: 'no menu:action event reached the page',
    });
    assert.deepEqual(await browser.execute(() => window.__heard), { kept: ['view.toggleGrid'], dropped: [] });
    // The frame's own handler of the action toggled the grid preference.
    assert.equal(await browser.$('[data-testid="grid-state"]').getText(), 'Grid off');
    assert.equal(await browser.execute(() => localStorage.getItem('showGrid')), 'false');
  } finally {
    await browser.deleteSession();
  }
});

test('preferences in local storage survive a restart', async () => {
  const first = await startApp();
  try {
    await first.execute(() => localStorage.setItem('theme', 'dark'));
  } finally {
    await first.deleteSession();
  }
  const second = await startApp();
  try {
    assert.equal(await second.execute(() => localStorage.getItem('theme')), 'dark');
  } finally {
    await second.deleteSession();
  }
});
