// What the assistant chat sends and shows: the interface settings as text values, the engrave
// request's laser settings, object description and the description of what it may change, the
// picture, the service's coded errors, and the proposed changes checked before they apply.
import type { EngraveAnswer, MachineProfileState } from '../backend';
import type { GlobalSettings } from '../job/payload';
import { MODES } from '../modes/modes';
import type { Prefs } from '../prefs/prefs';

export const PROMPT_REQUIRED = 'Prompt is required.';
export const IMAGE_UNREADABLE = 'Failed to read selected image. Please try selecting it again.';

export interface InterfaceContext {
  prefs: Pick<Prefs, 'theme' | 'canvasTheme' | 'workAreaTheme' | 'showGrid' | 'gridContrast' | 'autoSaveEnabled'>;
  profiles: Pick<MachineProfileState, 'activeProfileId' | 'defaultProfileId'> | null;
  workArea: { widthMM: number; heightMM: number; gridMM: number };
}

/** The interface settings every assistant request carries, as texts. */
export function interfaceSettings(c: InterfaceContext): Record<string, string> {
  return {
    theme: c.prefs.theme,
    canvasTheme: c.prefs.canvasTheme,
    workAreaTheme: c.prefs.workAreaTheme,
    gridVisible: String(c.prefs.showGrid),
    gridContrast: String(c.prefs.gridContrast),
    activeMachineProfile: c.profiles?.activeProfileId ?? '',
    defaultMachineProfile: c.profiles?.defaultProfileId ?? '',
    gridAreaWidthMM: String(c.workArea.widthMM),
    gridAreaHeightMM: String(c.workArea.heightMM),
    gridSquareSizeMM: String(c.workArea.gridMM),
    autoSaveEnabled: String(c.prefs.autoSaveEnabled),
  };
}

export type SettingType = 'string' | 'number' | 'integer' | 'boolean';

export interface SettingDescription {
  type: SettingType;
  enum?: string[];
  minimum?: number;
  maximum?: number;
  minLength?: number;
  maxLength?: number;
  description?: string;
  unit?: string;
}

/** The laser settings the engrave assistant may propose to change, with their accepted values. */
export const ADJUSTABLE_SETTINGS: Record<string, SettingDescription> = {
  laserPower: { type: 'integer', minimum: 0, maximum: 100, unit: '%', description: 'Laser power' },
  cutFeedRate: { type: 'integer', minimum: 100, maximum: 13000, unit: 'mm/min', description: 'Speed while burning' },
  rapidFeedRate: { type: 'integer', minimum: 1000, maximum: 20000, unit: 'mm/min', description: 'Speed of travel moves' },
  lineThreshold: { type: 'integer', minimum: 0, maximum: 255, description: 'Grey level (0 black to 255 white, as the picture stores it) at or below which a pixel burns in threshold, edge-trace and scanline-fill modes' },
  lineSpacing: { type: 'integer', minimum: 1, maximum: 2000, description: 'Line spacing of bitmap modes' },
  dpi: { type: 'integer', minimum: 50, maximum: 1200, unit: 'dpi', description: 'Resolution of bitmap modes' },
  vectorFillPitchMicrons: { type: 'integer', minimum: 25, maximum: 3000, unit: 'µm', description: 'Distance between fill lines' },
  useDynamicPower: { type: 'boolean', description: 'Power follows the grey level' },
  minLaserPower: { type: 'integer', minimum: 0, maximum: 100, unit: '%', description: 'Power at white with dynamic power' },
  maxLaserPower: { type: 'integer', minimum: 0, maximum: 100, unit: '%', description: 'Power at black with dynamic power' },
  mode: { type: 'string', enum: MODES.map((m) => m.id), description: 'Processing mode' },
  rasterMode: { type: 'string', enum: ['grayscale', 'threshold', 'dither'], description: 'Raster mode' },
  ditherAlgorithm: { type: 'string', enum: ['floyd-steinberg', 'atkinson', 'bayer'], description: 'Dither algorithm' },
};

export const availableSettingsJson = (): string => JSON.stringify(ADJUSTABLE_SETTINGS);

export interface SelectedObject {
  name: string;
  widthMM: number;
  heightMM: number;
  xMM: number;
  yMM: number;
  rotation: number;
  mode: string;
  src: string;
}

const mm = (v: number) => `${Math.round(v * 100) / 100}`;

