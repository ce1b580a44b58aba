// The vector configuration of one true-vector object, the feed limits from the controller,
// and the channels of mixed SVG objects.
import { NON_PATH_CHANNEL_MESSAGE, ProcessingMode, modeInfo, normalizeMode } from './modes';

export type VectorMode = 'line-stroke' | 'fill' | 'fill-outline' | 'preserve-appearance';
type Block = Record<string, unknown>;

export interface VectorConfig {
  version: 1;
  enabled: boolean;
  mode: VectorMode;
  laser: Block;
  modeSettings: Block;
}

export const LASER_DEFAULTS: Block = {
  powerPercent: 100,
  feedRateMmMin: 5000,
  travelFeedRateMmMin: 12000,
  passes: 1,
  airAssist: false,
  useDynamicPower: false,
  minPowerPercent: 100,
  maxPowerPercent: 100,
  previewQuality: 'medium',
};

const LINE_STROKE: Block = {
  curveToleranceMm: 0.05,
  minimumSegmentLengthMm: 0.01,
  kerfWidthMm: 0,
  startPointStrategy: 'natural',
  // The order the backend cuts in: nearest start, each shape after the shapes inside it.
  pathSortingMode: 'nearest-start',
  joinNearbySegments: false,
};

const FILL: Block = {
  fillSpacingMm: 0.1,
  fillAngleDegrees: 0,
  crossHatch: false,
  secondAngleDegrees: 90,
  bidirectional: true,
  overscanMm: 0,
  preserveHoles: true,
  mergeOverlappingFills: false,
  fillRule: 'nonzero',
  minimumAreaMm2: 0,
  edgeClippingToleranceMm: 0.01,
};

const OUTLINE: Block = {
  enabled: true,
  powerPercent: 100,
  feedRateMmMin: 5000,
  passes: 1,
  kerfWidthMm: 0,
  curveToleranceMm: 0.05,
  minimumSegmentLengthMm: 0.01,
};

export function modeSettingsDefaults(mode: VectorMode): Block {
  switch (mode) {
    case 'line-stroke':
      return { ...LINE_STROKE };
    case 'fill':
      return { ...FILL };
    case 'fill-outline':
      return { fill: { ...FILL }, outline: { ...OUTLINE } };
    case 'preserve-appearance':
      return { fill: { ...FILL }, stroke: { ...LINE_STROKE }, preserveVisualPaint: true };
  }
}

const VECTOR_MODE_OF: Partial<Record<ProcessingMode, VectorMode>> = {
  'vector-outline-true': 'line-stroke',
  'vector-fill-true': 'fill',
  'vector-fill-outline-true': 'fill-outline',
  'vector-preserve-true': 'preserve-appearance',
};

export function vectorModeOf(mode: ProcessingMode): VectorMode | undefined {
  return VECTOR_MODE_OF[mode];
}

