// Per-object processing settings: defaults, the accepted ranges, and what one object resolves
// to once its mode's capabilities are applied.
import {
  DitherAlgorithm,
  ProcessingMode,
  RasterMode,
  modeInfo,
  normalizeDitherAlgorithm,
  normalizeRasterMode,
} from './modes';

export type SelectionSource = 'all-visible' | 'color-filter' | 'luminance-threshold';
export type TargetGeometry = 'fill' | 'stroke' | 'fill-stroke';
export type ThresholdDirection = 'darker-than' | 'lighter-than';

export interface ProcessingSettings {
  cutFeedRate: number;
  laserPower: number;
  lineThreshold: number;
  useCustomLineSpacing: boolean;
  lineSpacing: number;
  laserDPI: number;
  vectorFillPitchMicrons: number;
  vectorFillEdgePass: boolean;
  vectorFillEdgePassEnabled: boolean;
  vectorFillEdgeFeedRate: number;
  vectorFillEdgePower: number;
  vectorFillEdgePasses: number;
  rasterMode: RasterMode;
  ditherAlgorithm: DitherAlgorithm;
  vectorSelectionSource: SelectionSource;
  vectorTargetGeometry: TargetGeometry;
  vectorLuminanceThreshold: number;
  vectorThresholdDirection: ThresholdDirection;
  vectorInvertSelection: boolean;
  ignoreNearWhiteFills: boolean;
  vectorFilterColor: string;
  vectorColorTolerance: number;
}

export function clampInt(value: unknown, min: number, max: number, fallback: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

/** What a laser power in percent can be, in every power field (the backend holds a power the same way). */
export const POWER_PERCENT = { min: 0, max: 100 } as const;

/** A power field's value: whole, within POWER_PERCENT; `fallback` when it is no number. */
export function powerField(value: unknown, fallback: number): number {
  return clampInt(value, POWER_PERCENT.min, POWER_PERCENT.max, fallback);
}

function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  const v = typeof value === 'string' ? value.trim().toLowerCase() : '';
  return (allowed as readonly string[]).includes(v) ? (v as T) : fallback;
}

const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

/** A complete, clamped set of settings from a partial or untrusted one. */
export function normalizeSettings(input: Partial<Record<keyof ProcessingSettings, unknown>> = {}): ProcessingSettings {
  const cutFeedRate = clampInt(input.cutFeedRate, 100, 13000, 5000);
  const laserPower = powerField(input.laserPower, 100);
  const edgePass = bool(input.vectorFillEdgePass, bool(input.vectorFillEdgePassEnabled, false));
  const colour = typeof input.vectorFilterColor === 'string' ? input.vectorFilterColor.trim() : '';
  return {
    cutFeedRate,
    laserPower,
    lineThreshold: clampInt(input.lineThreshold, 0, 255, 230),
    useCustomLineSpacing: bool(input.useCustomLineSpacing, false),
    lineSpacing: clampInt(input.lineSpacing, 1, 2000, 5),
    laserDPI: clampInt(input.laserDPI, 50, 1200, 254),
    vectorFillPitchMicrons: clampInt(input.vectorFillPitchMicrons, 25, 3000, 100),
    vectorFillEdgePass: edgePass,
    vectorFillEdgePassEnabled: edgePass,
    vectorFillEdgeFeedRate: clampInt(input.vectorFillEdgeFeedRate, 100, 13000, cutFeedRate),
    vectorFillEdgePower: powerField(input.vectorFillEdgePower, laserPower),
    vectorFillEdgePasses: clampInt(input.vectorFillEdgePasses, 1, 10, 1),
    rasterMode: input.rasterMode === undefined ? 'grayscale' : normalizeRasterMode(input.rasterMode),
    ditherAlgorithm: normalizeDitherAlgorithm(input.ditherAlgorithm),
    vectorSelectionSource: oneOf(input.vectorSelectionSource, ['all-visible', 'color-filter', 'luminance-threshold'], 'all-visible'),
    vectorTargetGeometry: oneOf(input.vectorTargetGeometry, ['fill', 'stroke', 'fill-stroke'], 'fill-stroke'),
    vectorLuminanceThreshold: clampInt(input.vectorLuminanceThreshold, 0, 255, 128),
    vectorThresholdDirection: oneOf(input.vectorThresholdDirection, ['darker-than', 'lighter-than'], 'darker-than'),
    vectorInvertSelection: bool(input.vectorInvertSelection, false),
    ignoreNearWhiteFills: bool(input.ignoreNearWhiteFills, false),
    vectorFilterColor: HEX_COLOUR.test(colour) ? colour.toLowerCase() : '#000000',
    vectorColorTolerance: clampInt(input.vectorColorTolerance, 0, 255, 24),
  };
}

