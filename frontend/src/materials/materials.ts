// The material database on the page: the list the selector shows (category, search, order),
// what applying a material's settings changes, and custom materials as the backend takes them.

import type { GlobalSettings } from '../job/payload';
import { clampInt, FIELD_LIMITS, type LimitedField, type ProcessingSettings } from '../modes/settings';

export interface MaterialSettings {
  rapidFeedRate: number;
  cutFeedRate: number;
  laserPower: number;
  passes: number;
  pulseFrequency: number;
  airAssist: boolean;
  zOffset: number;
  lineSpacing: number;
  minLaserPower: number;
  maxLaserPower: number;
  useDynamicPower: boolean;
}

export interface Material {
  id: string;
  name: string;
  category: string;
  description: string;
  color: string;
  icon: string;
  isCustom: boolean;
  createdAt: string;
  updatedAt: string;
  /** Thickness to operation id to settings. */
  settings: Record<string, Record<string, MaterialSettings>> | null;
}

export interface MaterialDatabase {
  materials: Record<string, Material>;
  categories: Record<string, { id: string; name: string; description?: string; icon?: string; color?: string }>;
  operations: Record<string, { id: string; name: string; description?: string; icon?: string }>;
  lastUpdated: string;
}

export const ALL_MATERIALS = 'all';

/** Name order that does not depend on the engine's collation: case folded, then as written, then id. */
export function compareMaterials(a: Material, b: Material): number {
  if (a.isCustom !== b.isCustom) return a.isCustom ? 1 : -1;
  const cmp = (x: string, y: string) => (x < y ? -1 : x > y ? 1 : 0);
  return cmp(a.name.toLowerCase(), b.name.toLowerCase()) || cmp(a.name, b.name) || cmp(a.id, b.id);
}

/** The categories to choose from: "All Materials" first, then by name. */
export function categoryChoices(db: MaterialDatabase): { id: string; name: string }[] {
  const rest = Object.values(db.categories)
    .map((c) => ({ id: c.id, name: c.name || c.id }))
    .sort((a, b) => (a.name.toLowerCase() < b.name.toLowerCase() ? -1 : a.name.toLowerCase() > b.name.toLowerCase() ? 1 : a.id < b.id ? -1 : 1));
  return [{ id: ALL_MATERIALS, name: 'All Materials' }, ...rest];
}

/** The materials of a category whose name or description holds the search text, in list order. */
export function listMaterials(db: MaterialDatabase, category: string, search: string): Material[] {
  const q = search.trim().toLowerCase();
  return Object.values(db.materials)
    .filter((m) => category === ALL_MATERIALS || m.category === category)
    .filter((m) => !q || m.name.toLowerCase().includes(q) || m.description.toLowerCase().includes(q))
    .sort(compareMaterials);
}

export interface AppliedMaterial {
  patch: Partial<GlobalSettings>;
  /** One "label: old → new" line per value that changed. */
  changes: string[];
  message: string;
}

const LABELS: [keyof GlobalSettings, string][] = [
  ['rapidFeedRate', 'travel speed'],
  ['cutFeedRate', 'cut speed'],
  ['laserPower', 'power'],
  ['lineSpacing', 'line spacing'],
  ['useDynamicPower', 'dynamic power'],
  ['minLaserPower', 'minimum power'],
  ['maxLaserPower', 'maximum power'],
  ['passes', 'passes'],
];

/**
 * A material's value for a setting, taken into the setting's range; undefined when the material
 * has none (absent, not a number, or 0 for a setting that cannot be 0: the database writes an
 * unset value as 0), which leaves the setting as it was.
 */
export function materialValue(key: LimitedField, v: unknown): number | undefined {
  if (typeof v !== 'number' || !Number.isFinite(v)) return undefined;
  const f = FIELD_LIMITS[key];
  if (v <= 0 && f.min > 0) return undefined;
  return clampInt(v, f.min, f.max, f.min);
}

const defined = <T extends object>(o: T): Partial<T> =>
  Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as Partial<T>;

