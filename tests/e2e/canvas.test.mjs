// The design canvas in the real application: pictures imported through the native file dialog
// are placed, rotated, moved and undone, and the screen shows them where the fields say.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callInPage, fields, focusWindow, startApp, typeOver, waitFor, waitForFields, xdotool } from './helpers.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = (name) => join(here, 'fixtures', name);
const PX_PER_MM = 3.78;

// Whether the dialog's Open button (at its bottom right) is drawn usable: dark text on it.
function openUsable(id) {
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  const x = Number(g.X) + Number(g.WIDTH) - 88, y = Number(g.Y) + Number(g.HEIGHT) - 38;
  const txt = execFileSync('import', ['-window', 'root', '-crop', `80x26+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8', timeout: 10000 });
  return [...txt.matchAll(/#([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})/gi)].filter((m) => m.slice(1).every((h) => parseInt(h, 16) < 90)).length > 10;
}

// Types the path into the open dialog's location field, which Ctrl+L opens with the keyboard
// in it. The chooser takes a typed location up a moment after the last key and ignores Return
// until then; it shows that it has by making Open usable. Keys that reach the chooser before
// all of it is realized are dropped (GTK says so on the log), so the path is typed over again
// while Open stays unusable.
async function answerFileDialog(path) {
  const id = focusWindow('^Import File$');
  for (let attempt = 1; ; attempt++) {
    xdotool('key', 'ctrl+l');
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '10', path);
    try {
      await waitFor(() => openUsable(id), `the file dialog did not take up ${path}`, 3500);
      break;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
  xdotool('key', 'Return');
}

async function importThroughDialog(browser, path) {
  const before = Number(await (await browser.$('[data-testid="design-canvas"]')).getAttribute('data-object-count'));
  await (await browser.$('[data-testid="canvas-import"]')).click();
  await answerFileDialog(path);
  await browser.waitUntil(
    async () => Number(await (await browser.$('[data-testid="design-canvas"]')).getAttribute('data-object-count')) === before + 1,
    { timeout: 10000, timeoutMsg: `${path} was not placed` },
  );
}

async function setField(browser, id, value) {
  const el = await browser.$(`[data-testid="field-${id}"]`);
  await typeOver(browser, el, value);
  await browser.keys('Enter');
}

// Colour on screen at a point given in millimetres (Y up from the work area's bottom edge).
async function colourAtMM(browser, xMM, yMM) {
  const geo = await browser.execute(() => {
    const el = document.querySelector('[data-testid="design-canvas"]');
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, view: JSON.parse(el.dataset.view), area: JSON.parse(el.dataset.workArea) };
  });
  const cx = xMM * PX_PER_MM, cy = (geo.area.heightMM - yMM) * PX_PER_MM;
  const sx = Math.round(geo.left + geo.view.panX + cx * geo.view.zoom);
  const sy = Math.round(geo.top + geo.view.panY + cy * geo.view.zoom);
  const dir = mkdtempSync(join(tmpdir(), 'qv-shot-'));
  try {
    const file = join(dir, 'shot.png');
    await browser.saveScreenshot(file);
    const txt = execFileSync('convert', [file, '-crop', `1x1+${sx}+${sy}`, '-depth', '8', 'txt:-']).toString();
    const m = /#([0-9A-F]{6})/i.exec(txt);
    return m[1].toUpperCase();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The canvas redraws on the next frame: wait for the colour rather than reading it once.
async function expectColour(browser, xMM, yMM, want, message) {
  let last = '';
  await browser.waitUntil(async () => want((last = await colourAtMM(browser, xMM, yMM))), {
    timeout: 5000,
    timeoutMsg: `${message} (colour #${last})`,
  }).catch((e) => assert.fail(`${message}: #${last} (${e.message})`));
}

const isRed = (hex) => hex.startsWith('FF') && parseInt(hex.slice(2, 4), 16) < 60 && parseInt(hex.slice(4), 16) < 60;
const isBlue = (hex) => parseInt(hex.slice(0, 2), 16) < 60 && hex.endsWith('FF');
// The empty work area: white, or a faint grid line.
const isBlank = (hex) => [0, 2, 4].every((i) => parseInt(hex.slice(i, i + 2), 16) >= 0xd0);

test('imported pictures are placed, rotated, moved and undone on the canvas', async () => {
  const browser = await startApp();
  try {
    await browser.$('[data-testid="design-canvas"]').waitForExist({ timeout: 10000 });
    const area = await browser.execute(() => JSON.parse(document.querySelector('[data-testid="design-canvas"]').dataset.workArea));

    // A 40 x 20 picture fills 80 % of the work area's width, centred, Y measured upward.
    await importThroughDialog(browser, fixture('red-40x20.png'));
    let f = await fields(browser);
    const w = Math.min(area.widthMM * 0.8, area.heightMM * 0.8 * 2);
    assert.ok(Math.abs(f.w - w) < 0.02, `width ${f.w}`);
    assert.ok(Math.abs(f.h - w / 2) < 0.02, `height ${f.h}`);
    assert.ok(Math.abs(f.x - (area.widthMM - w) / 2) < 0.02, `x ${f.x}`);
    assert.ok(Math.abs(f.y - (area.heightMM - w / 2) / 2) < 0.02, `y ${f.y}`);
    const mid = { x: area.widthMM / 2, y: area.heightMM / 2 };
    await expectColour(browser, mid.x, mid.y, isRed, 'the picture is drawn at its place');
    // Three quarters of the way to its right end lies inside the picture now, outside once turned.
    const side = { x: mid.x + w * 0.375, y: mid.y + 1.3 }; // off the grid lines
    await expectColour(browser, side.x, side.y, isRed, 'the right end of the picture is drawn');

    await (await browser.$('[data-testid="canvas-rotate-cw"]')).click();
    f = await waitForFields(browser, (v) => v.rotation === 90, 'the quarter turn reached the fields');
    assert.equal(f.rotation, 90);
    await expectColour(browser, side.x, side.y, isBlank, 'the turned picture leaves its old right end');
    await expectColour(browser, mid.x, mid.y + w * 0.375, isRed, 'and reaches up instead');

    // The SVG arrives sanitised and lands on top, centred.
    await importThroughDialog(browser, fixture('blue-bar.svg'));
    assert.notEqual(await browser.getTitle(), 'pwned');
    await expectColour(browser, mid.x, mid.y, isBlue, 'the SVG is drawn on top');

    // Typed position and rotation move and turn it; the screen follows the fields.
    await setField(browser, 'x', 2);
    await setField(browser, 'y', 3);
    f = await waitForFields(browser, (v) => v.x === 2 && v.y === 3, 'the typed position reached the fields');
    assert.equal(f.x, 2);
    assert.equal(f.y, 3);
    await expectColour(browser, 2 + f.w / 2, 3 + f.h / 2, isBlue, 'the SVG is drawn where its fields say');
    await setField(browser, 'rotation', 45);
    assert.equal((await waitForFields(browser, (v) => v.rotation === 45, 'the typed turn reached the fields')).rotation, 45);

    // Undo takes back the turn and the move, one step each.
    await (await browser.$('[data-testid="canvas-undo"]')).click();
    assert.equal((await waitForFields(browser, (v) => v.rotation === 0, 'undo took back the turn')).rotation, 0);
    await (await browser.$('[data-testid="canvas-undo"]')).click();
    await waitForFields(browser, (v) => v.y !== 3, 'undo took back the typed Y');
    await (await browser.$('[data-testid="canvas-undo"]')).click();
    f = await waitForFields(browser, (v) => v.x !== 2, 'undo took back the typed X');
    assert.ok(Math.abs(f.x - (area.widthMM - f.w) / 2) < 0.02, `x back to centre: ${f.x}`);
    await (await browser.$('[data-testid="canvas-redo"]')).click();
    assert.equal((await waitForFields(browser, (v) => v.x === 2, 'redo brought the typed X back')).x, 2);
  } finally {
    await browser.deleteSession();
  }
});

// A drawing of many shapes (two halves of small squares, over a megabyte), plain or with a
// gradient, shows its halves where the object lies once the canvas has its picture.
function halvesSvg(left, right, extra = '') {
  const out = [];
  for (let x = 0; x < 200; x++) {
    for (let y = 0; y < 100; y++) out.push(`<path fill="${x < 100 ? left : right}" d="M${x} ${y}h1.2v1.2h-1.2z"/>`);
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100">${extra}${out.join('')}</svg>`;
}

test('a large drawing is painted on the canvas where the object lies', async () => {
  const browser = await startApp();
  try {
    const canvas = await browser.$('[data-testid="design-canvas"]');
    await canvas.waitForExist({ timeout: 10000 });
    const area = await browser.execute(() => JSON.parse(document.querySelector('[data-testid="design-canvas"]').dataset.workArea));
    const w = Math.min(area.widthMM * 0.8, area.heightMM * 0.8 * 2);
    const mid = { x: area.widthMM / 2, y: area.heightMM / 2 + 1.3 }; // off the grid lines
    const cases = [
      ['of plain shapes', halvesSvg('#f00', '#00f'), isRed, isBlue],
      ['with a gradient', halvesSvg('#00f', '#f00', '<defs><linearGradient id="g"/></defs><rect x="300" width="1" height="1" fill="url(#g)"/>'), isBlue, isRed],
    ];
    for (const [n, [what, svg, leftIs, rightIs]] of cases.entries()) {
      assert.ok(Buffer.from(svg).toString('base64').length > 1000000, `${what}: the drawing is large`);
      await browser.execute((s) => window.__quorvelDispatch('image-selected', ['data:image/svg+xml;base64,' + btoa(s), s, 'svg', null, 'halves']), svg);
      await browser.waitUntil(async () => Number(await canvas.getAttribute('data-object-count')) === n + 1 && (await canvas.getAttribute('data-pictures-waiting')) === '0', {
        timeout: 60000,
        timeoutMsg: `the drawing ${what} was not placed and painted`,
      });
      await expectColour(browser, mid.x - w / 4, mid.y, leftIs, `the left half of the drawing ${what}`);
      await expectColour(browser, mid.x + w / 4, mid.y, rightIs, `the right half of the drawing ${what}`);
      // (Away from the handles of the selection's frame.)
      await expectColour(browser, mid.x - w / 2 - 1, mid.y + w / 8, isBlank, `beside the drawing ${what}`);
      // Zoomed in on the drawing's middle, and back out: its picture is made again for each size.
      for (const [dir, view] of [['in', -1], ['out', 1]]) {
        const before = await canvas.getAttribute('data-view');
        await browser.execute((deltaY) => {
          const box = document.querySelector('[data-testid="design-canvas"] .konvajs-content').getBoundingClientRect();
          const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
          for (let i = 0; i < 3; i++) document.querySelector('[data-testid="design-canvas"] .konvajs-content').dispatchEvent(new WheelEvent('wheel', { ...at, deltaY, bubbles: true, cancelable: true }));
        }, view);
        await browser.waitUntil(async () => (await canvas.getAttribute('data-view')) !== before && (await canvas.getAttribute('data-pictures-waiting')) === '0', {
          timeout: 60000,
          timeoutMsg: `the drawing ${what} was not painted again after a zoom ${dir}`,
        });
        const zoom = JSON.parse(await canvas.getAttribute('data-view')).zoom;
        const shown = JSON.parse(before).zoom;
        const half = (w / 4) * Math.min(1, shown / zoom); // still on screen when zoomed in
        await expectColour(browser, mid.x - half, mid.y, leftIs, `the left half of the drawing ${what} zoomed ${dir}`);
        await expectColour(browser, mid.x + half, mid.y, rightIs, `the right half of the drawing ${what} zoomed ${dir}`);
      }
    }
    // The bitmap the canvas shows of such a drawing comes from the backend, drawn as the file is.
    const shown = await callInPage(browser, 'RenderDrawingPicture', 'data:image/svg+xml;base64,' + Buffer.from(halvesSvg('#f00', '#00f')).toString('base64'), 400, 200);
    assert.ok(shown.ok, `the backend made no bitmap of the drawing: ${shown.failure}`);
    assert.match(shown.value, /^data:image\/png;base64,/);
  } finally {
    await browser.deleteSession();
  }
});

// A large drawing is parsed a piece at a time: in this engine the pieces make the tree of a parse
// at once wherever they are cut (in a tag, a value, an entity, text), and what the drawing would
// run or load stays inert.
test('a drawing parsed in pieces is the drawing parsed at once, and inert', async () => {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await startApp();
  try {
    const fixtures = [
      '<svg viewBox="0 0 10 10"><path d="M0 0h5" fill="a&amp;b"/><title>a &lt; b &#x41;</title>text</svg>',
      '<svg><g transform="scale(2)"><text x="1">x &gt; y</text></g><rect width="1" height="1"/></svg>',
    ];
    const differing = await browser.execute((all) => {
      const out = [];
      for (const markup of all) {
        const once = new DOMParser().parseFromString(markup, 'text/html').body.innerHTML;
        for (let cut = 1; cut < markup.length; cut++) {
          const doc = document.implementation.createHTMLDocument('');
          doc.open();
          doc.write(markup.slice(0, cut));
          doc.write(markup.slice(cut));
          doc.close();
          if (doc.body.innerHTML !== once) out.push(`${markup.slice(0, cut)} | ${markup.slice(cut)}: ${doc.body.innerHTML}`);
        }
      }
      return out;
    }, fixtures);
    assert.deepEqual(differing, []);

    // Through the import, in pieces (the drawing is larger than one), a drawing that would run
    // script and fetch pictures if its markup were live.
    const hostile =
      `<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 200 100" onload="window.__qvRan = 'svg'">` +
      `<script>window.__qvRan = 'script'</script><image href="${origin}/image.png" width="10" height="10"/>` +
      `<foreignObject><img xmlns="http://www.w3.org/1999/xhtml" src="${origin}/img.png" onerror="window.__qvRan = 'img'"/></foreignObject>` +
      '<path fill="#f00" d="M0 0h1v1h-1z"/>'.repeat(40000) + '</svg>';
    const canvas = await browser.$('[data-testid="design-canvas"]');
    await browser.execute((s) => window.__quorvelDispatch('image-selected', ['data:image/svg+xml;base64,' + btoa(s), s, 'svg', null, 'hostile']), hostile);
    await browser.waitUntil(async () => Number(await canvas.getAttribute('data-object-count')) === 1 && (await canvas.getAttribute('data-pictures-waiting')) === '0', {
      timeout: 60000,
      timeoutMsg: 'the drawing was not placed and painted',
    });
    assert.equal(await browser.execute(() => window.__qvRan ?? null), null);
    assert.deepEqual(requests, []);
  } finally {
    await browser.deleteSession();
    server.close();
  }
});
