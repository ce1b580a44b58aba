// Preferences that older versions kept in local storage for the machine setup. They are read
// once, handed to the machine-profile initialisation, and removed after it answered.
//
// Use: `readLegacyMachinePrefs(storage)` gives the argument of InitializeMachineProfiles;
// `removeLegacyMachinePrefs(storage)` once a profile state came back.

export interface LegacyPreset {
  label?: string;
  width?: number;
  height?: number;
  gridSquare?: number;
  isCustom?: boolean;
}

export interface LegacyMachinePrefs {
  defaultPreset: string;
  customPresets: LegacyPreset[];
  controllerMode: string;
  controllerDialect: string;
}

export const LEGACY_MACHINE_KEYS = [
  'customLaserPresets',
  'defaultPreset',
  'controllerMode',
  'controllerDialect',
  'arcFittingEnabled',
] as const;

type Reader = Pick<Storage, 'getItem'>;

function get(s: Reader, key: string): string | null {
  try {
    return s.getItem(key);
  } catch {
    return null;
  }
}

function number(v: unknown): number | undefined {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    if (Number.isFinite(n)) return n;
  }
  return undefined;
}

// The backend refuses a wrongly typed member, which would lose every preset: keep only what
// reads cleanly, one field at a time.
function preset(raw: unknown): LegacyPreset | undefined {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return undefined;
  const r = raw as Record<string, unknown>;
  const out: LegacyPreset = {};
  if (typeof r.label === 'string') out.label = r.label;
  for (const k of ['width', 'height', 'gridSquare'] as const) {
    const n = number(r[k]);
    if (n !== undefined) out[k] = n;
  }
  if (typeof r.isCustom === 'boolean') out.isCustom = r.isCustom;
  else if (r.isCustom === 'true' || r.isCustom === 'false') out.isCustom = r.isCustom === 'true';
  return out;
}

function presets(text: string | null): LegacyPreset[] {
  if (!text) return [];
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  return raw.map(preset).filter((p): p is LegacyPreset => p !== undefined);
}

function word(text: string | null, fallback: string): string {
  const t = (text ?? '').trim();
  if (t === '') return fallback;
  // Some versions stored these through JSON.stringify.
  if (t.length >= 2 && t.startsWith('"') && t.endsWith('"')) {
    try {
      const v = JSON.parse(t);
      if (typeof v === 'string') return v.trim() || fallback;
    } catch {
      // keep the text as it is
    }
  }
  return t;
}

export function readLegacyMachinePrefs(s: Reader): LegacyMachinePrefs {
  return {
    defaultPreset: get(s, 'defaultPreset') === null ? '' : word(get(s, 'defaultPreset'), ''),
    customPresets: presets(get(s, 'customLaserPresets')),
    controllerMode: word(get(s, 'controllerMode'), 'gcode'),
    controllerDialect: word(get(s, 'controllerDialect'), 'grbl'),
  };
}

export function removeLegacyMachinePrefs(s: Pick<Storage, 'removeItem'>): void {
  for (const k of LEGACY_MACHINE_KEYS) {
    try {
      s.removeItem(k);
    } catch {
      // storage gone: nothing left to remove
    }
  }
}
