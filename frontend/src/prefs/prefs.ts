// The page's preferences in local storage.
//
// Use: `getPref('showGrid')` reads a typed value (the default when unset or unreadable);
// `setPref('showGrid', false)` stores it and tells subscribers; in React, `usePref('theme')`
// returns [value, setValue]. Floating panels keep their place with `getPanelPosition(key)` /
// `setPanelPosition(key, pos)`. Values are stored as text the way older versions wrote them,
// so a profile written by any version reads back the same.
import { useSyncExternalStore } from 'react';
import { POWER_PERCENT } from '../modes/settings';

export type PreviewQuality = 'low' | 'medium' | 'high' | 'ultra';
export type PreviewRenderMode = 'auto' | 'performance' | 'exact';
export type ThemeName = 'light' | 'dark';

export interface RecentProjectEntry {
  path: string;
  name: string;
  timestamp: number;
}

export interface Prefs {
  theme: ThemeName;
  canvasTheme: ThemeName;
  workAreaTheme: ThemeName;
  gridContrast: boolean;
  showGrid: boolean;
  reduceMotion: boolean;
  autoSaveEnabled: boolean;
  nudgeStepMM: number;
  'snap.enabled': boolean;
  'snap.grid': boolean;
  'snap.center': boolean;
  'snap.edges': boolean;
  'snap.distanceReadout': boolean;
  'precision.showRulers': boolean;
  'precision.showRulerCrosshair': boolean;
  previewQuality: PreviewQuality;
  previewRenderMode: PreviewRenderMode;
  alwaysVectorPreview: boolean;
  strictVectorMode: boolean;
  vectorFillEdgePass: boolean;
  vectorFillEdgeFeedRate: number;
  vectorFillEdgePower: number;
  vectorFillEdgePasses: number;
  selectedSerialPort: string;
  selectedDeviceKey: string;
  recentProjects: RecentProjectEntry[];
  updateDismissedAt: number | null;
  templateEditorModeEnabled: boolean;
  templateEditorInfoSeen: boolean;
  ruidaHelperChecked: boolean;
  ruidaHelperInstalled: boolean;
  ruidaFirstUseChecked: boolean;
  ruidaLogExpanded: boolean;
}

export type PrefKey = keyof Prefs;

/** Feed limit for the edge pass when the controller's maximum feed is not known. */
export const UNKNOWN_MAX_FEED = 13000;
export const RECENT_LIMIT = 10;

/** How one key is read from and written to its text. */
interface Codec<T> {
  read(text: string | null): T;
  write(value: T): string | null;
}

