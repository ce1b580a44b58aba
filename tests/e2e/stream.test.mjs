import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { activeProfileId, byTestId, callInPage, importImage, importSvg, place, solidPng, startApp, waitFor } from './helpers.mjs';

const SIM = process.env.QUORVEL_SERIAL_SIM ?? resolve(process.env.QUORVEL_APP, '../internal/serial/serial_sim');


// The simulated GRBL on a pseudo-terminal: its port, and what it has received so far.
async function startSim(dir, timeScale) {
  const log = join(dir, 'wire.log');
  const child = spawn(SIM, ['--log', log, '--time-scale', String(timeScale)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((ok, fail) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) ok(out.split('\n')[0].trim().replace(/^PORT /, ''));
    });
    child.on('error', fail);
    child.on('exit', (code) => fail(new Error(`the simulator ended (${code})`)));
  });
  const wire = () => {
    try {
      return readFileSync(log, 'latin1');
    } catch {
      return '';
    }
  };
  return { port, wire, stop: () => child.kill('SIGTERM') };
}

// Every value of the stream events, as the page received them.
const listen = (browser) =>
  browser.execute(() => {
    window.__streamEvents = [];
    for (const name of ['stream-progress', 'stream-status']) {
      window.quorvel.on(name, (value) => window.__streamEvents.push([name, value]));
    }
  });
const events = (browser) => browser.execute(() => window.__streamEvents.splice(0));

async function generate(browser) {
  await (await byTestId(browser, 'job-generate')).click();
  await browser.waitUntil(async () => (await byTestId(browser, 'job-send')).isEnabled(), {
    timeout: 60000,
    timeoutMsg: 'the job was not generated',
  });
}

test('jobs sent to the simulated GRBL: one completes, one is stopped with the laser off', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-stream-'));
  // Real time: a job's moves take as long as on the machine.
  const browser = await startApp();
  const sim = await startSim(dir, 1);
  try {
    // A GRBL machine profile, taken up by the page when it loads again.
    const profile = await callInPage(browser, 'SetActiveMachineProfile', 'ortur-laser-master-3');
    assert.equal(profile.ok, true, JSON.stringify(profile));
    await browser.refresh();
    await browser.waitUntil(async () => (await activeProfileId(browser)) === 'ortur-laser-master-3', {
      timeout: 20000,
      timeoutMsg: 'the page did not take up the GRBL profile',
    });
    const connected = await callInPage(browser, 'OpenSerialPort', sim.port);
    assert.equal(connected.ok && connected.value.success, true, JSON.stringify(connected));
    await listen(browser);

    // A small raster and an outline.
    await importImage(browser, `data:image/png;base64,${solidPng(8, 4, 0x40).toString('base64')}`);
    await place(browser, { x: 10, y: 10, w: 4 });
    await importSvg(browser, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect x="1" y="1" width="8" height="8" fill="none" stroke="#000"/></svg>');
    await place(browser, { x: 20, y: 10, w: 60 });
    await generate(browser);
    await (await byTestId(browser, 'job-send')).click();
    let seen = [];
    // The job's path over the canvas while it runs: [way points, way points reached] as drawn.
    const overlay = () =>
      browser.execute(() => {
        const el = document.querySelector('[data-testid="stream-path-overlay"]');
        return el ? [Number(el.getAttribute('data-points')), Number(el.getAttribute('data-reached'))] : null;
      });
    const drawn = [];
    await browser.waitUntil(async () => {
      const o = await overlay();
      if (o) drawn.push(o);
      seen = seen.concat(await events(browser));
      return seen.some(([n, v]) => n === 'stream-status' && v === 'G-code transmission completed successfully');
    }, { timeout: 90000, interval: 150, timeoutMsg: 'the first job did not complete' });
    assert.ok(drawn.length > 0 && drawn.every(([points]) => points > 1), `the path was drawn during the job: ${JSON.stringify(drawn)}`);
    assert.ok(drawn.some(([points, reached]) => reached > 0 && reached <= points), `the sent part advanced: ${JSON.stringify(drawn)}`);
    await browser.waitUntil(async () => (await overlay()) === null, { timeout: 5000, timeoutMsg: 'the path stayed after the job ended' });
    const progress = seen.filter(([n]) => n === 'stream-progress').map(([, v]) => v);
    assert.equal(progress.at(-1), 100);
    assert.ok(progress.some((v) => v > 0 && v < 100), `progress ${progress}`);
    assert.ok(seen.some(([n, v]) => n === 'stream-status' && v === 'G-code streaming completed successfully'));
    const first = sim.wire();
    assert.ok(first.includes('M5'), 'the job ended with the laser off');

    // The same job again, stopped once it is under way.
    await browser.waitUntil(async () => (await byTestId(browser, 'job-send')).isEnabled(), {
      timeout: 20000,
      timeoutMsg: 'the job could not be sent again',
    });
    await (await byTestId(browser, 'job-send')).click();
    await browser.waitUntil(async () => {
      seen = await events(browser);
      return seen.some(([n, v]) => n === 'stream-progress' && v > 0);
    }, { timeout: 30000, timeoutMsg: 'the second job did not start' });
    const before = sim.wire().length;
    // The panel's Stop button (shown while a job runs), else the same call it makes.
    const stop = await byTestId(browser, 'machine-stop');
    if (await stop.isDisplayed()) await stop.click();
    else await callInPage(browser, 'StopStreaming');
    await browser.waitUntil(async () => {
      seen = seen.concat(await events(browser));
      // The stop's status says how the controller was left after it.
      return seen.some(([n, v]) => n === 'stream-status' && String(v).startsWith('Streaming stopped'));
    }, { timeout: 30000, timeoutMsg: 'the stop did not finish' });
    // The stop's text is shown whole, in a notice that stays (the status boxes beside Send and
    // in the machine panel scroll).
    const stopText = String(seen.find(([n, v]) => n === 'stream-status' && String(v).startsWith('Streaming stopped'))[1]);
    const shown = () =>
      browser.execute((t) => {
        const box = [...document.querySelectorAll('[data-testid="notices"] .alert')].find((el) => el.textContent.includes(t));
        return box ? box.scrollHeight <= box.clientHeight + 1 && box.getBoundingClientRect().height > 0 : null;
      }, stopText);
    await browser.waitUntil(async () => (await shown()) !== null, { timeout: 5000, timeoutMsg: `the stop text is in no notice: ${stopText}` });
    assert.equal(await shown(), true, 'the notice shows the whole stop text');
    // The simulator writes its log a moment after the bytes came.
    const after = () => sim.wire().slice(before);
    await waitFor(() => after().includes('!'), 'the feed hold did not go out');
    await waitFor(() => {
      const wire = after();
      return wire.indexOf('M5\n', wire.indexOf('!')) > wire.indexOf('!');
    }, () => `no laser off after the hold; received after the stop: ${after().slice(-500)}`);
    assert.equal(seen.filter(([n]) => n === 'stream-progress').at(-1)[1], 0);
  } finally {
    await browser.deleteSession();
    sim.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
