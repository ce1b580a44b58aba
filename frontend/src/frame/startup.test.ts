import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MachineProfile, MachineProfileState } from '../backend';
import { usePrefsStorage } from '../prefs/prefs';
import { machineSetup } from './machine';
import { clearNotices, notices } from './notices';
import { UPDATE_CHECK_DELAY_MS, startEarlyCalls, startPage, type StartDeps } from './startup';
import { projectStored } from './project';
import { UNTITLED_PROJECT, calibration, markUnsaved, jobFlags, machine, project, updateBanner, updateBannerSuppressed } from './state';

function profile(id: string, family = 'gcode', dialect = 'grbl', extra: Partial<MachineProfile['controller']> = {}): MachineProfile {
  return {
    id,
    displayName: id,
    workArea: { widthMM: 400, heightMM: 300, gridSquareMM: 10 },
    controller: { family, dialect, maxFeedRateMMMin: 6000, arcFittingEnabled: true, ...extra },
  };
}

function state(active: string, builtins: MachineProfile[], extra: Partial<MachineProfileState> = {}): MachineProfileState {
  return {
    schemaVersion: 3,
    defaultProfileId: builtins[0]?.id ?? '',
    activeProfileId: active,
    builtinProfiles: builtins,
    builtinOverrideIds: [],
    customProfiles: [],
    ...extra,
  };
}

function memory(items: Record<string, string>) {
  const m = new Map(Object.entries(items));
  const s = {
    map: m,
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    key: (i: number) => [...m.keys()][i] ?? null,
    getItem: (k: string) => (m.has(k) ? m.get(k)! : null),
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
  };
  return s;
}

type Replies = Record<string, (args: unknown[]) => Promise<unknown>>;

function harness(replies: Replies, items: Record<string, string> = {}, now = 1_000_000_000) {
  const calls: [string, unknown[]][] = [];
  const listeners = new Map<string, ((...v: unknown[]) => void)[]>();
  const storage = memory(items);
  usePrefsStorage(storage);
  const deps: Partial<StartDeps> = {
    call: ((name: string, ...args: unknown[]) => {
      calls.push([name, args]);
      const r = replies[name];
      return r ? r(args) : Promise.resolve(null);
    }) as StartDeps['call'],
    on: ((event: string, fn: (...v: unknown[]) => void) => {
      const list = listeners.get(event) ?? [];
      listeners.set(event, list);
      list.push(fn);
      return () => list.splice(list.indexOf(fn), 1);
    }) as StartDeps['on'],
    waitForBackend: async () => true,
    storage,
    now: () => now,
    nativeMenu: () => true,
    keyTarget: null,
    log: () => {},
  };
  const emit = (event: string, ...v: unknown[]) => [...(listeners.get(event) ?? [])].forEach((fn) => fn(...v));
  const count = (event: string) => listeners.get(event)?.length ?? 0;
  return { calls, storage, deps, emit, count };
}

beforeEach(() => {
  vi.useFakeTimers();
  machine.set({ profiles: null, setup: null, profileError: '' });
  project.set({ name: UNTITLED_PROJECT, path: '', unsaved: false });
  jobFlags.set({ generated: false, stale: false });
  updateBanner.set({ phase: 'hidden' });
  updateBannerSuppressed.set(false);
});
afterEach(() => {
  delete window.quorvel;
  clearNotices();
  usePrefsStorage(null);
  vi.useRealTimers();
});

const LEGACY = {
  customLaserPresets: '[{"label":"Mine","width":200,"height":150,"gridSquare":5,"isCustom":true}]',
  defaultPreset: 'Mine',
  controllerMode: 'gcode',
  controllerDialect: 'marlin',
  arcFittingEnabled: 'true',
};

