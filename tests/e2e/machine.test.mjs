// The machine panel against the simulated GRBL on a pseudo-terminal: the simulator's port is
// offered through QUORVEL_SERIAL_PORTS (a link to it, made before the list is refreshed), and
// what the controller received is read from the simulator's log.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, symlinkSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { burns, activeProfileId, byTestId, callInPage, generatedGCode, importSvg, place, startApp, waitFor } from './helpers.mjs';

const SIM = process.env.QUORVEL_SERIAL_SIM ?? join(dirname(process.env.QUORVEL_APP), 'internal/serial/serial_sim');
const PORT_LINK = (process.env.QUORVEL_SERIAL_PORTS ?? '').split(':')[0];

// Starts the simulator; resolves once it printed its port, which PORT_LINK then leads to.
async function startSim(args = []) {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-sim-'));
  const log = join(dir, 'received.log');
  const child = spawn(SIM, ['--log', log, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^PORT (\S+)$/m);
      if (m) resolve(m[1]);
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`serial_sim ended (${code})`)));
  });
  symlinkSync(port, PORT_LINK);
  const received = () => {
    try {
      return readFileSync(log, 'utf8');
    } catch {
      return '';
    }
  };
  const stop = () => {
    child.removeAllListeners('exit');
    child.kill('SIGTERM');
    try {
      unlinkSync(PORT_LINK);
    } catch {
      // already gone
    }
    rmSync(dir, { recursive: true, force: true });
  };
  return { port, received, lines: () => received().split('\n'), stop };
}

async function waitForText(browser, id, want, timeout = 10000) {
  const el = await byTestId(browser, id);
  await browser.waitUntil(async () => (await el.isExisting()) && want.test(await el.getText()), {
    timeout,
    timeoutMsg: `${id} did not show ${want}`,
  });
}

const waitForReceived = (sim, want, what, timeout = 10000) =>
  waitFor(() => want(sim), () => `the controller did not receive ${what}; it received:\n${sim.received().slice(-2000)}`, timeout);

const count = (sim, line) => sim.lines().filter((l) => l === line).length;

test('the machine panel connects, jogs, homes, test-fires, sets and clears the origin and disconnects', async (t) => {
  assert.ok(PORT_LINK, 'QUORVEL_SERIAL_PORTS names no port');
  const sim = await startSim();
  t.after(() => sim.stop());
  const browser = await startApp();
  t.after(() => browser.deleteSession());

  await (await byTestId(browser, 'machine-refresh')).click();
  const offered = await browser.$(`[data-testid="machine-device"] option[value="${PORT_LINK}"]`);
  await offered.waitForExist({ timeout: 10000, timeoutMsg: 'the simulated port was not offered' });
  // Choosing the device only chooses it; Connect connects to it.
  await (await byTestId(browser, 'machine-device')).selectByAttribute('value', PORT_LINK);
  await waitForText(browser, 'machine-state', /^disconnected$/);
  await (await byTestId(browser, 'machine-connect')).click();
  await waitForText(browser, 'machine-state', /^connected$/);
  // The controller's own limits: $30=1000, the slower of $110 and $111.
  await waitForText(browser, 'machine-limits', /S max 1000.*feed ≤ 4000 mm\/min/);
  await waitForReceived(sim, (s) => count(s, 'G92 X0 Y0') === 1, 'the session origin');

  await (await byTestId(browser, 'jog-right')).click();
  await waitForReceived(sim, (s) => s.lines().some((l) => /^\$J=G21 G91 X5\.000 Y0\.000 F6000$/.test(l)), 'the jog');

  await (await byTestId(browser, 'jog-home')).click();
  await waitForReceived(sim, (s) => s.lines().includes('G0 X0.000 Y0.000'), 'the move home');

  // A click is the shortest hold: on, then off after at least 200 ms. The controls are off
  // until the head is home.
  const fire = await byTestId(browser, 'machine-test-fire');
  await fire.waitForEnabled({ timeout: 10000, timeoutMsg: 'the controls stayed off after the move home' });
  await fire.click();
  await waitForReceived(
    sim,
    (s) => {
      const l = s.lines();
      const on = l.findIndex((x) => /^M3 S\d+$/.test(x));
      return on >= 0 && l.indexOf('M5', on) > on;
    },
    'the test fire and laser off',
  );

  await (await byTestId(browser, 'origin-set')).click();
  await waitForReceived(sim, (s) => count(s, 'G92 X0 Y0') === 2, 'the custom origin');
  const clear = await byTestId(browser, 'origin-clear');
  await clear.waitForExist({ timeout: 10000 });
  await clear.click();
  await waitForReceived(sim, (s) => s.lines().includes('G92.1'), 'the origin cleared');
  // The page takes the answer up: its button's row goes, and the side panel (scrolled to its
  // end) moves the machine panel down by that row. A press made before that lands on the
  // button and its release beside it: no click. Looked for again by the handle taken while
  // it stood: a new search can find the button as it goes ("stale element").
  await clear.waitForExist({ reverse: true, timeout: 10000, timeoutMsg: 'the page did not take up the cleared origin' });

  await (await byTestId(browser, 'machine-disconnect')).click();
  await waitForText(browser, 'machine-state', /^disconnected$/);
});

