import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  edgeFeedLimit,
  getPanelPosition,
  getPref,
  setPanelPosition,
  setPref,
  subscribePrefs,
  usePrefsStorage,
  withRecentProject,
  type PrefKey,
} from './prefs';

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const m = new Map(Object.entries(initial));
  return {
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    getItem: (k) => (m.has(k) ? m.get(k)! : null),
    key: (i) => [...m.keys()][i] ?? null,
    removeItem: (k) => void m.delete(k),
    setItem: (k, v) => void m.set(k, String(v)),
  };
}

let storage: Storage;
beforeEach(() => {
  storage = memoryStorage();
  usePrefsStorage(storage);
});
afterEach(() => usePrefsStorage(null));

describe('reading stored preferences', () => {
  const cases: [string, PrefKey, string | null, unknown][] = [
    ['theme unset', 'theme', null, 'light'],
    ['theme dark', 'theme', 'dark', 'dark'],
    ['theme unknown', 'theme', 'purple', 'light'],
    ['grid unset is shown', 'showGrid', null, true],
    ['grid "false" hides', 'showGrid', 'false', false],
    ['grid anything else shows', 'showGrid', '0', true],
    ['snap grid unset', 'snap.grid', null, true],
    ['snap enabled unset', 'snap.enabled', null, false],
    ['snap enabled true', 'snap.enabled', 'true', true],
    ['ruida log unset is open', 'ruidaLogExpanded', null, true],
    ['render "fast" is performance', 'previewRenderMode', 'fast', 'performance'],
    ['render "png" is performance', 'previewRenderMode', 'png', 'performance'],
    ['render "svg" is exact', 'previewRenderMode', 'svg', 'exact'],
    ['render unknown is auto', 'previewRenderMode', 'vector', 'auto'],
    ['quality ultra', 'previewQuality', 'ultra', 'ultra'],
    ['quality unknown', 'previewQuality', 'max', 'medium'],
    ['strict "1" is on', 'strictVectorMode', '1', true],
    ['strict "0" is off', 'strictVectorMode', '0', false],
    ['edge feed unset', 'vectorFillEdgeFeedRate', null, 5000],
    ['edge feed below 100', 'vectorFillEdgeFeedRate', '20', 100],
    ['edge feed not a number', 'vectorFillEdgeFeedRate', 'fast', 5000],
    ['edge power above 100', 'vectorFillEdgePower', '250', 100],
    ['edge passes 0', 'vectorFillEdgePasses', '0', 1],
    ['edge passes 12.6', 'vectorFillEdgePasses', '12.6', 10],
    ['nudge step unset', 'nudgeStepMM', null, 1],
    ['nudge step negative', 'nudgeStepMM', '-2', 1],
    ['nudge step 0.5', 'nudgeStepMM', '0.5', 0.5],
    ['dismissed unset', 'updateDismissedAt', null, null],
    ['dismissed time', 'updateDismissedAt', '1700000000000', 1700000000000],
    ['recent unreadable', 'recentProjects', '{not json', []],
    ['recent not a list', 'recentProjects', '{"path":"/a"}', []],
    [
      'recent skips entries without a path',
      'recentProjects',
      '[{"name":"x"},{"path":"/a.lproj","name":"a","timestamp":5},{"path":"/b.lproj"}]',
      [
        { path: '/a.lproj', name: 'a', timestamp: 5 },
        { path: '/b.lproj', name: '/b.lproj', timestamp: 0 },
      ],
    ],
  ];
  it.each(cases)('%s', (_name, key, text, want) => {
    usePrefsStorage(memoryStorage(text === null ? {} : { [key]: text }));
    expect(getPref(key)).toEqual(want);
  });
});

describe('writing preferences', () => {
  it('stores the text forms older versions wrote and tells subscribers', () => {
    let heard = 0;
    const off = subscribePrefs(() => heard++);
    setPref('showGrid', false);
    setPref('strictVectorMode', true);
    setPref('vectorFillEdgePass', false);
    setPref('previewRenderMode', 'exact');
    setPref('updateDismissedAt', 42);
    off();
    setPref('theme', 'dark');
    expect(heard).toBe(5);
    expect(storage.getItem('showGrid')).toBe('false');
    expect(storage.getItem('strictVectorMode')).toBe('1');
    expect(storage.getItem('vectorFillEdgePass')).toBe('0');
    expect(storage.getItem('previewRenderMode')).toBe('exact');
    expect(storage.getItem('updateDismissedAt')).toBe('42');
    expect(getPref('theme')).toBe('dark');
  });

  it('keeps the recent list at ten, newest first, one entry per path', () => {
    let list = Array.from({ length: 10 }, (_, i) => ({ path: `/p${i}`, name: `p${i}`, timestamp: i }));
    list = withRecentProject(list, { path: '/p5', name: 'again', timestamp: 99 });
    expect(list.map((e) => e.path)).toEqual(['/p5', '/p0', '/p1', '/p2', '/p3', '/p4', '/p6', '/p7', '/p8', '/p9']);
    list = withRecentProject(list, { path: '/new', name: 'new', timestamp: 100 });
    expect(list).toHaveLength(10);
    expect(list[0].path).toBe('/new');
    expect(list.map((e) => e.path)).not.toContain('/p9');
    setPref('recentProjects', list);
    usePrefsStorage(storage);
    expect(getPref('recentProjects')).toEqual(list);
  });

  it('keeps floating panel places as JSON and ignores broken ones', () => {
    setPanelPosition('layer-manager', { left: 12, top: 30 });
    expect(storage.getItem('floatingPanel_layer-manager')).toBe('{"left":12,"top":30}');
    expect(getPanelPosition('layer-manager')).toEqual({ left: 12, top: 30 });
    storage.setItem('floatingPanel_x', '{"left":"a","top":1}');
    expect(getPanelPosition('x')).toBeNull();
    storage.setItem('floatingPanel_y', 'nonsense');
    expect(getPanelPosition('y')).toBeNull();
  });

  it('survives a storage that refuses writes', () => {
    const full = memoryStorage();
    full.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    usePrefsStorage(full);
    expect(() => setPref('theme', 'dark')).not.toThrow();
  });
});

describe('edge-pass feed limit', () => {
  it.each([
    [20000, undefined, 13000],
    [20000, 0, 13000],
    [20000, 6000, 6000],
    [50, 6000, 100],
    [4999.6, undefined, 5000],
  ])('feed %d with controller maximum %s gives %d', (feed, max, want) => {
    expect(edgeFeedLimit(feed, max)).toBe(want);
  });
});