describe('page start-up', () => {
  it('hands the older presets over, takes the active profile, then removes the older keys', async () => {
    const h = harness(
      {
        InitializeMachineProfiles: async () => state('b', [profile('a'), profile('b', 'gcode', 'Smoothieware')]),
        GetEstimatorCalibrationMetadata: async () => ({ modelVersion: 'm2', benchmarkVersion: 'b3' }),
      },
      { ...LEGACY, theme: 'dark' },
    );
    const stop = startPage({ onPdfRejected: () => {} }, h.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.map((c) => c[0])).toEqual(['InitializeMachineProfiles', 'GetEstimatorCalibrationMetadata', 'TakeStoredFileNotices']);
    expect(h.calls[0][1]).toEqual([
      {
        defaultPreset: 'Mine',
        customPresets: [{ label: 'Mine', width: 200, height: 150, gridSquare: 5, isCustom: true }],
        controllerMode: 'gcode',
        controllerDialect: 'marlin',
      },
    ]);
    expect(machine.get().setup).toMatchObject({ profileId: 'b', widthMM: 400, heightMM: 300, gridSquareMM: 10, dialect: 'smoothie', arcFitting: true });
    expect([...h.storage.map.keys()]).toEqual(['theme']);
    expect(calibration.get()).toEqual({ modelVersion: 'm2', benchmarkVersion: 'b3' });

    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS);
    expect(h.calls.map((c) => c[0])).toContain('CheckForUpdate');
    stop();
  });

  it('takes the answers of the calls made before it, with the older presets, and makes each once', async () => {
    const h = harness({}, { ...LEGACY });
    const made: [string, unknown[]][] = [];
    const replies: Record<string, unknown> = {
      InitializeMachineProfiles: state('b', [profile('a'), profile('b')]),
      GetEstimatorCalibrationMetadata: { modelVersion: 'm2', benchmarkVersion: 'b3' },
      GetVersion: '1.2.3',
    };
    window.quorvel = {
      call: async (name: string, ...args: unknown[]) => (made.push([name, args]), replies[name] ?? null),
      on: () => () => {},
      clipboard: { readText: async () => '', writeText: async () => {} },
    };
    startEarlyCalls(h.storage);
    expect(made.map((c) => c[0])).toEqual(['GetVersion', 'InitializeMachineProfiles', 'GetEstimatorCalibrationMetadata']);
    const { call: _fake, ...deps } = h.deps;
    const stop = startPage({ onPdfRejected: () => {} }, deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(made.map((c) => c[0])).toEqual(['GetVersion', 'InitializeMachineProfiles', 'GetEstimatorCalibrationMetadata', 'TakeStoredFileNotices']);
    expect(made[1][1]).toEqual([expect.objectContaining({ defaultPreset: 'Mine', controllerDialect: 'marlin' })]);
    expect(machine.get().setup).toMatchObject({ profileId: 'b' });
    expect(calibration.get()).toEqual({ modelVersion: 'm2', benchmarkVersion: 'b3' });
    expect([...h.storage.map.keys()]).toEqual([]);
    stop();
  });

  it('shows each damaged stored file once: those found before the page, then each as it is found', async () => {
    const pending = [['The materials database /c/materials.json is damaged (json: bad); it was kept as /c/materials.json.broken-1 and the built-in materials are used.']];
    const h = harness({
      InitializeMachineProfiles: async () => state('a', [profile('a')]),
      TakeStoredFileNotices: async () => pending.shift() ?? [],
    });
    const stop = startPage({ onPdfRejected: () => {} }, h.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(notices.get().map((n) => [n.kind, n.text])).toEqual([
      ['warning', 'The materials database /c/materials.json is damaged (json: bad); it was kept as /c/materials.json.broken-1 and the built-in materials are used.'],
    ]);
    pending.push(['The recent projects list /c/r.json is damaged (x); it was kept as /c/r.json.broken-1 and the list starts empty.']);
    h.emit('stored-files:notice');
    await vi.advanceTimersByTimeAsync(0);
    expect(notices.get().map((n) => n.text)).toHaveLength(2);
    expect(notices.get()[1].text).toContain('/c/r.json.broken-1');
    h.emit('stored-files:notice');
    await vi.advanceTimersByTimeAsync(0);
    expect(notices.get()).toHaveLength(2);
    stop();
    expect(h.count('stored-files:notice')).toBe(0);
  });

  it('keeps the older keys and shows the error when the profiles fail', async () => {
    const h = harness({ InitializeMachineProfiles: async () => Promise.reject('parse machine profile database: bad') }, LEGACY);
    const stop = startPage({ onPdfRejected: () => {} }, h.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(machine.get().profileError).toBe('parse machine profile database: bad');
    expect(notices.get().map((n) => [n.kind, n.text])).toEqual([
      ['error', 'Machine profiles could not be loaded: parse machine profile database: bad'],
    ]);
    expect(h.storage.map.has('customLaserPresets')).toBe(true);
    expect(h.calls.map((c) => c[0])).not.toContain('GetEstimatorCalibrationMetadata');
    stop();
  });

  it('shows each profile set aside, and empty calibration versions when those fail', async () => {
    const h = harness({
      InitializeMachineProfiles: async () => state('a', [profile('a')], { warnings: ['custom profile 2 (b) was set aside'] }),
      GetEstimatorCalibrationMetadata: async () => Promise.reject('no calibration'),
    });
    calibration.set({ modelVersion: 'old', benchmarkVersion: 'old' });
    const stop = startPage({ onPdfRejected: () => {} }, h.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(notices.get().map((n) => [n.kind, n.text])).toEqual([
      ['warning', 'Machine profiles: custom profile 2 (b) was set aside'],
    ]);
    expect(calibration.get()).toEqual({ modelVersion: '', benchmarkVersion: '' });
    stop();
  });

  it('mirrors the title and the generated flag to the backend whenever they change', async () => {
    const h = harness({ InitializeMachineProfiles: async () => state('a', [profile('a')]) });
    const stop = startPage({ onPdfRejected: () => {} }, h.deps);
    await vi.advanceTimersByTimeAsync(0);
    // Each title goes once the one before was answered.
    const tick = () => vi.advanceTimersByTimeAsync(0);
    project.set({ name: 'Coasters', path: '/p/c.lproj', unsaved: false });
    await tick();
    project.update((p) => ({ ...p, unsaved: true }));
    await tick();
    // Another project of the same name: the window is told again.
    project.update((p) => ({ ...p, path: '/p/other.lproj' }));
    await tick();
    project.update((p) => ({ ...p, name: 'Coasters' }));
    await tick();
    jobFlags.set({ generated: true, stale: false });
    jobFlags.set({ generated: true, stale: true });
    jobFlags.set({ generated: false, stale: false });
    const sent = h.calls.filter((c) => c[0] === 'SetWindowTitle' || c[0] === 'SetExportEnabled');
    expect(sent).toEqual([
      ['SetWindowTitle', ['Coasters']],
      ['SetWindowTitle', ['Coasters *']],
      ['SetWindowTitle', ['Coasters *']],
      ['SetExportEnabled', [true]],
      ['SetExportEnabled', [false]],
    ]);
    stop();
  });

  it('tells the backend about unsaved changes, and hands a close with them to the page', async () => {
    const h = harness({ InitializeMachineProfiles: async () => state('a', [profile('a')]) });
    let closes = 0;
    const stop = startPage({ onPdfRejected: () => {}, onCloseRequested: () => closes++ }, h.deps);
    await vi.advanceTimersByTimeAsync(0);
    markUnsaved();
    markUnsaved();
    projectStored('/p/c.lproj', 'Coasters', 2);
    expect(h.calls.filter((c) => c[0] === 'SetUnsavedChanges').map((c) => c[1][0])).toEqual([true, false]);
    h.emit('window:close-requested');
    expect(closes).toBe(1);
    stop();
    expect(h.count('window:close-requested')).toBe(0);
  });

  it('titles the window after a save, marks later changes, and remembers the project', async () => {
    const h = harness({ InitializeMachineProfiles: async () => state('a', [profile('a')]) });
    // The recent-list call goes straight through the bridge.
    window.quorvel = {
      call: async (name, ...args) => void h.calls.push([name, args]),
      on: () => () => {},
      clipboard: { readText: async () => '', writeText: async () => {} },
    };
    const stop = startPage({ onPdfRejected: () => {} }, h.deps);
    await vi.advanceTimersByTimeAsync(0);
    const tick = () => vi.advanceTimersByTimeAsync(0);
    projectStored('/p/old.lproj', 'Old', 1);
    await tick();
    projectStored('/p/c.lproj', 'Coasters', 2);
    await tick();
    markUnsaved();
    markUnsaved();
    await tick();
    projectStored('/p/c.lproj', 'Coasters', 3);
    await tick();
    const titles = h.calls.filter((c) => c[0] === 'SetWindowTitle').map((c) => c[1][0]);
    expect(titles).toEqual(['Old', 'Coasters', 'Coasters *', 'Coasters']);
    expect(h.calls.filter((c) => c[0] === 'AddRecentProject').map((c) => c[1])).toEqual([
      ['/p/old.lproj', 'Old'],
      ['/p/c.lproj', 'Coasters'],
      ['/p/c.lproj', 'Coasters'],
    ]);
    expect(JSON.parse(h.storage.getItem('recentProjects')!)).toEqual([
      { path: '/p/c.lproj', name: 'Coasters', timestamp: 3 },
      { path: '/p/old.lproj', name: 'Old', timestamp: 1 },
    ]);
    stop();
  });

  it('listens to the page events and removes every listener on teardown', async () => {
    const rejected: string[][] = [];
    const h = harness({ InitializeMachineProfiles: async () => state('a', [profile('a')]) });
    const stop = startPage({ onPdfRejected: (r) => rejected.push(r) }, h.deps);
    await vi.advanceTimersByTimeAsync(0);
    h.emit('pdf-import-rejected', 'encrypted');
    h.emit('pdf-import-rejected', ['too large', 'no pages']);
    h.emit('update:progress', 42.4);
    expect(updateBanner.get()).toEqual({ phase: 'downloading', percent: 42 });
    h.emit('update:installing', true);
    expect(updateBanner.get()).toEqual({ phase: 'installing', percent: 100 });
    h.emit('update:error', 'signature mismatch');
    expect(updateBanner.get()).toEqual({ phase: 'error', message: 'signature mismatch', percent: 0 });
    expect(rejected).toEqual([['encrypted'], ['too large', 'no pages']]);
    stop();
    for (const e of ['menu:action', 'image-selected', 'pdf-import-rejected', 'update:progress', 'update:installing', 'update:error']) {
      expect(h.count(e)).toBe(0);
    }
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS);
    expect(h.calls.map((c) => c[0])).not.toContain('CheckForUpdate');
  });

  it.each([
    ['dismissed an hour ago stays hidden', 60 * 60 * 1000, true, true],
    ['dismissed two days ago shows again', 48 * 60 * 60 * 1000, false, false],
  ])('update banner %s', async (_name, age, suppressed, keyKept) => {
    const now = 5_000_000_000;
    const h = harness({ InitializeMachineProfiles: async () => state('a', [profile('a')]) }, { updateDismissedAt: String(now - age) }, now);
    const stop = startPage({ onPdfRejected: () => {} }, h.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(updateBannerSuppressed.get()).toBe(suppressed);
    expect(h.storage.map.has('updateDismissedAt')).toBe(keyKept);
    stop();
  });
});

describe('update banner timing', () => {
  const release = { available: true, currentVersion: '1.0.0', latestVersion: '1.2.0', releaseNotesUrl: 'https://example.com/notes' };
  it.each([
    ['a download for this platform offers Update now', { ...release, downloadUrl: 'https://example.com/q' }, { phase: 'available', version: '1.2.0', releaseNotesUrl: 'https://example.com/notes', canInstall: true }],
    ['no download for this platform offers the release notes only', release, { phase: 'available', version: '1.2.0', releaseNotesUrl: 'https://example.com/notes', canInstall: false }],
    ['a notes address that is not http(s) is not linked', { ...release, releaseNotesUrl: 'javascript:alert(1)' }, { phase: 'available', version: '1.2.0', releaseNotesUrl: '', canInstall: false }],
    ['nothing newer shows nothing', { ...release, available: false }, { phase: 'hidden' }],
  ])('%s, five seconds after start', async (_name, answer, banner) => {
    const h = harness({ InitializeMachineProfiles: async () => state('a', [profile('a')]), CheckForUpdate: async () => answer });
    const stop = startPage({ onPdfRejected: () => {} }, h.deps);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS - 1);
    expect(h.calls.map((c) => c[0])).not.toContain('CheckForUpdate');
    expect(updateBanner.get()).toEqual({ phase: 'hidden' });
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls.map((c) => c[0])).toContain('CheckForUpdate');
    expect(updateBanner.get()).toEqual(banner);
    stop();
  });

  it('a download already under way keeps its banner', async () => {
    const h = harness({ InitializeMachineProfiles: async () => state('a', [profile('a')]), CheckForUpdate: async () => ({ ...release, downloadUrl: 'https://x' }) });
    const stop = startPage({ onPdfRejected: () => {} }, h.deps);
    await vi.advanceTimersByTimeAsync(0);
    h.emit('update:progress', 10);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS);
    expect(updateBanner.get()).toEqual({ phase: 'downloading', percent: 10 });
    stop();
  });
});

