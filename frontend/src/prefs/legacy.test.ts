import { describe, expect, it } from 'vitest';
import { readLegacyMachinePrefs, removeLegacyMachinePrefs } from './legacy';

function storageOf(items: Record<string, string>) {
  const m = new Map(Object.entries(items));
  return {
    map: m,
    getItem: (k: string) => (m.has(k) ? m.get(k)! : null),
    removeItem: (k: string) => void m.delete(k),
  };
}

describe('older machine preferences', () => {
  const cases: [string, Record<string, string>, object][] = [
    ['nothing stored', {}, { defaultPreset: '', customPresets: [], controllerMode: 'gcode', controllerDialect: 'grbl' }],
    [
      'all keys',
      {
        defaultPreset: 'Shop Laser',
        customLaserPresets: '[{"label":"Shop Laser","width":400,"height":300,"gridSquare":10,"isCustom":true}]',
        controllerMode: 'ruida',
        controllerDialect: 'marlin',
      },
      {
        defaultPreset: 'Shop Laser',
        customPresets: [{ label: 'Shop Laser', width: 400, height: 300, gridSquare: 10, isCustom: true }],
        controllerMode: 'ruida',
        controllerDialect: 'marlin',
      },
    ],
    [
      'numbers kept as text and wrongly typed members',
      { customLaserPresets: '[{"label":"A","width":"200","height":"x","gridSquare":null,"isCustom":"true"},7,null]' },
      { defaultPreset: '', customPresets: [{ label: 'A', width: 200, isCustom: true }], controllerMode: 'gcode', controllerDialect: 'grbl' },
    ],
    [
      'unreadable preset list and blank words',
      { customLaserPresets: '[{', controllerMode: '  ', controllerDialect: '' },
      { defaultPreset: '', customPresets: [], controllerMode: 'gcode', controllerDialect: 'grbl' },
    ],
    [
      'words stored as JSON text',
      { defaultPreset: '"Big One"', controllerDialect: '"smoothieware"' },
      { defaultPreset: 'Big One', customPresets: [], controllerMode: 'gcode', controllerDialect: 'smoothieware' },
    ],
    [
      'a preset list that is not a list',
      { customLaserPresets: '{"label":"A"}' },
      { defaultPreset: '', customPresets: [], controllerMode: 'gcode', controllerDialect: 'grbl' },
    ],
  ];
  it.each(cases)('%s', (_name, items, want) => {
    expect(readLegacyMachinePrefs(storageOf(items))).toEqual(want);
  });

  it('removes every older key and nothing else', () => {
    const s = storageOf({
      customLaserPresets: '[]',
      defaultPreset: 'x',
      controllerMode: 'gcode',
      controllerDialect: 'grbl',
      arcFittingEnabled: 'true',
      theme: 'dark',
    });
    removeLegacyMachinePrefs(s);
    expect([...s.map.keys()]).toEqual(['theme']);
  });
});