// Where a control is on the screen now (viewport pixels).
const rectOf = (browser, id) =>
  browser.execute((sel) => {
    const r = document.querySelector(`[data-testid="${sel}"]`)?.getBoundingClientRect();
    return r ? { x: r.x, y: r.y, w: r.width, h: r.height } : null;
  }, id);

// A press and release at a point of the screen, wherever the control that stood there went.
// The release comes once the page has drawn what the press brought, as a user's press lasts
// that long at least: a control the press moved is no longer under the release.
async function clickAt(browser, r) {
  const mouse = { id: 'mouse', parameters: { pointerType: 'mouse' } };
  await browser
    .action('pointer', mouse)
    .move({ x: Math.round(r.x + r.w / 2), y: Math.round(r.y + r.h / 2), origin: 'viewport' })
    .down()
    .perform(true);
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  await browser.action('pointer', mouse).up().perform();
}

test('status rows that come and go never move the controls of the machine panel', async (t) => {
  const sim = await startSim();
  t.after(() => sim.stop());
  const browser = await startApp();
  t.after(() => browser.deleteSession());

  await (await byTestId(browser, 'machine-refresh')).click();
  await (await browser.$(`[data-testid="machine-device"] option[value="${PORT_LINK}"]`)).waitForExist({ timeout: 10000 });
  await (await byTestId(browser, 'jog-right')).scrollIntoView();
  // A port with nothing behind it: the connection error row appears.
  await (await byTestId(browser, 'machine-raw-port')).setValue('/dev/quorvel-no-such-port');
  await (await byTestId(browser, 'machine-raw-open')).click();
  await waitForText(browser, 'machine-state', /^error$/, 20000);
  await (await byTestId(browser, 'machine-error')).waitForExist({ timeout: 10000 });
  const before = {};
  for (const id of ['jog-right', 'origin-set', 'machine-test-fire', 'machine-device', 'machine-connect']) before[id] = await rectOf(browser, id);

  // Connecting takes the error row and the connect hint away and shows the controller's limits.
  const device = await byTestId(browser, 'machine-device');
  if ((await device.getValue()) !== PORT_LINK) await device.selectByAttribute('value', PORT_LINK);
  await clickAt(browser, await rectOf(browser, 'machine-connect'));
  await waitForText(browser, 'machine-state', /^connected$/, 20000);
  await waitForText(browser, 'machine-limits', /S max 1000/);
  await waitForReceived(sim, (s) => count(s, 'G92 X0 Y0') === 1, 'the session origin');
  await (await byTestId(browser, 'origin-set')).waitForEnabled({ timeout: 10000 });
  for (const [id, r] of Object.entries(before)) {
    // Connect has become Disconnect in its place.
    const now = await rectOf(browser, id === 'machine-connect' ? 'machine-disconnect' : id);
    const sameX = id === 'machine-connect' || Math.abs(now.x - r.x) < 1;  // the wider label grows leftwards
    assert.ok(Math.abs(now.y - r.y) < 1 && sameX, `${id} moved from ${JSON.stringify(r)} to ${JSON.stringify(now)}`);
  }
  // The click lands where the button stood before the rows changed.
  await clickAt(browser, before['origin-set']);
  await waitForReceived(sim, (s) => count(s, 'G92 X0 Y0') === 2, 'the custom origin from a click where the button stood');

  // Setting the origin brings its Clear button; Disconnect stays where it was.
  const disconnect = await rectOf(browser, 'machine-disconnect');
  await (await byTestId(browser, 'origin-clear')).waitForExist({ timeout: 10000 });
  await clickAt(browser, disconnect);
  await waitForText(browser, 'machine-state', /^disconnected$/, 20000);
});

// A GRBL machine profile (S range 0 to 1000) made active and taken up by the page.
async function useGrblProfile(browser) {
  const profile = await callInPage(browser, 'SetActiveMachineProfile', 'ortur-laser-master-3');
  assert.equal(profile.ok, true, JSON.stringify(profile));
  await browser.refresh();
  await browser.waitUntil(async () => (await activeProfileId(browser)) === 'ortur-laser-master-3', {
    timeout: 20000,
    timeoutMsg: 'the page did not take up the GRBL profile',
  });
}