describe('machine setup from the profile state', () => {
  const cases: [string, MachineProfileState, object | undefined][] = [
    ['active profile', state('b', [profile('a'), profile('b', 'gcode', 'marlin')]), { profileId: 'b', dialect: 'marlin', arcFitting: false }],
    // The status bar shows the name the user knows the profile by, not its id.
    ['its display name', state('b', [{ ...profile('b'), displayName: ' xTool S1 20W ' }]), { profileId: 'b', profileName: 'xTool S1 20W' }],
    ['no display name: the id', state('b', [{ ...profile('b'), displayName: '' }]), { profileName: 'b' }],
    ['unknown active falls back to the default', state('zzz', [profile('a', 'gcode', 'GRBL')]), { profileId: 'a', dialect: 'grbl', arcFitting: true }],
    ['ruida family', state('r', [profile('r', 'Ruida', 'ruida')]), { controllerMode: 'ruida', dialect: 'grbl', arcFitting: false }],
    ['unknown dialect reads as grbl', state('a', [profile('a', 'gcode', 'weird')]), { dialect: 'grbl' }],
    ['arc fitting off stays off', state('a', [profile('a', 'gcode', 'grbl', { arcFittingEnabled: false })]), { arcFitting: false }],
    ['no profiles', state('a', []), undefined],
  ];
  it.each(cases)('%s', (_name, s, want) => {
    const got = machineSetup(s);
    if (want === undefined) expect(got).toBeUndefined();
    else expect(got).toMatchObject(want);
  });

  it('uses a grid square of 5 when the profile has none, and no feed limit when unknown', () => {
    const p = profile('a', 'gcode', 'grbl', { maxFeedRateMMMin: 0 });
    p.workArea.gridSquareMM = 0;
    expect(machineSetup(state('a', [p]))).toMatchObject({ gridSquareMM: 5, maxFeedRateMMMin: undefined });
  });
});