/** The engrave request's settings: the interface's, each laser setting, and the selected object. */
export function engraveSettings(base: Record<string, string>, laser: GlobalSettings, o: SelectedObject): Record<string, string> {
  const out: Record<string, string> = { ...base };
  for (const [k, v] of Object.entries(laser)) out[`engrave.${k}`] = String(v);
  out['selectedImage.size'] = `${mm(o.widthMM)} x ${mm(o.heightMM)} mm`;
  out['selectedImage.controls'] = `mode ${o.mode}`;
  out['selectedImage.placement'] = `x ${mm(o.xMM)} mm, y ${mm(o.yMM)} mm, rotation ${mm(o.rotation)} deg`;
  return out;
}

export interface Picture {
  base64: string;
  mimeType: string;
  fileName: string;
}

const EXT: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp', 'image/bmp': 'bmp', 'image/svg+xml': 'svg' };

/** The picture of a base64 data URL, named after the object; null when it is not one. */
export function pictureFromDataUrl(src: string, name: string): Picture | null {
  const m = /^data:([a-z0-9.+-]+\/[a-z0-9.+-]+)(;[^,]*)?;base64,([A-Za-z0-9+/=\s]+)$/i.exec(src.trim());
  if (!m) return null;
  const mimeType = m[1].toLowerCase();
  const stem = name.trim().replace(/\.[a-z0-9]{1,5}$/i, '').replace(/[\\/:*?"<>|\x00-\x1f]+/g, '_') || 'image';
  return { base64: m[3].replace(/\s+/g, ''), mimeType, fileName: `${stem}.${EXT[mimeType] ?? 'png'}` };
}

export const NOT_SET_UP =
  'The assistant is not set up in this installation. It needs the assistant service\'s address in API_BASE_URL and your credential in QUORVEL_ASSISTANT_KEY, set before Quorvel starts (see the README).';

/**
 * An error as the chat shows it: "CODE: message" keeps its code apart. A service that is not
 * configured says what is missing and where it is set, keeping the backend's own detail.
 */
export function assistantError(text: string): { code: string; message: string } {
  const t = text.trim();
  const unset = /^assistant service not configured(?::\s*(.*))?$/.exec(t);
  if (unset) return { code: '', message: unset[1] ? `${NOT_SET_UP} (${unset[1]})` : NOT_SET_UP };
  const m = /^([A-Z][A-Z0-9_]*):\s*([\s\S]*)$/.exec(t);
  return m ? { code: m[1], message: m[2] } : { code: '', message: text };
}

export interface PatchEntry {
  key: string;
  value: unknown;
  /** What the setting is now. */
  current: unknown;
  /** Why it cannot be applied; '' when it can. */
  problem: string;
}

function problemOf(d: SettingDescription | undefined, v: unknown): string {
  if (!d) return 'not a setting the assistant may change';
  switch (d.type) {
    case 'boolean':
      return typeof v === 'boolean' ? '' : 'must be true or false';
    case 'string':
      if (typeof v !== 'string') return 'must be a text';
      if (d.enum && !d.enum.includes(v)) return `must be one of ${d.enum.join(', ')}`;
      return '';
    default: {
      if (typeof v !== 'number' || !Number.isFinite(v)) return 'must be a number';
      if (d.type === 'integer' && !Number.isInteger(v)) return 'must be a whole number';
      if ((d.minimum !== undefined && v < d.minimum) || (d.maximum !== undefined && v > d.maximum)) return `must be ${d.minimum} to ${d.maximum}`;
      return '';
    }
  }
}

/** The proposed changes, each with the current value and whether it can be applied. */
export function reviewPatch(answer: EngraveAnswer, laser: GlobalSettings): PatchEntry[] {
  const patch = answer.proposedPatch;
  if (!patch || typeof patch !== 'object') return [];
  return Object.entries(patch).map(([key, value]) => ({
    key,
    value,
    current: (laser as unknown as Record<string, unknown>)[key],
    problem: problemOf(Object.hasOwn(ADJUSTABLE_SETTINGS, key) ? ADJUSTABLE_SETTINGS[key] : undefined, value),
  }));
}

/** The changes that can be applied, as a settings patch. */
export function applicablePatch(entries: PatchEntry[]): Partial<GlobalSettings> {
  const out: Record<string, unknown> = {};
  for (const e of entries) if (e.problem === '') out[e.key] = e.value;
  return out as Partial<GlobalSettings>;
}

export const DISCLOSURE =
  'The assistant runs on the assistant service, not on this computer. Your question and the settings shown here are sent to it; ' +
  'with an object selected, its picture and its laser settings are sent too.';

export const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((t): t is string => typeof t === 'string' && t.trim() !== '') : []);