async function generate(browser) {
  await (await byTestId(browser, 'job-generate')).click();
  await browser.waitUntil(async () => (await byTestId(browser, 'job-send')).isEnabled(), { timeout: 60000, timeoutMsg: 'the job was not generated' });
  return Math.max(...burns(await generatedGCode(browser)).map((b) => b[4]));
}

test('a controller of another dialect than the profile is disconnected with the mismatch text', async (t) => {
  const sim = await startSim(['--dialect', 'marlin']);
  t.after(() => sim.stop());
  const browser = await startApp();
  t.after(() => browser.deleteSession());
  await useGrblProfile(browser);

  await (await byTestId(browser, 'machine-refresh')).click();
  await (await browser.$(`[data-testid="machine-device"] option[value="${PORT_LINK}"]`)).waitForExist({ timeout: 10000 });
  const device = await byTestId(browser, 'machine-device');
  if ((await device.getValue()) !== PORT_LINK) await device.selectByAttribute('value', PORT_LINK);
  await (await byTestId(browser, 'machine-connect')).click();
  await waitForText(browser, 'machine-state', /^error$/, 20000);
  await waitForText(
    browser,
    'machine-error',
    /^Connected controller is Marlin, but Settings is GRBL\. Open Settings > Controller Type, switch to Marlin, then reconnect\.$/,
  );
  const status = await callInPage(browser, 'GetConnectionStatus');
  assert.equal(status.value?.isConnected, false, JSON.stringify(status));
});

test('a port typed in, a job with progress, path and Stop, and the S range after the disconnect', async (t) => {
  // The controller's own S range ($30=255) differs from the profile's (1000); moves take real time.
  const sim = await startSim(['--setting', '30=255', '--time-scale', '1']);
  t.after(() => sim.stop());
  const browser = await startApp();
  t.after(() => browser.deleteSession());
  await useGrblProfile(browser);

  // The pseudo-terminal's own name is not listed: it becomes a Raw Port entry that refreshes keep.
  const entry = await byTestId(browser, 'machine-raw-port');
  await entry.setValue(sim.port);
  await (await byTestId(browser, 'machine-raw-open')).click();
  await waitForText(browser, 'machine-state', /^connected$/, 20000);
  await waitForText(browser, 'machine-limits', /^S max 255/);
  const refreshes = async () => Number(await (await byTestId(browser, 'machine-panel')).getAttribute('data-refreshes'));
  const refreshed = await refreshes();
  await (await byTestId(browser, 'machine-refresh')).click();
  await browser.waitUntil(async () => (await refreshes()) > refreshed, { timeout: 10000, timeoutMsg: 'the refresh did not end' });
  await waitForText(browser, 'machine-state', /^connected$/);
  assert.equal(await (await byTestId(browser, 'machine-device')).getValue(), `raw:${sim.port}`);
  assert.equal(await entry.getValue(), sim.port);

  await importSvg(browser, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect x="1" y="1" width="8" height="8" fill="none" stroke="#000"/></svg>');
  await place(browser, { x: 20, y: 10, w: 80 });
  assert.equal(await generate(browser), 255, 'made for the connected controller');

  await (await byTestId(browser, 'job-send')).click();
  await (await byTestId(browser, 'machine-printing')).waitForExist({ timeout: 20000, timeoutMsg: 'no send display' });
  await browser.waitUntil(async () => Number(await (await byTestId(browser, 'machine-progress')).getAttribute('value')) > 0, {
    timeout: 30000,
    interval: 100,
    timeoutMsg: 'the panel showed no progress',
  });
  const overlay = await byTestId(browser, 'stream-path-overlay');
  assert.ok(Number(await overlay.getAttribute('data-points')) > 1, 'the path is drawn');
  const before = sim.received().length;
  const printing = await byTestId(browser, 'machine-printing');
  // Stop sits in the side panel, which may have scrolled: bring it to the middle as a user would.
  const stopButton = await byTestId(browser, 'machine-stop');
  await stopButton.scrollIntoView({ block: 'center' });
  await stopButton.click();
  // The panel answers at once, whatever the backend still does.
  await printing.waitForExist({ reverse: true, timeout: 1500, timeoutMsg: 'Stop did not end the display at once' });
  await waitForReceived(
    sim,
    (s) => {
      const after = s.received().slice(before);
      const hold = after.indexOf('!');
      return hold >= 0 && after.indexOf('M5\n', hold) > hold;
    },
    'the feed hold and then laser off',
    20000,
  );
  await waitForText(browser, 'job-send-status', /Stopped|Streaming stopped/, 20000);
  await overlay.waitForExist({ reverse: true, timeout: 10000, timeoutMsg: 'the path stayed after the stop' });

  await (await byTestId(browser, 'machine-disconnect')).click();
  await waitForText(browser, 'machine-state', /^disconnected$/, 20000);
  assert.equal(await generate(browser), 1000, "made for the profile's S range again, not the old controller's");
});
