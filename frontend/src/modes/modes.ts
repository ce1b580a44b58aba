// Processing modes of canvas objects: ids, labels, older names, capabilities, the settings
// each object resolves to, and the channels of mixed SVG objects. Pure functions.

export type ProcessingMode =
  | 'vector-outline-true'
  | 'vector-fill-true'
  | 'vector-fill-outline-true'
  | 'vector-preserve-true'
  | 'vector-outline-legacy'
  | 'vector-fill-legacy'
  | 'raster-grayscale'
  | 'raster-threshold'
  | 'raster-dither';

export type RasterMode = 'grayscale' | 'threshold' | 'dither';
export type DitherAlgorithm = 'floyd-steinberg' | 'atkinson' | 'bayer';

export interface ModeInfo {
  id: ProcessingMode;
  label: string;
  trueVector: boolean;
  /** The mode used when the object has no SVG geometry. */
  replacement: ProcessingMode;
  threshold: boolean;
  resolution: boolean;
  trueFillPitch: boolean;
  dynamicPower: boolean;
}

function mode(
  id: ProcessingMode,
  label: string,
  replacement: ProcessingMode,
  caps: [threshold: boolean, resolution: boolean, pitch: boolean, dynamic: boolean],
): ModeInfo {
  return {
    id,
    label,
    trueVector: id.endsWith('-true'),
    replacement,
    threshold: caps[0],
    resolution: caps[1],
    trueFillPitch: caps[2],
    dynamicPower: caps[3],
  };
}

export const MODES: readonly ModeInfo[] = [
  mode('vector-outline-true', 'Line / Stroke', 'vector-outline-legacy', [false, false, false, false]),
  mode('vector-fill-true', 'Fill', 'vector-fill-legacy', [false, false, true, false]),
  mode('vector-fill-outline-true', 'Fill + Outline', 'vector-fill-legacy', [false, false, false, false]),
  mode('vector-preserve-true', 'Preserve Appearance', 'vector-fill-legacy', [false, false, false, false]),
  mode('vector-outline-legacy', 'Bitmap Edge Trace', 'vector-outline-legacy', [true, false, false, false]),
  mode('vector-fill-legacy', 'Bitmap Fill (Scanline)', 'vector-fill-legacy', [true, true, false, false]),
  mode('raster-grayscale', 'Bitmap Grayscale', 'raster-grayscale', [true, true, false, true]),
  mode('raster-threshold', 'Bitmap Threshold', 'raster-threshold', [true, true, false, false]),
  mode('raster-dither', 'Bitmap Dither', 'raster-dither', [true, true, false, false]),
];

export const DEFAULT_MODE: ProcessingMode = 'vector-outline-legacy';

export const RASTER_SOURCE_REASON =
  'Raster source cannot run in path mode; using a bitmap-compatible mode for this image.';
export const RASTER_SOURCE_INCOMPATIBLE =
  'Raster source cannot run in path mode. Choose a bitmap-capable mode for this image.';
export const NON_PATH_CHANNEL_MESSAGE =
  'Path modes require vector path geometry. Non-path elements must use bitmap-compatible modes.';

const byId = new Map<string, ModeInfo>(MODES.map((m) => [m.id, m]));

export function modeInfo(id: ProcessingMode): ModeInfo {
  return byId.get(id) ?? byId.get(DEFAULT_MODE)!;
}

function token(word: unknown): string {
  return typeof word === 'string' ? word.trim().toLowerCase() : '';
}

// The raster sub-mode words that select dithering, as the backend reads them.
const DITHER_WORDS = new Set(['dither', 'detail', 'floyd-steinberg', 'atkinson', 'bayer']);

/** A canonical mode from a mode word (any case, older names too) and a raster sub-mode word. */
export function normalizeMode(word: unknown, rasterMode?: unknown): ProcessingMode {
  const m = token(word);
  if (byId.has(m)) return m as ProcessingMode;
  switch (m) {
    case 'outline-true':
      return 'vector-outline-true';
    case 'fill-true':
      return 'vector-fill-true';
    case 'outline':
    case 'vector-outline':
      return 'vector-outline-legacy';
    case 'shape':
    case 'vector-fill':
      return 'vector-fill-legacy';
    case 'raster-photo':
      return 'raster-grayscale';
    case 'raster-detail':
      return 'raster-dither';
    case 'raster': {
      const r = token(rasterMode);
      if (r === 'threshold') return 'raster-threshold';
      if (DITHER_WORDS.has(r)) return 'raster-dither';
      return 'raster-grayscale';
    }
    default: {
      // An unknown mode word with a raster sub-mode word is read by the backend as that
      // raster mode; follow it so the page shows what will be burned.
      const r = token(rasterMode);
      if (m !== '' && DITHER_WORDS.has(r)) return 'raster-dither';
      if (m !== '' && (r === 'photo' || r === 'grayscale')) return 'raster-grayscale';
      if (m !== '' && r === 'threshold') return 'raster-threshold';
      return DEFAULT_MODE;
    }
  }
}

export function normalizeRasterMode(word: unknown): RasterMode {
  const r = token(word);
  if (r === 'threshold') return 'threshold';
  if (r === 'dither' || r === 'detail') return 'dither';
  return 'grayscale';
}

export function normalizeDitherAlgorithm(word: unknown): DitherAlgorithm {
  const d = token(word);
  if (d === 'atkinson') return 'atkinson';
  if (d === 'bayer' || d === 'ordered' || d === 'ordered-bayer') return 'bayer';
  return 'floyd-steinberg';
}

/** The mode that actually runs: a true-vector mode needs SVG markup. */
export function effectiveMode(
  requested: ProcessingMode,
  hasSvg: boolean,
): { mode: ProcessingMode; reason?: string } {
  const info = modeInfo(requested);
  if (info.trueVector && !hasSvg) return { mode: info.replacement, reason: RASTER_SOURCE_REASON };
  return { mode: requested };
}
