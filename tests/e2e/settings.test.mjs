// The settings dialog, the timing calibration dialog and RD mode in the running application.
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { activeProfileId, answerFileDialog, byTestId, callInPage, importSvg, startApp, typeOver, waitForNotice } from './helpers.mjs';

async function click(browser, testId) {
  const el = await byTestId(browser, testId);
  await el.waitForClickable({ timeout: 10000 });
  await el.click();
}

async function typeInto(browser, testId, text) {
  const el = await byTestId(browser, testId);
  await el.waitForDisplayed({ timeout: 10000 });
  await typeOver(browser, el, text);
}

async function openMachineTab(browser) {
  await click(browser, 'open-settings');
  await click(browser, 'settings-tab-machine');
  await (await byTestId(browser, 'settings-machine')).waitForDisplayed({ timeout: 10000 });
}

const activeProfile = activeProfileId;

async function useProfile(browser, id) {
  await (await browser.$(`[data-profile-id="${id}"]`)).click();
  await click(browser, 'profile-use');
  await browser.waitUntil(async () => (await activeProfile(browser)) === id, { timeout: 10000, timeoutMsg: `${id} did not become active` });
}

test('a custom profile edited and saved as default is the active machine after a restart', async () => {
  let browser = await startApp();
  try {
    assert.equal(await activeProfile(browser), 'xtool-s1');
    // The status bar names the profile as the user knows it.
    assert.equal(await (await byTestId(browser, 'machine-profile')).getText(), 'xTool S1');
    await openMachineTab(browser);
    await click(browser, 'profile-new');
    await typeInto(browser, 'profile-field-displayName', '  Shop Laser  ');
    await typeInto(browser, 'profile-field-widthMM', '420');
    await typeInto(browser, 'profile-field-heightMM', '310.5');
    await (await byTestId(browser, 'profile-field-dialect')).selectByAttribute('value', 'marlin');
    await typeInto(browser, 'profile-field-maxS', '255');
    await typeInto(browser, 'profile-field-travelScale', '1.1');
    await click(browser, 'profile-save');
    await browser.waitUntil(async () => (await (await byTestId(browser, 'profile-message')).getText()) === 'Saved Shop Laser.', { timeout: 10000 });
    // Saving chose nothing; the new profile is made the default here.
    assert.equal(await activeProfile(browser), 'xtool-s1');
    await (await browser.$('[data-profile-id="shop-laser"]')).click();
    await click(browser, 'profile-default');
    await browser.waitUntil(async () => (await activeProfile(browser)) === 'shop-laser', { timeout: 10000 });
  } finally {
    await browser.deleteSession();
  }

  browser = await startApp();
  try {
    await browser.waitUntil(async () => (await activeProfile(browser)) === 'shop-laser', { timeout: 10000, timeoutMsg: 'the saved default is not active after the restart' });
    await openMachineTab(browser);
    assert.match(await (await byTestId(browser, 'profile-name')).getText(), /^Shop Laser$/);
    await click(browser, 'profile-edit');
    assert.equal(await (await byTestId(browser, 'profile-field-widthMM')).getValue(), '420');
    assert.equal(await (await byTestId(browser, 'profile-field-heightMM')).getValue(), '310.5');
    assert.equal(await (await byTestId(browser, 'profile-field-dialect')).getValue(), 'marlin');
    assert.equal(await (await byTestId(browser, 'profile-field-maxS')).getValue(), '255');
    assert.equal(await (await byTestId(browser, 'profile-field-travelScale')).getValue(), '1.1');
    // The work area of the canvas follows the active profile.
    const state = await callInPage(browser, 'InitializeMachineProfiles', { defaultPreset: '', customPresets: [], controllerMode: 'gcode', controllerDialect: 'grbl' });
    assert.equal(state.value.defaultProfileId, 'shop-laser');
    assert.deepEqual(state.value.customProfiles[0].controller.powerScale, { minS: 0, maxS: 255 });

    // Deleting asks first, with the profile's name.
    await click(browser, 'settings-tab-appearance');
    await click(browser, 'settings-tab-machine');
    await click(browser, 'profile-delete');
    await browser.waitUntil(async () => (await (await byTestId(browser, 'confirm-text')).getText()) === 'Delete "Shop Laser" from this machine? This cannot be undone.', { timeout: 5000 });
    assert.equal(await (await byTestId(browser, 'confirm-yes')).getText(), 'Delete Profile');
    await click(browser, 'confirm-yes');
    await browser.waitUntil(async () => (await activeProfile(browser)) === 'xtool-s1', { timeout: 10000, timeoutMsg: 'deleting the default did not return to xtool-s1' });
  } finally {
    await callInPage(browser, 'SetDefaultMachineProfile', 'xtool-s1');
    await browser.deleteSession();
  }
});

