import { describe, expect, it } from 'vitest';
import { DEFAULT_GLOBAL_SETTINGS } from '../job/payload';
import { ALL_MATERIALS, applyMaterial, categoryChoices, customMaterial, listMaterials, type Material, type MaterialDatabase, type MaterialSettings } from './materials';

const mat = (id: string, name: string, isCustom = false, category = 'wood', description = ''): Material => ({
  id, name, category, description, color: '', icon: '', isCustom, createdAt: '', updatedAt: '', settings: null,
});
const db: MaterialDatabase = {
  materials: Object.fromEntries([
    mat('oak', 'oak'), mat('birch', 'Birch plywood', false, 'wood', 'light'), mat('acr', 'Acrylic', false, 'plastic'),
    mat('ash', 'Ash'), mat('ash2', 'ash'), mat('my', 'Alder', true), mat('zz', 'Ébène', false),
  ].map((m) => [m.id, m])),
  categories: { wood: { id: 'wood', name: 'Wood' }, plastic: { id: 'plastic', name: 'Acrylic and plastics' } },
  operations: {},
  lastUpdated: '',
};
const ms = (p: Partial<MaterialSettings>): MaterialSettings => ({
  rapidFeedRate: 12000, cutFeedRate: 5000, laserPower: 100, passes: 1, pulseFrequency: 0, airAssist: false, zOffset: 0,
  lineSpacing: 5, minLaserPower: 0, maxLaserPower: 0, useDynamicPower: false, ...p,
});

describe('the material list', () => {
  // [category, search, ids in order]
  it.each<[string, string, string[]]>([
    // Built-in first; by case-folded name with a fixed comparator (a non-ASCII letter sorts after z).
    [ALL_MATERIALS, '', ['acr', 'ash', 'ash2', 'birch', 'oak', 'zz', 'my']],
    ['wood', '', ['ash', 'ash2', 'birch', 'oak', 'zz', 'my']],
    [ALL_MATERIALS, 'ASH', ['ash', 'ash2']],
    [ALL_MATERIALS, ' light ', ['birch']],
    ['plastic', 'oak', []],
  ])('%s / "%s"', (category, search, ids) => {
    expect(listMaterials(db, category, search).map((m) => m.id)).toEqual(ids);
  });

  it('categories: All Materials first, then by name', () => {
    expect(categoryChoices(db).map((c) => c.name)).toEqual(['All Materials', 'Acrylic and plastics', 'Wood']);
  });
});

describe('applying a material', () => {
  const label = { material: 'Oak', thickness: '3mm', operation: 'Engrave' };
  // [material settings, current overrides, patch wanted, changed lines]
  it.each<[string, Partial<MaterialSettings>, object, object, string[]]>([
    ['feed, power and spacing', { rapidFeedRate: 9000, cutFeedRate: 1200, laserPower: 60, lineSpacing: 3 }, {},
      { rapidFeedRate: 9000, cutFeedRate: 1200, laserPower: 60, lineSpacing: 3, useDynamicPower: false },
      ['travel speed 12000 → 9000', 'cut speed 5000 → 1200', 'power 100 → 60', 'line spacing 5 → 3']],
    ['dynamic power with the range, unset maximum 100', { useDynamicPower: true, minLaserPower: 20, maxLaserPower: 0 }, {},
      { useDynamicPower: true, minLaserPower: 20, maxLaserPower: 100 }, ['dynamic power off → on', 'minimum power 10 → 20']],
    ['dynamic power switched off', {}, { useDynamicPower: true }, { useDynamicPower: false }, ['dynamic power on → off']],
    ['nothing changes', {}, {}, {}, []],
    // Values outside a setting's range are taken into it; a value the material lacks (0 where 0
    // cannot be meant, or not a number) leaves the setting as it was.
    ['passes applied', { passes: 3 }, {}, { passes: 3 }, ['passes 1 → 3']],
    ['line spacing 0 is none', { lineSpacing: 0 }, { lineSpacing: 7 }, { lineSpacing: undefined }, []],
    ['out of range is held to the range', { cutFeedRate: 50000, laserPower: 150, rapidFeedRate: 200, passes: 40 }, {},
      { cutFeedRate: 13000, laserPower: 100, rapidFeedRate: 1000, passes: 10 },
      ['travel speed 12000 → 1000', 'cut speed 5000 → 13000', 'passes 1 → 10']],
    ['missing values leave the settings', { cutFeedRate: Number.NaN, passes: 0, rapidFeedRate: undefined as unknown as number }, { cutFeedRate: 800 },
      { cutFeedRate: undefined, passes: undefined, rapidFeedRate: undefined }, []],
  ])('%s', (_name, s, current, patch, changes) => {
    const r = applyMaterial({ ...DEFAULT_GLOBAL_SETTINGS, ...current }, ms(s), label);
    // undefined: the patch leaves that setting alone.
    for (const [k, v] of Object.entries(patch)) {
      if (v === undefined) expect(r.patch).not.toHaveProperty(k);
      else expect(r.patch).toHaveProperty(k, v);
    }
    expect(r.changes).toEqual(changes);
    expect(r.message).toBe(`Applied settings for Oak (3mm) - Engrave: ${changes.length ? changes.join(', ') : 'no values changed'}`);
  });
});

describe('custom materials', () => {
  const now = new Date('2026-12-15T10:20:30.456Z');
  const form = { name: '  Cork ', category: 'other', description: ' soft ', thickness: '', operation: 'engrave', settings: ms({ laserPower: 30.6, zOffset: 0.5 }) };
  it('a new one is trimmed, custom, dated in whole seconds', () => {
    expect(customMaterial(form, now)).toMatchObject({
      id: `custom-${now.getTime()}`, name: 'Cork', description: 'soft', isCustom: true, createdAt: '2026-12-15T10:20:30Z',
      settings: { any: { engrave: { laserPower: 31, zOffset: 0.5 } } },
    });
  });
  it('an edit keeps its id, creation time and other settings', () => {
    const existing = { ...mat('custom-1', 'Cork', true), createdAt: '2026-01-01T00:00:00Z', settings: { '3mm': { cut: ms({}) } } };
    const r = customMaterial({ ...form, thickness: '3mm' }, now, existing) as Material;
    expect(r.id).toBe('custom-1');
    expect(r.createdAt).toBe('2026-01-01T00:00:00Z');
    expect(Object.keys(r.settings!['3mm'])).toEqual(['cut', 'engrave']);
  });
  it.each([
    [{ ...form, name: '  ' }, 'A material needs a name.'],
    [{ ...form, operation: '' }, 'Choose an operation.'],
  ])('refused: %o', (f, message) => expect(customMaterial(f, now)).toBe(message));
});