export interface PowerRange {
  useDynamicPower?: boolean;
  minLaserPower?: number;
  maxLaserPower?: number;
}

export interface ResolvedSettings {
  mode: ProcessingMode;
  laserPower: number;
  cutFeedRate: number;
  useCustomLineSpacing: boolean;
  lineSpacing: number;
  dpi: number;
  /** Only for the true fill mode. */
  vectorFillPitchMicrons?: number;
  lineThreshold: number;
  useDynamicPower: boolean;
  minLaserPower: number;
  maxLaserPower: number;
}

/** DPI from a custom line spacing: 1 gives 800, 2000 gives 50. */
export function dpiFromLineSpacing(spacing: number): number {
  return clampInt(800 - ((spacing - 1) / 1999) * 750, 50, 800, 800);
}

/**
 * What the backend receives for one object in `mode`. `pitchGiven` is the pitch the user set
 * for a true fill; without one the pitch follows the DPI.
 */
export function resolveSettings(
  mode: ProcessingMode,
  raw: Partial<ProcessingSettings>,
  power: PowerRange = {},
  pitchGiven?: number,
): ResolvedSettings {
  const s = normalizeSettings(raw);
  const info = modeInfo(mode);
  const custom = info.resolution && s.useCustomLineSpacing;
  let dpi = info.resolution ? (custom ? dpiFromLineSpacing(s.lineSpacing) : s.laserDPI) : 254;
  let pitch: number | undefined;
  if (info.trueFillPitch) {
    pitch =
      pitchGiven !== undefined && Number.isFinite(pitchGiven)
        ? clampInt(pitchGiven, 25, 3000, 100)
        : clampInt((25.4 / s.laserDPI) * 1000, 25, 3000, 100);
    dpi = Math.max(1, Math.round(25400 / pitch));
  }
  let min = powerField(power.minLaserPower, 10);
  let max = powerField(power.maxLaserPower, 100);
  if (min > max) [min, max] = [max, min];
  if (!info.dynamicPower) {
    min = s.laserPower;
    max = s.laserPower;
  }
  return {
    mode,
    laserPower: s.laserPower,
    cutFeedRate: s.cutFeedRate,
    useCustomLineSpacing: custom,
    lineSpacing: s.lineSpacing,
    dpi,
    vectorFillPitchMicrons: pitch,
    lineThreshold: info.threshold ? s.lineThreshold : 0,
    useDynamicPower: info.dynamicPower,
    minLaserPower: min,
    maxLaserPower: max,
  };
}


/** The laser panel's fields with the range the job holds each to. */
export const FIELD_LIMITS = {
  laserPower: { label: 'Power', ...POWER_PERCENT, unit: ' %' },
  cutFeedRate: { label: 'Speed', min: 100, max: 13000, unit: ' mm/min' },
  laserDPI: { label: 'DPI', min: 50, max: 1200, unit: '' },
  lineThreshold: { label: 'Threshold', min: 0, max: 255, unit: '' },
  lineSpacing: { label: 'Line spacing', min: 1, max: 2000, unit: '' },
  vectorFillPitchMicrons: { label: 'Fill pitch', min: 25, max: 3000, unit: ' µm' },
  vectorFillEdgeFeedRate: { label: 'Edge speed', min: 100, max: 13000, unit: ' mm/min' },
  vectorFillEdgePower: { label: 'Edge power', ...POWER_PERCENT, unit: ' %' },
  vectorFillEdgePasses: { label: 'Edge passes', min: 1, max: 10, unit: '' },
  rapidFeedRate: { label: 'Travel speed', min: 1000, max: 20000, unit: ' mm/min' },
  minLaserPower: { label: 'Minimum power', ...POWER_PERCENT, unit: ' %' },
  maxLaserPower: { label: 'Maximum power', ...POWER_PERCENT, unit: ' %' },
  framingPower: { label: 'Framing power', min: 0, max: 50, unit: ' %' },
  passes: { label: 'Passes', min: 1, max: 10, unit: '' },
  framingFeed: { label: 'Framing speed', min: 100, max: 12000, unit: ' mm/min' },
} as const;

export type LimitedField = keyof typeof FIELD_LIMITS;

/**
 * The value a typed number becomes (whole, within the field's range) and, when that is not what
 * was typed, a short note saying why, so the field never shows a value the job will not use.
 */
export function limitField(key: LimitedField, typed: number): { value: number; note?: string } {
  const f = FIELD_LIMITS[key];
  const value = clampInt(typed, f.min, f.max, f.min);
  if (value === typed) return { value };
  const why = typed < f.min || typed > f.max ? `${f.label} is limited to ${f.min}–${f.max}${f.unit}` : `${f.label} takes whole numbers`;
  return { value, note: `${why}: ${value}${f.unit} is used.` };
}