test('the calibration dialog warns that the laser burns, and refuses a generic controller', async () => {
  const browser = await startApp();
  try {
    // The shipped default is a generic controller: no way to confirm when motion ends.
    await openMachineTab(browser);
    await click(browser, 'profile-calibrate');
    const refusal = await byTestId(browser, 'calibration-refusal');
    await refusal.waitForDisplayed({ timeout: 5000 });
    assert.match(await refusal.getText(), /generic controller cannot be timed/);
    assert.equal(await (await byTestId(browser, 'calibration-start')).isExisting(), false);
    await click(browser, 'calibration-close');

    // A GRBL machine: the warning first, and no start until the user confirms.
    await useProfile(browser, 'atomstack-a20-pro-v2');
    await click(browser, 'profile-calibrate');
    const warning = await byTestId(browser, 'calibration-warning');
    await warning.waitForDisplayed({ timeout: 5000 });
    assert.match(await warning.getText(), /laser/i);
    assert.equal(await (await byTestId(browser, 'calibration-start')).isEnabled(), false);
    await click(browser, 'calibration-confirm');
    await click(browser, 'calibration-start');
    // No machine is connected here: the run fails and says why.
    const error = await byTestId(browser, 'calibration-error');
    await error.waitForDisplayed({ timeout: 15000 });
    assert.match(await error.getText(), /^Calibration failed: .+/);
    await click(browser, 'calibration-close');
  } finally {
    await callInPage(browser, 'SetActiveMachineProfile', '');
    await browser.deleteSession();
  }
});

// A stand-in for the RD tool: writes each argument list (one argument a line, then "--") to a
// file, answers "ports --json" with one port, and writes the file named by "--out".
const STUB = (logFile) => `#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a" >> '${logFile}'; done
echo -- >> '${logFile}'
case "$1" in
  --help) echo "usage: quorvel-ruida COMMAND"; exit 0 ;;
  ports) echo '[{"device":"/dev/ttyRD0"}]'; exit 0 ;;
esac
out=""
prev=""
for a in "$@"; do
  if [ "$prev" = "--out" ]; then out="$a"; fi
  prev="$a"
done
if [ -n "$out" ]; then printf 'rd %s\\n' "$1" > "$out"; fi
echo "$1 done"
exit 0
`;

function commands(logFile) {
  if (!existsSync(logFile)) return [];
  const lists = [];
  let cur = [];
  for (const line of readFileSync(logFile, 'utf8').split('\n').slice(0, -1)) {
    if (line === '--') {
      lists.push(cur);
      cur = [];
    } else cur.push(line);
  }
  return lists;
}

