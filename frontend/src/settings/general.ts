// The general tab's system information and "Reset All Settings".
import type { Prefs, PrefKey, PreviewQuality } from '../prefs/prefs';

export interface ResetDeps {
  removePref(key: PrefKey): void;
  setPref<K extends PrefKey>(key: K, value: Prefs[K]): void;
  setPreviewQuality(q: PreviewQuality): void;
}

/** Themes dark, grid contrast off, auto-save off and preview quality medium; the stored auto-save and quality go. */
export function resetAllSettings(d: ResetDeps): void {
  d.setPref('theme', 'dark');
  d.setPref('canvasTheme', 'dark');
  d.setPref('workAreaTheme', 'dark');
  d.setPref('gridContrast', false);
  d.setPreviewQuality('medium');
  d.removePref('autoSaveEnabled');
  d.removePref('previewQuality');
}

export function storedPreferenceCount(storage: Pick<Storage, 'length'> | null = safeStorage()): number {
  return storage?.length ?? 0;
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function systemInfo(): { screen: string; pixelRatio: string } {
  const s = typeof screen !== 'undefined' ? screen : undefined;
  const ratio = typeof window !== 'undefined' ? window.devicePixelRatio : 1;
  return { screen: s ? `${s.width} x ${s.height}` : 'unknown', pixelRatio: String(Math.round((ratio || 1) * 100) / 100) };
}
