import { describe, expect, it } from 'vitest';
import raw from './testdata/emoji-database.json?raw';
import { iconKey, migrateIcons } from './icons';
import { customMaterial, type MaterialDatabase } from './materials';

// An older database as GetMaterialDatabase answers it: built-in and custom entries with emoji.
const old = (): MaterialDatabase => JSON.parse(raw);

const withoutIcons = (db: MaterialDatabase) => {
  const strip = <T extends { icon?: string }>(m: Record<string, T>) =>
    Object.fromEntries(Object.entries(m).map(([k, { icon: _i, ...rest }]) => [k, rest]));
  return { ...db, materials: strip(db.materials), categories: strip(db.categories), operations: strip(db.operations) };
};

describe('material icons', () => {
  it.each([
    ['a known emoji', '🪵', 'wood'],
    ['with its presentation selector', '✂️', 'cut'],
    ['without it', '✂', 'cut'],
    ['an unknown emoji takes the fallback', '🌲', 'other'],
    ['a key stays', 'metal', 'metal'],
    ['an empty icon stays empty', '', ''],
    ['a name of the user\'s stays', 'my-icon', 'my-icon'],
  ])('%s', (_name, icon, want) => {
    expect(iconKey(icon, 'other')).toBe(want);
  });

  it('an older database is read with icon keys and nothing else changed', () => {
    const before = old();
    const { db, changed } = migrateIcons(before);
    expect(changed).toBe(true);
    const icons = (m: Record<string, { icon?: string }>) => Object.fromEntries(Object.entries(m).map(([k, v]) => [k, v.icon]));
    expect(icons(db.materials)).toEqual({ birch_plywood: 'wood', 'custom-1': 'wood', 'custom-2': '', 'custom-3': 'paper' });
    expect(icons(db.categories)).toEqual({ wood: 'wood', fabric: 'fabric', paper: 'paper', metal: 'metal', other: 'other' });
    expect(icons(db.operations)).toEqual({ engrave: 'engrave', cut: 'cut', score: 'score' });
    expect(withoutIcons(db)).toEqual(withoutIcons(old()));
    // The answer read is left as it came.
    expect(before).toEqual(old());
  });

  it('a database already in the new form is left as it is', () => {
    const once = migrateIcons(old()).db;
    const twice = migrateIcons(once);
    expect(twice.changed).toBe(false);
    expect(twice.db).toBe(once);
  });

  it('a custom material edited after the conversion is saved with its key', () => {
    const cedar = migrateIcons(old()).db.materials['custom-1'];
    const form = { name: 'Cedar', category: 'wood', description: 'From the shed', thickness: '3mm', operation: 'cut', settings: old().materials.birch_plywood.settings!['3mm'].cut };
    const saved = customMaterial(form, new Date('2025-05-01T00:00:00Z'), cedar);
    expect(typeof saved !== 'string' && saved.icon).toBe('wood');
  });
});
