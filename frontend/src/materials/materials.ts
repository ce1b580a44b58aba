// The material database on the page: the list the selector shows (category, search, order),
// what applying a material's settings changes, and custom materials as the backend takes them.

import type { GlobalSettings } from '../job/payload';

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
];

const finite = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

/**
 * Feed, power and line spacing copied into the laser settings; dynamic power switched on with
 * the material's range when it uses it, else off. The message names what changed.
 */
export function applyMaterial(
  current: GlobalSettings,
  s: MaterialSettings,
  label: { material: string; thickness: string; operation: string },
): AppliedMaterial {
  const patch: Partial<GlobalSettings> = {
    rapidFeedRate: finite(s.rapidFeedRate, current.rapidFeedRate),
    cutFeedRate: finite(s.cutFeedRate, current.cutFeedRate),
    laserPower: finite(s.laserPower, current.laserPower),
    lineSpacing: finite(s.lineSpacing, current.lineSpacing),
    useDynamicPower: s.useDynamicPower === true,
  };
  if (patch.useDynamicPower) {
    patch.minLaserPower = finite(s.minLaserPower, 10);
    // A stored range of 0 is an unset one.
    patch.maxLaserPower = finite(s.maxLaserPower, 0) > 0 ? s.maxLaserPower : 100;
  }
  const show = (v: unknown) => (typeof v === 'boolean' ? (v ? 'on' : 'off') : String(v));
  const changes = LABELS.filter(([k]) => k in patch && patch[k] !== current[k]).map(
    ([k, name]) => `${name} ${show(current[k])} → ${show(patch[k])}`,
  );
  const head = `Applied settings for ${label.material} (${label.thickness}) - ${label.operation}`;
  return { patch, changes, message: changes.length ? `${head}: ${changes.join(', ')}` : `${head}: no values changed` };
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
