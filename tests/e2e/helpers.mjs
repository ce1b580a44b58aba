// Starting and ending sessions of the real application through WebKitWebDriver.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { remote } from 'webdriverio';

export async function startApp() {
  const browser = await remote({
    hostname: '127.0.0.1',
    port: Number(process.env.QUORVEL_DRIVER_PORT),
    logLevel: 'error',
    connectionRetryCount: 0,
    connectionRetryTimeout: 30000,
    capabilities: {
      'webkitgtk:browserOptions': { binary: process.env.QUORVEL_APP, args: ['--automation'] },
      'wdio:enforceWebDriverClassic': true,
    },
  });
  // The page is ready once the backend answered its first call. The wait is for the application's
  // whole start (its web processes, the page's script, the first answers): 7-9 s on a machine
  // loaded twice over its cores, and it grows with the load.
  await browser.waitUntil(async () => (await browser.$('[data-testid="version"]').getText()) !== '…', {
    timeout: 60000,
    timeoutMsg: 'the page did not show the version',
  });
  return browser;
}

// Calls a bound operation from inside the page: {ok, value} or {ok: false, failure} (a value with an "error" key would read as a driver error).
export function callInPage(browser, name, ...args) {
  return browser.executeAsync(
    (opName, opArgs, done) => {
      window.quorvel.call(opName, ...opArgs).then(
        (value) => done({ ok: true, value }),
        (failure) => done({ ok: false, failure }),
      );
    },
    name,
    args,
  );
}

// Delivers an event to the page as the backend would.
export const dispatch = (browser, name, ...values) =>
  browser.execute((n, v) => window.__quorvelDispatch(n, v), name, values);

export const byTestId = (browser, id) => browser.$(`[data-testid="${id}"]`);

// Types a text over a field's whole content, as a user does (all of it selected, then typed).
// A WebDriver clear is not used: it empties the field behind the page's back (the page sees no
// change), so any render of the page before the keys arrive puts the shown value back and the
// keys are added to it.
export async function typeOver(browser, el, text) {
  await el.click();
  await browser.keys(['Control', 'a']);
  await el.addValue(String(text));
}

// Types a number into the field with this test id and waits until it shows the value.
export async function setNumberField(browser, testId, value) {
  const el = await byTestId(browser, testId);
  await typeOver(browser, el, value);
  await browser.keys('Enter');
  await browser.waitUntil(async () => Math.abs(Number(await el.getValue()) - value) < 0.01, {
    timeout: 5000,
    timeoutMsg: `field ${testId} did not take ${value}`,
  });
}