function isBlock(v: unknown): v is Block {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function over(defaults: Block, stored: unknown): Block {
  return isBlock(stored) ? { ...defaults, ...stored } : { ...defaults };
}

/** Saved designs carry the name of the only order there was, which now means the order cut. */
function currentStrokeOrder(block: Block): Block {
  return block.pathSortingMode === 'preserve-order' ? { ...block, pathSortingMode: LINE_STROKE.pathSortingMode } : block;
}

function mergeModeSettings(mode: VectorMode, stored: Block): Block {
  const d = modeSettingsDefaults(mode);
  if (mode === 'fill-outline') {
    return { ...d, ...stored, fill: over(d.fill as Block, stored.fill), outline: over(d.outline as Block, stored.outline) };
  }
  if (mode === 'preserve-appearance') {
    return { ...d, ...stored, fill: over(d.fill as Block, stored.fill), stroke: currentStrokeOrder(over(d.stroke as Block, stored.stroke)) };
  }
  return currentStrokeOrder({ ...d, ...stored });
}

/** Older per-object settings that seed the laser block when no configuration is stored. */
export interface LegacyObjectSettings {
  laserPower?: number;
  cutFeedRate?: number;
  rapidFeedRate?: number;
  passes?: number;
  airAssist?: boolean;
  useDynamicPower?: boolean;
  minLaserPower?: number;
  maxLaserPower?: number;
  vectorFillPitchMicrons?: number;
}

const LEGACY_LASER_KEYS: [keyof LegacyObjectSettings, string][] = [
  ['laserPower', 'powerPercent'],
  ['cutFeedRate', 'feedRateMmMin'],
  ['rapidFeedRate', 'travelFeedRateMmMin'],
  ['passes', 'passes'],
  ['airAssist', 'airAssist'],
  ['useDynamicPower', 'useDynamicPower'],
  ['minLaserPower', 'minPowerPercent'],
  ['maxLaserPower', 'maxPowerPercent'],
];

/** The configuration a job uses for an object in `mode`, from whatever it has stored. */
export function buildVectorConfig(mode: VectorMode, stored: unknown, legacy: LegacyObjectSettings = {}): VectorConfig {
  if (!isBlock(stored)) {
    const laser = { ...LASER_DEFAULTS };
    for (const [from, to] of LEGACY_LASER_KEYS) if (legacy[from] !== undefined) laser[to] = legacy[from];
    const modeSettings = modeSettingsDefaults(mode);
    if (mode === 'fill' && typeof legacy.vectorFillPitchMicrons === 'number') {
      modeSettings.fillSpacingMm = legacy.vectorFillPitchMicrons / 1000;
    }
    return { version: 1, enabled: true, mode, laser, modeSettings };
  }
  const sameMode = stored.mode === mode && isBlock(stored.modeSettings);
  return {
    version: 1,
    enabled: true,
    mode,
    laser: over(LASER_DEFAULTS, isBlock(stored.laser) ? stored.laser : stored.general),
    modeSettings: sameMode ? mergeModeSettings(mode, stored.modeSettings as Block) : modeSettingsDefaults(mode),
  };
}

function clampFeed(v: unknown, min: number, max: number): unknown {
  return typeof v === 'number' && Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : v;
}

/** A copy with its feeds held within the controller's maximum feed. */
export function clampVectorFeeds(config: VectorConfig, maxFeed: number): VectorConfig {
  if (!(maxFeed > 0)) return config;
  const laser = {
    ...config.laser,
    travelFeedRateMmMin: clampFeed(config.laser.travelFeedRateMmMin, 1000, Math.max(1000, maxFeed)),
    feedRateMmMin: clampFeed(config.laser.feedRateMmMin, 100, Math.max(100, maxFeed)),
  };
  let modeSettings = config.modeSettings;
  if (config.mode === 'fill-outline' && isBlock(modeSettings.outline)) {
    const outline = modeSettings.outline;
    modeSettings = { ...modeSettings, outline: { ...outline, feedRateMmMin: clampFeed(outline.feedRateMmMin, 100, Math.max(100, maxFeed)) } };
  }
  return { ...config, laser, modeSettings };
}

export interface Channel {
  enabled: boolean;
  mode: ProcessingMode;
  settings?: Block;
  /** The mode is the object's (or its replacement), not one the user chose for the channel. */
  follows?: boolean;
}

export interface ProcessingChannels {
  path: Channel;
  nonPathText: Channel;
  nonPathImage: Channel;
}

/** A non-path channel's mode, with the message when a path mode had to be replaced. */
export function nonPathChannelMode(mode: ProcessingMode): { mode: ProcessingMode; message?: string } {
  const info = modeInfo(mode);
  return info.trueVector ? { mode: info.replacement, message: NON_PATH_CHANNEL_MESSAGE } : { mode };
}

// A stored channel over its defaults; stored mode words are read like an object's (older names too).
// A mode stored with `modeFollowsObject` (written when the channels were stored for the user,
// not chosen by them) keeps following the object's mode.
function readChannel(stored: unknown, fallback: Channel, pathGeometry: boolean): Channel {
  if (!isBlock(stored)) return { ...fallback, follows: true };
  const follows = stored.modeFollowsObject === true;
  const chosen = !follows && typeof stored.mode === 'string' && stored.mode.trim() !== '' ? normalizeMode(stored.mode) : fallback.mode;
  return {
    enabled: pathGeometry ? true : typeof stored.enabled === 'boolean' ? stored.enabled : fallback.enabled,
    mode: pathGeometry ? chosen : nonPathChannelMode(chosen).mode,
    settings: isBlock(stored.settings) ? stored.settings : fallback.settings,
    ...(follows ? { follows } : {}),
  };
}

/**
 * The channels of a mixed SVG object: the path channel is always burned (by default with the
 * object's mode), text and pictures default to the bitmap-compatible replacement of that mode,
 * text on and pictures off. An older single `nonPath` channel feeds both, enabled.
 */
export function resolveChannels(objectMode: ProcessingMode, objectSettings: Block | undefined, stored: unknown): ProcessingChannels {
  const replacement = modeInfo(objectMode).replacement;
  const s = isBlock(stored) ? stored : {};
  const path = readChannel(s.path, { enabled: true, mode: objectMode, settings: objectSettings }, true);
  if (s.nonPathText === undefined && s.nonPathImage === undefined && isBlock(s.nonPath)) {
    const older = readChannel(s.nonPath, { enabled: true, mode: replacement, settings: objectSettings }, false);
    return { path, nonPathText: { ...older, enabled: true }, nonPathImage: { ...older, enabled: true } };
  }
  return {
    path,
    nonPathText: readChannel(s.nonPathText, { enabled: true, mode: replacement, settings: objectSettings }, false),
    nonPathImage: readChannel(s.nonPathImage, { enabled: false, mode: replacement, settings: objectSettings }, false),
  };
}