/** What a material sets on an object of its own settings (or a processing group): cut speed, power, line spacing. */
export function materialObjectPatch(s: MaterialSettings): Partial<Pick<ProcessingSettings, 'cutFeedRate' | 'laserPower' | 'lineSpacing'>> {
  return defined({
    cutFeedRate: materialValue('cutFeedRate', s.cutFeedRate),
    laserPower: materialValue('laserPower', s.laserPower),
    lineSpacing: materialValue('lineSpacing', s.lineSpacing),
  });
}

/**
 * Feed, power, line spacing and passes copied into the laser settings, each within its range (a
 * value the material does not have leaves the setting); dynamic power switched on with the
 * material's range when it uses it, else off. The message names what changed.
 */
export function applyMaterial(
  current: GlobalSettings,
  s: MaterialSettings,
  label: { material: string; thickness: string; operation: string },
): AppliedMaterial {
  const patch: Partial<GlobalSettings> = {
    ...defined({ rapidFeedRate: materialValue('rapidFeedRate', s.rapidFeedRate), passes: materialValue('passes', s.passes) }),
    ...materialObjectPatch(s),
    useDynamicPower: s.useDynamicPower === true,
  };
  if (patch.useDynamicPower) {
    patch.minLaserPower = materialValue('minLaserPower', s.minLaserPower) ?? 10;
    // A stored range of 0 is an unset one.
    patch.maxLaserPower = materialValue('maxLaserPower', s.maxLaserPower) || 100;
  }
  const changes = changeLines(current, patch);
  const head = `Applied settings for ${label.material} (${label.thickness}) - ${label.operation}`;
  return { patch, changes, message: changes.length ? `${head}: ${changes.join(', ')}` : `${head}: no values changed` };
}

const show = (v: unknown) => (typeof v === 'boolean' ? (v ? 'on' : 'off') : String(v));

/** One "label old → new" line per value of `patch` that differs from `current`. */
export function changeLines(current: object, patch: object): string[] {
  const was = current as Record<string, unknown>;
  const now = patch as Record<string, unknown>;
  return LABELS.filter(([k]) => k in now && now[k] !== was[k]).map(([k, name]) => (k in was ? `${name} ${show(was[k])} → ${show(now[k])}` : `${name} ${show(now[k])}`));
}

export interface CustomMaterialForm {
  name: string;
  category: string;
  description: string;
  thickness: string;
  operation: string;
  settings: MaterialSettings;
}

/** RFC 3339 in whole seconds, as the database keeps them. */
export const rfc3339 = (t: Date): string => t.toISOString().replace(/\.\d{3}Z$/, 'Z');

/** The record CreateCustomMaterial (no `existing`) or UpdateCustomMaterial takes. */
export function customMaterial(form: CustomMaterialForm, now: Date, existing?: Material): Material | string {
  const name = form.name.trim();
  if (!name) return 'A material needs a name.';
  const thickness = form.thickness.trim() || 'any';
  const operation = form.operation.trim();
  if (!operation) return 'Choose an operation.';
  const table = { ...(existing?.settings ?? {}) };
  // The database keeps whole numbers for all but the Z offset.
  const whole = (v: number) => (Number.isFinite(v) ? Math.round(v) : 0);
  const f = form.settings;
  const settings: MaterialSettings = {
    ...f,
    rapidFeedRate: whole(f.rapidFeedRate), cutFeedRate: whole(f.cutFeedRate), laserPower: whole(f.laserPower),
    passes: whole(f.passes), pulseFrequency: whole(f.pulseFrequency), lineSpacing: whole(f.lineSpacing),
    minLaserPower: whole(f.minLaserPower), maxLaserPower: whole(f.maxLaserPower),
    zOffset: Number.isFinite(f.zOffset) ? f.zOffset : 0,
  };
  table[thickness] = { ...(table[thickness] ?? {}), [operation]: settings };
  return {
    id: existing?.id ?? `custom-${now.getTime()}`,
    name,
    category: form.category,
    description: form.description.trim(),
    color: existing?.color ?? '',
    icon: existing?.icon ?? '',
    isCustom: true,
    createdAt: existing?.createdAt || rfc3339(now),
    updatedAt: rfc3339(now),
    settings: table,
  };
}
