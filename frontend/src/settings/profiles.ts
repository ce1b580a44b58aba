// Machine profiles as the settings dialog edits them: the defaults of a new profile, the
// cleaning applied before every save, the confirmations of the destructive actions, and the
// page state that follows each reply of the profile store.
import type { MachineProfile, MachineProfileState } from '../backend';
import { machineSetup, readDialect } from '../frame/machine';
import { machine } from '../frame/state';

export type Family = 'gcode' | 'ruida';
export type GcodeDialect = 'grbl' | 'marlin' | 'smoothie' | 'generic';
export type Confidence = 'high' | 'medium' | 'low';

export const GCODE_DIALECTS: readonly { id: GcodeDialect; label: string }[] = [
  { id: 'grbl', label: 'GRBL' },
  { id: 'marlin', label: 'Marlin' },
  { id: 'smoothie', label: 'Smoothie' },
  { id: 'generic', label: 'Generic' },
];
export const FAMILIES: readonly { id: Family; label: string }[] = [
  { id: 'gcode', label: 'G-code' },
  { id: 'ruida', label: 'Ruida' },
];
export const START_MODES = ['current_position', 'absolute'] as const;

/** The estimator's timing overrides the editor offers; an absent one is not overridden. */
export const TIMING_KEYS = ['travelScale', 'engraveScale', 'laserTogglePenaltyMs', 'scanTurnPenaltyMs'] as const;
export type TimingKey = (typeof TIMING_KEYS)[number];
export type AdvancedTiming = Partial<Record<TimingKey, number>>;

/** S maximum of every Ruida controller: its power is a percentage. */
export const RUIDA_MAX_S = 100;

export interface VerificationSource {
  label: string;
  url: string;
}

/** A new profile: a custom G-code machine on GRBL, 300 by 200 mm. */
export function newProfile(): MachineProfile {
  return {
    id: '',
    source: 'custom',
    displayName: 'New Machine',
    workArea: { widthMM: 300, heightMM: 200, gridSquareMM: 5 },
    controller: {
      family: 'gcode',
      dialect: 'grbl',
      powerScale: { minS: 0, maxS: 1000 },
      maxFeedRateMMMin: 12000,
      startMode: 'current_position',
      arcFittingEnabled: false,
    },
    serial: {},
    estimator: {},
    behavior: {},
    verification: { confidence: 'low' },
  };
}

/** Arc fitting exists only for these dialects. */
export const arcFittingAllowed = (family: string, dialect: string): boolean =>
  family === 'gcode' && (dialect === 'grbl' || dialect === 'smoothie');

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const record = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? { ...(v as Record<string, unknown>) } : {};
const finite = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.map(text).filter((t) => t !== '') : []);

export function readFamily(v: unknown): Family {
  return text(v).toLowerCase() === 'ruida' ? 'ruida' : 'gcode';
}

export function readConfidence(v: unknown): Confidence {
  const c = text(v).toLowerCase();
  return c === 'high' || c === 'medium' ? c : 'low';
}

function cleanSources(v: unknown): VerificationSource[] {
  if (!Array.isArray(v)) return [];
  return v
    .map((s) => record(s))
    .map((s) => ({ label: text(s.label), url: text(s.url) }))
    .filter((s) => s.label !== '' && s.url !== '');
}