function systemReducedMotion(): boolean {
  try {
    return typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

// Booleans written as "true"/"false"; unset or anything else gives the default.
const boolTF = (fallback: boolean): Codec<boolean> => ({
  read: (t) => (t === 'true' ? true : t === 'false' ? false : fallback),
  write: (v) => (v ? 'true' : 'false'),
});
// Switches stored as "1" when on.
const bool01: Codec<boolean> = {
  read: (t) => t === '1' || t === 'true',
  write: (v) => (v ? '1' : '0'),
};
const oneOf = <T extends string>(allowed: readonly T[], fallback: T, aliases: Record<string, T> = {}): Codec<T> => ({
  read: (t) => {
    const v = (t ?? '').trim().toLowerCase();
    if ((allowed as readonly string[]).includes(v)) return v as T;
    return aliases[v] ?? fallback;
  },
  write: (v) => v,
});
const intIn = (min: number, max: number, fallback: number): Codec<number> => ({
  read: (t) => {
    const n = t === null || t.trim() === '' ? NaN : Number(t);
    return Number.isFinite(n) ? Math.min(max, Math.max(min, Math.round(n))) : fallback;
  },
  write: (v) => String(v),
});
const positive = (fallback: number): Codec<number> => ({
  read: (t) => {
    const n = t === null ? NaN : Number(t);
    return Number.isFinite(n) && n > 0 ? n : fallback;
  },
  write: (v) => String(v),
});
const text: Codec<string> = { read: (t) => t ?? '', write: (v) => (v === '' ? null : v) };
const millis: Codec<number | null> = {
  read: (t) => {
    const n = t === null ? NaN : Number(t);
    return Number.isFinite(n) ? n : null;
  },
  write: (v) => (v === null ? null : String(v)),
};
const recent: Codec<RecentProjectEntry[]> = {
  read: (t) => parseRecentProjects(t),
  write: (v) => JSON.stringify(v.slice(0, RECENT_LIMIT)),
};

const THEMES = ['light', 'dark'] as const;

const CODECS: { [K in PrefKey]: Codec<Prefs[K]> } = {
  theme: oneOf(THEMES, 'light'),
  canvasTheme: oneOf(THEMES, 'light'),
  workAreaTheme: oneOf(THEMES, 'light'),
  gridContrast: boolTF(false),
  // Anything but "false" shows the grid.
  showGrid: { read: (t) => t !== 'false', write: (v) => (v ? 'true' : 'false') },
  reduceMotion: { read: (t) => (t === 'true' ? true : t === 'false' ? false : systemReducedMotion()), write: (v) => (v ? 'true' : 'false') },
  autoSaveEnabled: boolTF(false),
  nudgeStepMM: positive(1),
  'snap.enabled': boolTF(false),
  'snap.grid': boolTF(true),
  'snap.center': boolTF(true),
  'snap.edges': boolTF(true),
  'snap.distanceReadout': boolTF(true),
  'precision.showRulers': boolTF(true),
  'precision.showRulerCrosshair': boolTF(true),
  previewQuality: oneOf(['low', 'medium', 'high', 'ultra'] as const, 'medium'),
  previewRenderMode: oneOf(['auto', 'performance', 'exact'] as const, 'auto', {
    fast: 'performance',
    png: 'performance',
    svg: 'exact',
  }),
  alwaysVectorPreview: bool01,
  strictVectorMode: bool01,
  vectorFillEdgePass: bool01,
  // The upper bound follows the controller (edgeFeedLimit); the stored value is kept as is.
  vectorFillEdgeFeedRate: intIn(100, Number.MAX_SAFE_INTEGER, 5000),
  vectorFillEdgePower: intIn(POWER_PERCENT.min, POWER_PERCENT.max, 100),
  vectorFillEdgePasses: intIn(1, 10, 1),
  selectedSerialPort: text,
  selectedDeviceKey: text,
  recentProjects: recent,
  updateDismissedAt: millis,
  templateEditorModeEnabled: boolTF(false),
  templateEditorInfoSeen: boolTF(false),
  ruidaHelperChecked: boolTF(false),
  ruidaHelperInstalled: boolTF(false),
  ruidaFirstUseChecked: boolTF(false),
  ruidaLogExpanded: boolTF(true),
};

export const PREF_KEYS = Object.keys(CODECS) as PrefKey[];

function parseRecentProjects(t: string | null): RecentProjectEntry[] {
  if (!t) return [];
  let raw: unknown;
  try {
    raw = JSON.parse(t);
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const out: RecentProjectEntry[] = [];
  for (const e of raw) {
    if (typeof e !== 'object' || e === null) continue;
    const { path, name, timestamp } = e as Record<string, unknown>;
    if (typeof path !== 'string' || path === '') continue;
    out.push({
      path,
      name: typeof name === 'string' ? name : path,
      timestamp: typeof timestamp === 'number' && Number.isFinite(timestamp) ? timestamp : 0,
    });
    if (out.length === RECENT_LIMIT) break;
  }
  return out;
}

/** The edge-pass feed within 100 and the controller's maximum feed (13000 when unknown). */
export function edgeFeedLimit(feed: number, controllerMaxFeed?: number): number {
  const max = controllerMaxFeed !== undefined && controllerMaxFeed > 0 ? controllerMaxFeed : UNKNOWN_MAX_FEED;
  return Math.min(Math.max(100, max), Math.max(100, Math.round(feed)));
}

/** The recent list with `entry` first, the same path dropped, at most ten. */
export function withRecentProject(list: RecentProjectEntry[], entry: RecentProjectEntry): RecentProjectEntry[] {
  return [entry, ...list.filter((e) => e.path !== entry.path)].slice(0, RECENT_LIMIT);
}

// --- the store ---

let storage: Storage | null = null;
const listeners = new Set<() => void>();
const cache = new Map<PrefKey, unknown>();

function store(): Storage | null {
  if (storage) return storage;
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null; // storage disabled: preferences live for this page only
  }
}

/** Points the preferences at another storage (tests). */
export function usePrefsStorage(s: Storage | null): void {
  storage = s;
  cache.clear();
  for (const l of listeners) l();
}

export function readRaw(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeRaw(key: string, value: string | null): void {
  try {
    const s = store();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // Quota or disabled storage: the value still holds for this page.
  }
}

export function getPref<K extends PrefKey>(key: K): Prefs[K] {
  if (!cache.has(key)) cache.set(key, CODECS[key].read(readRaw(key)));
  return cache.get(key) as Prefs[K];
}

export function setPref<K extends PrefKey>(key: K, value: Prefs[K]): void {
  const codec = CODECS[key];
  writeRaw(key, codec.write(value));
  // Keep what a later read of the stored text gives, so the page and storage agree.
  cache.set(key, codec.read(readRaw(key) ?? codec.write(value)));
  for (const l of listeners) l();
}

export function removePref(key: PrefKey): void {
  writeRaw(key, null);
  cache.delete(key);
  for (const l of listeners) l();
}

export function subscribePrefs(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function usePref<K extends PrefKey>(key: K): [Prefs[K], (value: Prefs[K]) => void] {
  const value = useSyncExternalStore(subscribePrefs, () => getPref(key));
  return [value, (v: Prefs[K]) => setPref(key, v)];
}

export interface PanelPosition {
  left: number;
  top: number;
}

const PANEL_PREFIX = 'floatingPanel_';

export function getPanelPosition(panelKey: string): PanelPosition | null {
  const t = readRaw(PANEL_PREFIX + panelKey);
  if (!t) return null;
  try {
    const p = JSON.parse(t) as Record<string, unknown>;
    if (typeof p?.left === 'number' && typeof p?.top === 'number' && Number.isFinite(p.left) && Number.isFinite(p.top)) {
      return { left: p.left, top: p.top };
    }
  } catch {
    // an unreadable position is as if none was kept
  }
  return null;
}

export function setPanelPosition(panelKey: string, pos: PanelPosition): void {
  writeRaw(PANEL_PREFIX + panelKey, JSON.stringify({ left: pos.left, top: pos.top }));
}