// Puts a long text into a text field at once, as a paste would (typing it key by key is slow).
export const fillText = (browser, testId, text) =>
  browser.execute((id, value) => {
    const el = document.querySelector(`[data-testid="${id}"]`);
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, testId, text);

// Sets a toolbar field of the selection (millimetres, Y up).
export const setField = (browser, id, value) => setNumberField(browser, `field-${id}`, value);

export const near = (got, want, tol, what) =>
  assert.ok(Math.abs(got - want) <= tol, `${what}: ${got} is not within ${tol} of ${want}`);

export async function objectCount(browser) {
  return Number(await (await byTestId(browser, 'design-canvas')).getAttribute('data-object-count'));
}

// Imports through the page's import path, the backend's "image-selected" event; the import is selected.
export async function importImage(browser, ...values) {
  const before = await objectCount(browser);
  await dispatch(browser, 'image-selected', ...values);
  await browser.waitUntil(async () => (await objectCount(browser)) === before + 1, { timeout: 10000, timeoutMsg: 'the import was not placed' });
}

export const importSvg = (browser, svg) =>
  importImage(browser, `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`, svg, 'svg');

// The selection's toolbar fields (mm, Y up, degrees).
export async function fields(browser) {
  const read = async (id) => Number(await (await byTestId(browser, `field-${id}`)).getValue());
  return { x: await read('x'), y: await read('y'), w: await read('w'), h: await read('h'), rotation: await read('rotation') };
}

// The fields follow a click or a typed value on the page's next render: wait for what the step
// must have brought rather than reading them once.
export async function waitForFields(browser, ok, message) {
  let last;
  await browser.waitUntil(async () => ok((last = await fields(browser))), { timeout: 5000, timeoutMsg: message })
    .catch((e) => assert.fail(`${message}: ${JSON.stringify(last)} (${e.message})`));
  return last;
}

// Places the selection's box at x, y (mm, Y up) with the given unrotated width.
export async function place(browser, { x, y, w }) {
  await setField(browser, 'w', w);
  await setField(browser, 'x', x);
  await setField(browser, 'y', y);
}

// Waits for a notice that contains `text` (a notice fades in: its text reads as empty until it shows).
export async function waitForNotice(browser, text, timeout = 10000) {
  let seen = [];
  await browser
    .waitUntil(async () => (seen = await browser.$$('[data-testid="notice"]').map((n) => n.getText())).some((t) => t.includes(text)), { timeout })
    .catch(() => assert.fail(`no notice "${text}"; notices: ${seen.join(' | ')}`));
}

// The moves made with the laser on (S above 0) as [x0, y0, x1, y1, s] in mm, from G-code text with
// modal motion (a line of coordinates alone moves as the last G0/G1/G2/G3 did).
export function burns(gcode) {
  let x = 0, y = 0, s = 0, on = false, motion = 0;
  const out = [];
  for (const raw of gcode.split('\n')) {
    const line = raw.replace(/;.*$|\(.*?\)/g, '').trim().toUpperCase();
    if (line === '') continue;
    const words = [...line.matchAll(/([A-Z])\s*(-?\d*\.?\d+)/g)].map((m) => [m[1], Number(m[2])]);
    const word = (letter) => words.find(([l]) => l === letter)?.[1];
    for (const [l, v] of words) {
      if (l === 'M' && (v === 3 || v === 4)) on = true;
      if (l === 'M' && v === 5) on = false;
      if (l === 'G' && v >= 0 && v <= 3 && Number.isInteger(v)) motion = v;
    }
    const ns = word('S');
    if (ns !== undefined) s = ns;
    const nx = word('X') ?? x;
    const ny = word('Y') ?? y;
    if ((nx !== x || ny !== y) && on && s > 0 && motion !== 0) out.push([x, y, nx, ny, s]);
    x = nx;
    y = ny;
  }
  return out;
}

export const PX_PER_MM = 3.78;

// The viewport point of a canvas place given in millimetres, Y up from the work area's bottom.
export async function screenAt(browser, xMM, yMM) {
  // Read once the canvas has held still for two frames: a panel or hint that has just opened
  // fits the canvas to its new size a frame or two later.
  const geo = await browser.executeAsync((done) => {
    const read = () => {
      const el = document.querySelector('[data-testid="design-canvas"]');
      const r = el.getBoundingClientRect();
      return JSON.stringify({ left: r.left, top: r.top, view: JSON.parse(el.dataset.view), area: JSON.parse(el.dataset.workArea) });
    };
    const t0 = performance.now();
    let last = read();
    let still = 0;
    const look = () => {
      const now = read();
      still = now === last ? still + 1 : 0;
      last = now;
      if (still >= 2) done({ still: JSON.parse(last) });
      else if (performance.now() - t0 > 10000) done({ moving: last });
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }).then((r) => r.still ?? assert.fail(`the canvas did not hold still for two frames: ${r.moving}`));
  return {
    x: Math.round(geo.left + geo.view.panX + xMM * PX_PER_MM * geo.view.zoom),
    y: Math.round(geo.top + geo.view.panY + (geo.area.heightMM - yMM) * PX_PER_MM * geo.view.zoom),
  };
}

export const clickAt = (browser, p) =>
  browser.action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ x: p.x, y: p.y, origin: 'viewport' }).down({ button: 0 }).up({ button: 0 }).perform();

// The id of the machine profile the page uses (the status bar shows its display name).
export const activeProfileId = async (browser) => (await byTestId(browser, 'machine-profile')).getAttribute('data-active-profile-id');

// The program the last generation made, as the backend keeps it.
export async function generatedGCode(browser) {
  const r = await callInPage(browser, 'GetCurrentGCodeString');
  assert.ok(r.ok, `no G-code: ${r.failure}`);
  return r.value;
}

export const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10000 }).trim();

// Gives the keyboard to the window titled `title` (a regular expression) once it shows, as a
// window manager would (there is none under Xvfb); returns its id. The keys typed next are
// queued behind the focus change, so they reach the window's own focused field.
export function focusWindow(title) {
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', title).split('\n')[0];
  xdotool('windowfocus', '--sync', id);
  return id;
}

// Answers the GTK file chooser titled `title` (a regular expression) by typing `path` into it.
export async function answerFileDialog(title, path) {
  focusWindow(title);
  xdotool('key', 'ctrl+a');
  xdotool('type', '--delay', '10', path);
  xdotool('key', 'Return');
}

// An RGB PNG of w x h pixels all of one grey level (0 black).
export function solidPng(w, h, level = 0) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const rows = Buffer.alloc((w * 3 + 1) * h, level);
  for (let y = 0; y < h; y++) rows[y * (w * 3 + 1)] = 0; // filter byte
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Waits for a state outside the page (a file, a window, what a simulator received): polls `check`
// until it gives a true value, which it returns; fails with `message` (a text, or a function
// that says what was seen) once `timeout` ms have passed.
export async function waitFor(check, message, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() >= deadline) assert.fail(typeof message === 'function' ? message() : message);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// What the application has written on its standard output in this test file's run.
export const appLog = () => readFileSync(process.env.QUORVEL_E2E_LOG, 'utf8');

// The text of a file the application writes, once it is there and not empty.
export async function waitForFileText(browser, path, timeoutMsg) {
  let text = '';
  await browser.waitUntil(() => {
    try {
      text = readFileSync(path, 'utf8');
    } catch {
      return false;
    }
    return text.length > 0;
  }, { timeout: 15000, timeoutMsg });
  return text;
}