function cleanTiming(v: unknown): AdvancedTiming | undefined {
  const t = record(v);
  const out: AdvancedTiming = {};
  for (const k of TIMING_KEYS) {
    const n = t[k];
    if (typeof n === 'number' && Number.isFinite(n)) out[k] = n;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

/**
 * The profile as it is saved: texts trimmed, family "ruida" or "gcode", a dialect the family
 * takes (a Ruida profile starts at absolute coordinates, has S 0 to 100 and no arc fitting),
 * whole-number S values, confidence in lower case ("low" unless high or medium), and only the
 * verification sources that have both a label and an address. Members the editor does not show
 * are kept as they came.
 */
export function cleanProfile(p: MachineProfile): MachineProfile {
  const c = record(p.controller);
  const family = readFamily(c.family);
  const dialect = family === 'ruida' ? 'ruida' : readDialect(c.dialect);
  const scale = record(c.powerScale);
  const minS = Math.max(0, Math.round(finite(scale.minS, 0)));
  const maxS = family === 'ruida' ? RUIDA_MAX_S : Math.max(0, Math.round(finite(scale.maxS, 1000)));
  const startMode = family === 'ruida' ? 'absolute' : text(c.startMode) === 'absolute' ? 'absolute' : 'current_position';
  const area = record(p.workArea);
  const estimator = record(p.estimator);
  const timing = cleanTiming(estimator.advancedTiming);
  if (timing) estimator.advancedTiming = timing;
  else delete estimator.advancedTiming;
  const v = record(p.verification);
  const verification: Record<string, unknown> = { ...v, confidence: readConfidence(v.confidence) };
  const sources = cleanSources(v.sources);
  if (sources.length > 0) verification.sources = sources;
  else delete verification.sources;
  if ('verifiedAt' in v) verification.verifiedAt = text(v.verifiedAt);
  if ('notes' in v) verification.notes = texts(v.notes);
  const behavior = record(p.behavior);
  if ('notes' in behavior) behavior.notes = texts(behavior.notes);
  const out: MachineProfile = {
    ...p,
    id: text(p.id),
    displayName: text(p.displayName),
    workArea: {
      widthMM: finite(area.widthMM, 0),
      heightMM: finite(area.heightMM, 0),
      gridSquareMM: finite(area.gridSquareMM, 0),
    },
    controller: {
      ...c,
      family,
      dialect,
      powerScale: { minS, maxS },
      maxFeedRateMMMin: Math.max(0, finite(c.maxFeedRateMMMin, 0)),
      startMode,
      arcFittingEnabled: arcFittingAllowed(family, dialect) && c.arcFittingEnabled === true,
    },
    serial: record(p.serial),
    estimator,
    behavior,
    verification,
  };
  for (const k of ['brand', 'model', 'variant'] as const) if (k in p) out[k] = text(p[k]);
  return out;
}

/** What must hold before a save is sent; the store checks the rest. '' when the profile can be saved. */
export function profileProblem(p: MachineProfile): string {
  if (p.displayName.trim() === '') return 'Give the profile a name.';
  const { widthMM, heightMM, gridSquareMM } = p.workArea;
  if (!(widthMM > 0) || !(heightMM > 0)) return 'The work area must be wider and taller than 0 mm.';
  if (!(gridSquareMM > 0)) return 'The grid size must be above 0 mm.';
  const s = p.controller.powerScale;
  if (s && !(s.maxS > s.minS)) return 'The S maximum must be above the S minimum.';
  return '';
}

/**
 * The profile's name is already another profile's (built-in or custom, ignoring case and outer
 * spaces): three profiles named "My Laser" cannot be told apart in a list. '' when it is free.
 */
export function nameTaken(state: MachineProfileState, p: MachineProfile): string {
  const key = (n: string) => n.trim().toLowerCase();
  const other = [...state.builtinProfiles, ...state.customProfiles].find((o) => o.id !== p.id && key(o.displayName ?? '') === key(p.displayName));
  if (!other) return '';
  const kind = state.builtinProfiles.some((b) => b.id === other.id) ? 'A built-in profile' : 'A profile';
  return `${kind} named "${other.displayName}" already exists. Choose another name.`;
}

/** The maximum feed as shown: 0 is a feed nobody gave. */
export const feedText = (mmMin: number | undefined): string => (typeof mmMin === 'number' && mmMin > 0 ? `${mmMin} mm/min` : 'unknown');

/** A message of the profile store with its field paths ("workArea.widthMM") named as the editor labels them. */
export function profileMessage(text: string): string {
  return text.replace(/\b(?:profile )?(?:[A-Za-z]+\.)+([A-Za-z]+)\b/g, (whole, last: string) => {
    const name = FIELD_NAMES[last];
    return name ? name : whole;
  });
}

/** The same profile to be saved under a new id: the store makes one from its name. */
export function asNewProfile(p: MachineProfile): MachineProfile {
  return { ...p, id: '', source: 'custom', displayName: `${p.displayName} (copy)` };
}

export interface Confirmation {
  title: string;
  text: string;
  button: string;
}

export const deleteConfirmation = (name: string): Confirmation => ({
  title: 'Delete machine profile?',
  text: `Delete "${name}" from this machine? This cannot be undone.`,
  button: 'Delete Profile',
});

export const revertConfirmation = (name: string): Confirmation => ({
  title: 'Revert built-in changes?',
  text: `Discard local changes for "${name}" and restore the shipped built-in profile?`,
  button: 'Revert Changes',
});

export const RESET_CONFIRMATION: Confirmation = {
  title: 'Reset machine profiles?',
  text: 'This removes all custom profiles, migrated profiles, and local built-in overrides on this machine. Your default machine selection will return to the shipped default.',
  button: 'Reset Machine Profiles',
};

/** The page follows a new state of the store: profiles, the active machine's setup, no error. */
export function takeProfileState(state: MachineProfileState): void {
  machine.set({ profiles: state, setup: machineSetup(state) ?? null, profileError: '' });
}

export const isBuiltin = (state: MachineProfileState, id: string): boolean => state.builtinProfiles.some((p) => p.id === id);
export const isOverridden = (state: MachineProfileState, id: string): boolean => state.builtinOverrideIds.includes(id);

/** The editor's fields as typed; numbers stay text until the profile is saved. */
export interface ProfileForm {
  displayName: string;
  widthMM: string;
  heightMM: string;
  gridSquareMM: string;
  family: Family;
  dialect: GcodeDialect;
  minS: string;
  maxS: string;
  maxFeedRateMMMin: string;
  startMode: string;
  arcFittingEnabled: boolean;
  timing: Record<TimingKey, string>;
}

const field = (v: unknown): string => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

export function formFromProfile(p: MachineProfile): ProfileForm {
  const c = p.controller ?? ({} as MachineProfile['controller']);
  const timing = record(record(p.estimator).advancedTiming);
  const family = readFamily(c.family);
  return {
    displayName: p.displayName ?? '',
    widthMM: field(p.workArea?.widthMM),
    heightMM: field(p.workArea?.heightMM),
    gridSquareMM: field(p.workArea?.gridSquareMM),
    family,
    dialect: readDialect(c.dialect),
    minS: field(c.powerScale?.minS),
    maxS: field(c.powerScale?.maxS),
    // 0 is an unknown feed: the field shows it blank ("unknown").
    maxFeedRateMMMin: typeof c.maxFeedRateMMMin === 'number' && c.maxFeedRateMMMin > 0 ? field(c.maxFeedRateMMMin) : '',
    startMode: c.startMode === 'absolute' ? 'absolute' : 'current_position',
    arcFittingEnabled: c.arcFittingEnabled === true,
    timing: Object.fromEntries(TIMING_KEYS.map((k) => [k, field(timing[k])])) as Record<TimingKey, string>,
  };
}

// What a machine can have; the store refuses more.
const MAX_MACHINE_MM = 10000;
const MAX_S = 1000000;
const MAX_FEED = 1000000;
/** The lowest maximum feed a machine can have: a job's slowest cut feed. */
export const MIN_MAX_FEED = 100;
/** The maximum feed field's label, which its messages name. */
export const FEED_LABEL = 'Maximum feed (mm/min)';

const FIELD_NAMES: Record<string, string> = {
  widthMM: 'Width', heightMM: 'Height', gridSquareMM: 'Grid size', minS: 'S minimum', maxS: 'S maximum', maxFeedRateMMMin: 'Maximum feed',
  travelScale: 'Travel scale', engraveScale: 'Engrave scale', laserTogglePenaltyMs: 'Laser toggle penalty', scanTurnPenaltyMs: 'Scan turn penalty',
};

/** A number typed into a field; blank gives undefined; anything else unreadable names the field. */
function readNumber(key: string, t: string): number | undefined | Error {
  const s = t.trim();
  if (s === '') return undefined;
  const n = Number(s);
  return Number.isFinite(n) ? n : new Error(`${FIELD_NAMES[key] ?? key}: "${s}" is not a number.`);
}

/** The edited profile, cleaned, or the first problem of the form. */
export function profileFromForm(base: MachineProfile, f: ProfileForm): MachineProfile | string {
  const nums: Record<string, number | undefined> = {};
  for (const key of ['widthMM', 'heightMM', 'gridSquareMM', 'minS', 'maxS', 'maxFeedRateMMMin'] as const) {
    const v = readNumber(key, f[key]);
    if (v instanceof Error) return v.message;
    nums[key] = v;
  }
  const timing: AdvancedTiming = {};
  for (const key of TIMING_KEYS) {
    const v = readNumber(key, f.timing[key]);
    if (v instanceof Error) return v.message;
    if (v !== undefined) {
      if (v < 0) return `${FIELD_NAMES[key]} must not be negative.`;
      timing[key] = v;
    }
  }
  if ((nums.minS ?? 0) < 0) return 'The S minimum must not be negative.';
  // A blank feed is an unknown one (stored as 0). No machine moves slower at its fastest than
  // the slowest cut feed a job takes: a typed feed below that would hold every job to a crawl
  // (and one below 1 reads as "the default feed" elsewhere).
  const feed = nums.maxFeedRateMMMin;
  if (feed !== undefined && feed < MIN_MAX_FEED) {
    return `${FEED_LABEL} must be at least ${MIN_MAX_FEED} mm/min (it is ${feed}). Leave it blank when it is not known.`;
  }
  for (const key of ['widthMM', 'heightMM', 'gridSquareMM'] as const) {
    if ((nums[key] ?? 0) > MAX_MACHINE_MM) return `${FIELD_NAMES[key]} must be at most ${MAX_MACHINE_MM} mm.`;
  }
  for (const [key, most] of [['minS', MAX_S], ['maxS', MAX_S], ['maxFeedRateMMMin', MAX_FEED]] as const) {
    if ((nums[key] ?? 0) > most) return `${FIELD_NAMES[key]} must be at most ${most}.`;
  }
  const estimator = { ...record(base.estimator), advancedTiming: timing };
  const p = cleanProfile({
    ...base,
    displayName: f.displayName,
    workArea: { widthMM: nums.widthMM ?? 0, heightMM: nums.heightMM ?? 0, gridSquareMM: nums.gridSquareMM ?? 0 },
    controller: {
      ...base.controller,
      family: f.family,
      dialect: f.family === 'ruida' ? 'ruida' : f.dialect,
      powerScale: { minS: nums.minS ?? 0, maxS: nums.maxS ?? 0 },
      maxFeedRateMMMin: nums.maxFeedRateMMMin ?? 0,
      startMode: f.startMode,
      arcFittingEnabled: f.arcFittingEnabled,
    },
    estimator,
  });
  return profileProblem(p) || p;
}
