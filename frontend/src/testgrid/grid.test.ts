import { describe, expect, it } from 'vitest';
import {
  cellLabelLayout, cellSettings, readGridConfig, validateGrid, TestGridStore, TEST_GRID_FALLBACKS,
  FIX_ERRORS, GENERATED, NO_PORT, NOT_CONNECTED, REFRESH_DELAY_MS, type TestGridConfig, type TestGridDeps,
} from './grid';

describe('test grid configuration', () => {
  it.each<[string, unknown, Partial<TestGridConfig>]>([
    ['no answer gives every fall-back', null, {}],
    ['values of the right type are taken', { columns: 8, lineSpacing: 0.2, swapAxes: true, laserMode: 'M3' }, { columns: 8, lineSpacing: 0.2, swapAxes: true, laserMode: 'M3' }],
    ['wrong types and non-finite numbers fall back', { columns: '8', rows: null, gap: Number.NaN, bidirectional: 'yes', laserMode: 3 }, {}],
    ['an unknown laser mode is M4', { laserMode: 'M7' }, {}],
  ])('%s', (_name, raw, want) => {
    expect(readGridConfig(raw)).toEqual({ ...TEST_GRID_FALLBACKS, ...want });
  });

  it.each<[string, Partial<TestGridConfig>, string[]]>([
    ['the fall-backs are valid', {}, []],
    ['the boundaries themselves are valid', { columns: 20, rows: 1, patchSize: 100, gap: 0, lineSpacing: 0.05, speedMin: 100, speedMax: 20000, powerMin: 0, powerMax: 100, originX: 1000 }, []],
    ['out of range and fractional counts', { columns: 21, rows: 2.5, patchSize: 0.5, lineSpacing: 1.5 }, ['columns', 'rows', 'patchSize', 'lineSpacing']],
    ['an empty field', { gap: Number.NaN }, ['gap']],
    ['minimum above maximum', { speedMin: 4000, powerMin: 90 }, ['speedMin', 'powerMin']],
    ['origin outside the bed', { originX: -1, originY: 1001 }, ['originX', 'originY']],
  ])('%s', (_name, patch, fields) => {
    expect(Object.keys(validateGrid({ ...TEST_GRID_FALLBACKS, ...patch })).sort()).toEqual([...fields].sort());
  });

  it('a cell sets power and speed as whole numbers', () => {
    expect(cellSettings({ power: 27.5, speed: 1350.4 })).toEqual({
      patch: { laserPower: 28, cutFeedRate: 1350 }, message: 'Applied settings: Power 28%, Speed 1350 mm/min',
    });
  });
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('test grid dialog', () => {
  function world(link = { port: '/dev/ttyUSB0', connected: true }) {
    const calls: unknown[][] = [];
    const timers: { fn: () => void; id: number }[] = [];
    const patches: unknown[] = [];
    let id = 0;
    const answers: Record<string, (...a: unknown[]) => unknown> = {
      GetDefaultTestGridConfig: () => ({ ...TEST_GRID_FALLBACKS, columns: 3, rows: 2 }),
      GetTestGridMapping: () => ({ success: true, grid: [[{ row: 0, col: 0, power: 10, speed: 3000, sValue: 1000 }]] }),
      GetTestGridPreviewData: () => ({ success: true, boxes: [{ row: 0, col: 0, x: 0, y: 0, width: 12, height: 12, power: 10, speed: 3000, sValue: 1000, label: 'P:10%\nS:3000', tooltip: 't' }], widthMm: 12, heightMm: 12, viewBox: '-2 -2 16 16' }),
      GenerateMaterialTestGrid: () => ({ success: true, gcode: 'G21\n', filename: 'grid.gcode' }),
      SaveTestGridGCode: () => ({ success: false, message: 'Save cancelled' }),
      StreamTestGridGCode: () => ({ success: true, message: 'Test grid sent to laser successfully' }),
    };
    const deps: TestGridDeps = {
      call: async (name, ...args) => (calls.push([name, ...args]), answers[name](...args)),
      link: () => link,
      updateSettings: (p) => void patches.push(p),
      notify: () => {},
      setTimer: (fn) => (timers.push({ fn, id: ++id }), id),
      clearTimer: (h) => {
        const i = timers.findIndex((t) => t.id === h);
        if (i >= 0) timers.splice(i, 1);
      },
    };
    const store = new TestGridStore(deps);
    const names = () => calls.map((c) => c[0]);
    return { store, calls, timers, patches, answers, names };
  }

  it('opens on the backend defaults and lays them out at once', async () => {
    const w = world();
    await w.store.open();
    expect(w.store.getState().config.columns).toBe(3);
    expect(w.names()).toEqual(['GetDefaultTestGridConfig', 'GetTestGridMapping', 'GetTestGridPreviewData']);
    expect(w.store.getState().preview?.boxes).toHaveLength(1);
  });

  it('asks for the layout once, 300 ms after the last of several edits, and only when valid', async () => {
    const w = world();
    w.store.edit({ columns: 4 });
    w.store.edit({ columns: 6 });
    w.store.edit({ rows: 7 });
    expect(w.timers).toHaveLength(1);
    expect(REFRESH_DELAY_MS).toBe(300);
    w.timers.shift()!.fn();
    await flush();
    expect(w.calls.filter((c) => c[0] === 'GetTestGridMapping')).toEqual([['GetTestGridMapping', { ...TEST_GRID_FALLBACKS, columns: 6, rows: 7 }]]);
    w.store.edit({ columns: 30 });
    w.timers.shift()!.fn();
    await flush();
    expect(w.names().filter((n) => n === 'GetTestGridMapping')).toHaveLength(1);
    expect(w.store.getState().preview).toBeUndefined();
  });

  it('an answer for older values does not replace the layout of newer ones', async () => {
    const w = world();
    const late = w.store.refresh();
    w.store.edit({ rows: 0 });
    await late;
    expect(w.store.getState().grid).toEqual([]);
  });

  it('an edit after Generate drops the program, so Save cannot write the old grid', async () => {
    const w = world();
    expect(await w.store.generate()).toBe(true);
    expect(w.store.getState()).toMatchObject({ gcode: 'G21\n', filename: 'grid.gcode', message: GENERATED });
    w.store.edit({ powerMax: 60 });
    expect(w.store.getState().gcode).toBe('');
    expect(await w.store.save()).toBe(false);
    expect(w.names()).not.toContain('SaveTestGridGCode');
  });

  it('a cancelled save is not reported; a failed generation leaves no program', async () => {
    const w = world();
    await w.store.generate();
    await w.store.save();
    expect(w.store.getState().message).toBe(GENERATED);
    w.answers.GenerateMaterialTestGrid = () => ({ success: false, error: 'invalid test grid config: configuration would generate approximately 3200015 lines' });
    expect(await w.store.generate()).toBe(false);
    expect(w.store.getState()).toMatchObject({ gcode: '', message: expect.stringContaining('3200015 lines') });
  });

  it.each<[string, { port: string; connected: boolean }, Partial<TestGridConfig>, string]>([
    ['invalid fields', { port: '/dev/ttyUSB0', connected: true }, { rows: 0 }, FIX_ERRORS],
    ['no port chosen', { port: '', connected: false }, {}, NO_PORT],
    ['not connected', { port: '/dev/ttyUSB0', connected: false }, {}, NOT_CONNECTED],
  ])('send refuses with %s and sends nothing', async (_name, link, patch, message) => {
    const w = world(link);
    if (Object.keys(patch).length) w.store.edit(patch);
    expect(await w.store.send()).toBe(false);
    expect(w.names()).not.toContain('StreamTestGridGCode');
    expect(w.store.getState().message).toBe(message);
  });

  it('send streams the configuration, shows progress meanwhile and the backend failure after', async () => {
    const w = world();
    let release!: (v: unknown) => void;
    w.answers.StreamTestGridGCode = () => new Promise((r) => (release = r));
    const sent = w.store.send();
    await Promise.resolve();
    w.store.streamProgress(40);
    w.store.streamStatus('Streaming line 10');
    expect(w.store.getState()).toMatchObject({ sending: true, progress: 40, status: 'Streaming line 10' });
    release({ success: false, error: 'Streaming failed: ALARM:1' });
    expect(await sent).toBe(false);
    expect(w.store.getState()).toMatchObject({ sending: false, message: 'Streaming failed: ALARM:1' });
    expect(w.calls.at(-1)).toEqual(['StreamTestGridGCode', TEST_GRID_FALLBACKS]);
    w.store.streamProgress(90);
    expect(w.store.getState().progress).toBe(40);
  });

  it('a grid the backend will not lay out (past the bed) is refused by Generate and Send until an edit fixes it', async () => {
    const w = world();
    const past = "the test grid does not fit the machine's work area of 300 x 200 mm: it reaches X 318.00 mm, 18.00 mm past its edge; move its origin or make it smaller";
    w.answers.GetTestGridMapping = () => ({ success: false, error: past });
    await w.store.open();
    expect(w.store.getState()).toMatchObject({ grid: [], message: past, layoutError: past });
    expect(await w.store.generate()).toBe(false);
    expect(await w.store.send()).toBe(false);
    expect(w.names()).not.toContain('GenerateMaterialTestGrid');
    expect(w.names()).not.toContain('StreamTestGridGCode');
    expect(w.store.getState().message).toBe(past);
    w.answers.GetTestGridMapping = () => ({ success: true, grid: [] });
    w.store.edit({ originX: 0 });
    w.timers.shift()!.fn();
    await flush();
    expect(w.store.getState().layoutError).toBe('');
    expect(await w.store.generate()).toBe(true);
  });

  it('a clicked cell goes to the laser settings', () => {
    const w = world();
    w.store.applyCell({ power: 45, speed: 1200 });
    expect(w.patches).toEqual([{ laserPower: 45, cutFeedRate: 1200 }]);
    expect(w.store.getState().message).toBe('Applied settings: Power 45%, Speed 1200 mm/min');
  });
});

describe('cell labels', () => {
  // A 10 mm cell with the backend's two-line label: the old labels were 1.8 mm (18 % of the
  // height), about 5 px once the grid was drawn into the dialog.
  it.each<[string, { width: number; height: number; label: string }, number]>([
    ['two short lines in a square cell', { width: 10, height: 10, label: 'P:50%\nS:3000' }, 2.5],
    ['a wide cell is held by its height', { width: 40, height: 5, label: 'P:50%\nS:3000' }, 1.77],
    ['a long line is held by the width', { width: 10, height: 10, label: 'P:100%\nS:12000' }, 2.14],
  ])('%s', (_name, cell, size) => {
    const l = cellLabelLayout({ x: 3, y: 7, ...cell });
    expect(l.fontSize).toBeCloseTo(size, 2);
    // Every line stays inside its cell, centred.
    for (const line of l.lines) {
      expect(line.x).toBeCloseTo(3 + cell.width / 2, 9);
      expect(line.y - l.fontSize / 2).toBeGreaterThanOrEqual(7);
      expect(line.y + l.fontSize / 2).toBeLessThanOrEqual(7 + cell.height);
    }
  });
});
