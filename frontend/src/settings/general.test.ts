import { afterEach, expect, it } from 'vitest';
import { getPref, removePref, setPref, usePrefsStorage } from '../prefs/prefs';
import { resetAllSettings } from './general';

function memoryStorage(initial: Record<string, string>): Storage {
  const map = new Map(Object.entries(initial));
  return {
    get length() { return map.size; },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}

afterEach(() => usePrefsStorage(null));

it('Reset All Settings: dark themes, no grid contrast, auto-save and quality back to their defaults, the rest kept', () => {
  const storage = memoryStorage({ theme: 'light', canvasTheme: 'light', workAreaTheme: 'light', gridContrast: 'true', autoSaveEnabled: 'true', previewQuality: 'ultra', nudgeStepMM: '2' });
  usePrefsStorage(storage);
  let quality = '';
  resetAllSettings({ removePref, setPref, setPreviewQuality: (q) => { quality = q; storage.setItem('previewQuality', q); } });
  expect(['theme', 'canvasTheme', 'workAreaTheme'].map((k) => storage.getItem(k))).toEqual(['dark', 'dark', 'dark']);
  expect(storage.getItem('gridContrast')).toBe('false');
  expect(storage.getItem('autoSaveEnabled')).toBeNull();
  expect(storage.getItem('previewQuality')).toBeNull();
  expect(getPref('autoSaveEnabled')).toBe(false);
  expect(getPref('previewQuality')).toBe('medium');
  expect(quality).toBe('medium');
  expect(storage.getItem('nudgeStepMM')).toBe('2');
});