test('RD mode: the missing tool is said, then the stand-in tool gets the exact argument lists', async () => {
  const bin = process.env.QUORVEL_E2E_BIN;
  assert.ok(bin, 'QUORVEL_E2E_BIN is not set');
  const tool = join(bin, 'quorvel-ruida');
  const logFile = join(bin, 'ruida-args.log');
  mkdirSync(join(process.env.HOME, 'Documents'), { recursive: true });
  const saved = join(process.env.HOME, 'Documents', 'design.rd');
  const browser = await startApp();
  try {
    await openMachineTab(browser);
    await useProfile(browser, 'omtech-maker-mf1624-60');
    await click(browser, 'settings-close');

    // No tool anywhere: the panel says so and how to get it found.
    const missing = await byTestId(browser, 'rd-tool-missing');
    await missing.waitForDisplayed({ timeout: 10000 });
    assert.match(await missing.getText(), /The RD tool is not installed/);
    assert.match(await missing.getText(), /quorvel-ruida/);

    writeFileSync(tool, STUB(logFile));
    chmodSync(tool, 0o755);
    await click(browser, 'rd-check-again');
    await browser.waitUntil(async () => (await (await byTestId(browser, 'rd-panel')).getAttribute('data-tool')) === 'installed', { timeout: 10000 });
    await browser.waitUntil(async () => (await (await byTestId(browser, 'rd-port')).getValue()) === '/dev/ttyRD0', { timeout: 5000 });
    assert.deepEqual(commands(logFile).map((c) => c.join(' ')), ['--help', 'ports --json']);

    await importSvg(browser, '<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="50mm" viewBox="0 0 100 50"><rect x="5" y="5" width="90" height="40" fill="none" stroke="#000"/></svg>');
    await typeInto(browser, 'rd-width', '100');
    await typeInto(browser, 'rd-height', '50');
    await click(browser, 'rd-geometry');
    await (await byTestId(browser, 'rd-flatten')).selectByAttribute('value', 'angle');
    await typeInto(browser, 'rd-max-angle', '5');
    await (await byTestId(browser, 'rd-arcs')).selectByAttribute('value', 'true');
    rmSync(logFile, { force: true });
    await click(browser, 'rd-build');
    await browser.waitUntil(async () => /RD file built/.test(await (await byTestId(browser, 'rd-message')).getText()), { timeout: 15000 });
    const built = commands(logFile);
    const svg = built[0][2];
    assert.match(svg, /\/qv-ruida-[^/]+\/job\.svg$/);
    const dir = svg.slice(0, -'/job.svg'.length);
    assert.deepEqual(built, [
      ['import-svg-fast', '--in', svg, '--out', `${svg}.job_raw.json`],
      ['transform-job', '--in', `${svg}.job_raw.json`, '--workarea-mm', '406', '--scale-to-width-mm', '100', '--scale-to-height-mm', '50', '--scale-keep-aspect', 'true', '--out', `${svg}.job_scaled.json`],
      ['transform-job', '--in', `${svg}.job_scaled.json`, '--translate-x-mm', '153', '--translate-y-mm', '280', '--out', `${svg}.job_centered.json`],
      ['build', '--in', `${svg}.job_centered.json`, '--out', `${dir}/output.rd`, '--flatten-mode', 'angle', '--max-angle-deg', '5', '--preserve-arcs', 'true'],
    ]);
    assert.match(await (await byTestId(browser, 'rd-log')).getText(), /\$ quorvel-ruida build --in .*\nbuild done/);

    // Save .RD through the save dialog; the notice offers Reveal and the job folder goes.
    await click(browser, 'rd-save');
    await answerFileDialog('^Save RD File$', saved);
    await waitForNotice(browser, 'RD saved');
    await waitForNotice(browser, 'Reveal');
    assert.equal(readFileSync(saved, 'utf8'), 'rd build\n');
    await browser.waitUntil(async () => !existsSync(dir), { timeout: 5000, timeoutMsg: 'the job folder was not removed after the save' });

    // Larger than the work area (406 x 610): asked before any command runs.
    rmSync(logFile, { force: true });
    await typeInto(browser, 'rd-width', '500');
    await click(browser, 'rd-build');
    await (await byTestId(browser, 'rd-oversize-dialog')).waitForDisplayed({ timeout: 5000 });
    assert.deepEqual(commands(logFile), []);
    await click(browser, 'rd-oversize-dismiss');
    await typeInto(browser, 'rd-width', '100');

    // Ethernet: a bad address runs nothing; a good one builds and sends with the options.
    await click(browser, 'rd-target-eth');
    await typeInto(browser, 'rd-ip', '192.168.1.300');
    await click(browser, 'rd-send');
    await browser.waitUntil(async () => /is not an IPv4 address/.test(await (await byTestId(browser, 'rd-message')).getText()), { timeout: 5000 });
    assert.deepEqual(commands(logFile), []);
    await typeInto(browser, 'rd-ip', '192.168.1.30');
    await typeInto(browser, 'rd-speed', '150');
    await typeInto(browser, 'rd-power-max', '60');
    await typeInto(browser, 'rd-passes', '2');
    await click(browser, 'rd-send');
    await browser.waitUntil(async () => (await (await byTestId(browser, 'rd-message')).getText()) === 'Sent to the controller.', { timeout: 15000 });
    const sent = commands(logFile);
    const svg2 = sent[0][2];
    assert.deepEqual(sent.map((c) => c[0]), ['import-svg-fast', 'transform-job', 'transform-job', 'build-send-eth']);
    assert.deepEqual(sent[3], ['build-send-eth', '--in', `${svg2}.job_centered.json`, '--ip', '192.168.1.30', '--flatten-mode', 'angle', '--max-angle-deg', '5', '--preserve-arcs', 'true', '--speed', '150', '--power-max', '60', '--passes', '2']);
    await browser.waitUntil(async () => !existsSync(svg2.slice(0, -'/job.svg'.length)), { timeout: 5000, timeoutMsg: 'the job folder was not removed after the send' });
  } finally {
    rmSync(tool, { force: true });
    rmSync(logFile, { force: true });
    await callInPage(browser, 'SetActiveMachineProfile', '');
    await browser.deleteSession();
  }
});
