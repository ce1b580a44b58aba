// Builds the GenerateGCode job from the design: placement in millimetres with Y up from the
// bottom of the work area, and the rasterising size, refused when it would pass the bound.

import { PX_PER_MM, rotatedBounds, type CanvasObject, type WorkArea } from '../canvas/model';
import { DEFAULT_MODE, modeInfo, type ProcessingMode } from '../modes/modes';
import { POWER_PERCENT } from '../modes/settings';

/** Largest bitmap the page will rasterise, in pixels per side and in total. */
export const MAX_RASTER_SIDE = 16384;
export const MAX_RASTER_PIXELS = 120_000_000;

export interface Placement {
  offsetXMM: number;
  offsetYMM: number;
  widthMM: number;
  heightMM: number;
  currentWidth: number;
  currentHeight: number;
}

/** The rotated box of an object, in mm with Y measured upward from the work area's bottom. */
export function placementOf(obj: CanvasObject, area: WorkArea): Placement {
  const box = rotatedBounds(obj, obj.rotation);
  const areaHeightPx = area.heightMM * PX_PER_MM;
  return {
    offsetXMM: box.x / PX_PER_MM,
    offsetYMM: (areaHeightPx - (box.y + box.height)) / PX_PER_MM,
    widthMM: box.width / PX_PER_MM,
    heightMM: box.height / PX_PER_MM,
    currentWidth: box.width,
    currentHeight: box.height,
  };
}

export type RasterSize = { ok: true; width: number; height: number } | { ok: false; message: string };

/** Pixel size of an object's bitmap at a DPI, or a message naming the object and what to change. */
export function rasterSize(name: string, widthMM: number, heightMM: number, dpi: number): RasterSize {
  const d = Math.max(1, Number.isFinite(dpi) && dpi > 0 ? dpi : 96);
  const width = Math.max(1, Math.ceil((widthMM * d) / 25.4));
  const height = Math.max(1, Math.ceil((heightMM * d) / 25.4));
  if (width > MAX_RASTER_SIDE || height > MAX_RASTER_SIDE || width * height > MAX_RASTER_PIXELS) {
    const label = name || 'Image';
    return {
      ok: false,
      message:
        `"${label}" would rasterize to ${width} x ${height} pixels at ${d} DPI, more than the page can draw ` +
        `(at most ${MAX_RASTER_SIDE} pixels a side and ${MAX_RASTER_PIXELS / 1_000_000} million in all). ` +
        `Make the object smaller or lower its DPI.`,
    };
  }
  return { ok: true, width, height };
}

interface SharedSettings {
  rapidFeedRate: number;
  cutFeedRate: number;
  laserPower: number;
  lineThreshold: number;
  lineSpacing: number;
  dpi: number;
  vectorFillPitchMicrons: number;
  vectorFillEdgePass: boolean;
  vectorFillEdgeFeedRate: number;
  vectorFillEdgePower: number;
  vectorFillEdgePasses: number;
}

export interface LaserSettings extends SharedSettings {
  vectorFillEdgePassEnabled: boolean;
  vectorFillStrategy: 'smart-grouped';
  useCustomLineSpacing: 0 | 1;
  useDynamicPower: 0 | 1;
  minLaserPower: number;
  maxLaserPower: number;
  imageProcessingType: string;
  rasterMode: string;
  ditherAlgorithm: string;
  previewQuality: string;
  controllerDialect: string;
  arcFittingEnabled: boolean;
  framingEnabled: 0 | 1;
  framingOuterOnly: 0 | 1;
  strictVectorMode: boolean;
  /** Passes over each object and air assist; a framing run is traced once without air. */
  passes: number;
  airAssist: boolean;
}

/** The laser panel's values: the job's defaults, which each object's own settings override. */
export interface GlobalSettings extends SharedSettings {
  useCustomLineSpacing: boolean;
  useDynamicPower: boolean;
  minLaserPower: number;
  maxLaserPower: number;
  mode: ProcessingMode;
  rasterMode: string;
  ditherAlgorithm: string;
  previewQuality: string;
  controllerDialect: string;
  arcFittingEnabled: boolean;
  strictVectorMode: boolean;
  /** Passes and air assist of every job (on the vector road, of objects without their own). */
  passes: number;
  airAssist: boolean;
}

export const DEFAULT_GLOBAL_SETTINGS: GlobalSettings = {
  rapidFeedRate: 12000,
  cutFeedRate: 5000,
  laserPower: 100,
  lineThreshold: 230,
  lineSpacing: 5,
  dpi: 254,
  vectorFillPitchMicrons: 100,
  vectorFillEdgePass: false,
  vectorFillEdgeFeedRate: 5000,
  vectorFillEdgePower: 100,
  vectorFillEdgePasses: 1,
  useCustomLineSpacing: false,
  useDynamicPower: false,
  minLaserPower: 10,
  maxLaserPower: 100,
  mode: DEFAULT_MODE,
  rasterMode: 'grayscale',
  ditherAlgorithm: 'floyd-steinberg',
  previewQuality: 'medium',
  controllerDialect: 'grbl',
  arcFittingEnabled: false,
  strictVectorMode: false,
  passes: 1,
  airAssist: false,
};

/** Feeds held to the controller's limits: travel 1000..max (20000 unknown), cut 100..max (13000). */
export function clampGlobalFeeds(g: GlobalSettings, maxFeed: number): GlobalSettings {
  const known = Number.isFinite(maxFeed) && maxFeed > 0;
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(lo, hi), Math.max(lo, v));
  return {
    ...g,
    rapidFeedRate: clamp(g.rapidFeedRate, 1000, known ? maxFeed : 20000),
    cutFeedRate: clamp(g.cutFeedRate, 100, known ? maxFeed : 13000),
    laserPower: Math.min(POWER_PERCENT.max, Math.max(POWER_PERCENT.min, g.laserPower)),
  };
}

export interface FramingOptions {
  enabled: boolean;
  power: number;
  feed: number;
  dryRun: boolean;
}

export interface ImageEntry extends Placement {
  processingModeOverride: string;
  processingSettingsOverride: Record<string, unknown>;
  currentAspectRatio: number;
  originalAspectRatio: number;
  originalWidth: number;
  originalHeight: number;
  gridAreaWidthMM: number;
  gridAreaHeightMM: number;
  sourceImageId: string;
  sourceImageName: string;
  sourceChannel: '' | 'path' | 'nonPathText' | 'nonPathImage';
  svgMarkup: string;
  imageBase64: string;
  sourceType: 'svg-vector' | 'raster';
  sourceNodeId?: string;
  sourceNodeSvgId?: string;
  sourceNodeLabel?: string;
  sourceNodeType?: string;
  sourceNodeAncestors?: string[];
}

export interface PreparedObject {
  object: CanvasObject;
  /** The mode sent as the object's override (the requested one for a whole object). */
  mode: ProcessingMode;
  /** The mode that will run: a true-vector request without SVG falls back to a bitmap mode. */
  effectiveMode: ProcessingMode;
  channel?: '' | 'path' | 'nonPathText' | 'nonPathImage';
  /** The SVG markup to send as vector, or the rasterised PNG data URL. */
  svgMarkup?: string;
  pngDataUrl?: string;
  settings: Record<string, unknown>;
  /** The one SVG element a channel came from. */
  identity?: Pick<ImageEntry, 'sourceNodeId' | 'sourceNodeSvgId' | 'sourceNodeLabel' | 'sourceNodeType' | 'sourceNodeAncestors'>;
}

export function imageEntry(p: PreparedObject, area: WorkArea): ImageEntry {
  const place = placementOf(p.object, area);
  const vector = p.svgMarkup !== undefined && p.svgMarkup !== '';
  return {
    processingModeOverride: p.mode,
    processingSettingsOverride: p.settings,
    ...place,
    currentAspectRatio: place.currentHeight > 0 ? place.currentWidth / place.currentHeight : 1,
    originalAspectRatio: p.object.originalRatio,
    originalWidth: p.object.originalWidth,
    originalHeight: p.object.originalHeight,
    gridAreaWidthMM: area.widthMM,
    gridAreaHeightMM: area.heightMM,
    sourceImageId: String(p.object.id),
    sourceImageName: String(p.object.name ?? ''),
    sourceChannel: p.channel ?? '',
    svgMarkup: vector ? p.svgMarkup! : '',
    imageBase64: vector ? '' : (p.pngDataUrl ?? ''),
    sourceType: vector ? 'svg-vector' : 'raster',
    ...p.identity,
  };
}

/** The raster sub-mode that each raster processing mode implies. */
export const RASTER_MODE_OF: Partial<Record<ProcessingMode, 'grayscale' | 'threshold' | 'dither'>> = {
  'raster-threshold': 'threshold',
  'raster-grayscale': 'grayscale',
  'raster-dither': 'dither',
};

/** The fill pitch and edge-pass values, with both edge-pass switches kept equal. */
export function fillFields(g: GlobalSettings) {
  return {
    vectorFillPitchMicrons: g.vectorFillPitchMicrons,
    vectorFillEdgePass: g.vectorFillEdgePass,
    vectorFillEdgePassEnabled: g.vectorFillEdgePass,
    vectorFillEdgeFeedRate: g.vectorFillEdgeFeedRate,
    vectorFillEdgePower: g.vectorFillEdgePower,
    vectorFillEdgePasses: g.vectorFillEdgePasses,
  };
}

export function laserSettings(g: GlobalSettings, first: PreparedObject | undefined, framing?: FramingOptions): LaserSettings {
  const type = first?.effectiveMode ?? g.mode;
  const firstRaster = first ? RASTER_MODE_OF[first.effectiveMode] : undefined;
  const rasterMode = firstRaster ?? (RASTER_MODE_OF[type] !== undefined ? g.rasterMode : '');
  const framingOn = framing?.enabled === true;
  return {
    rapidFeedRate: g.rapidFeedRate,
    cutFeedRate: framingOn ? framing.feed : g.cutFeedRate,
    laserPower: framingOn ? (framing.dryRun ? 0 : Math.min(50, framing.power)) : g.laserPower,
    lineThreshold: g.lineThreshold,
    lineSpacing: g.lineSpacing,
    dpi: g.dpi,
    ...fillFields(g),
    vectorFillStrategy: 'smart-grouped',
    useCustomLineSpacing: g.useCustomLineSpacing ? 1 : 0,
    useDynamicPower: framingOn ? 0 : g.useDynamicPower ? 1 : 0,
    minLaserPower: g.minLaserPower,
    maxLaserPower: g.maxLaserPower,
    imageProcessingType: type,
    rasterMode,
    ditherAlgorithm: (first?.settings.ditherAlgorithm as string | undefined) || g.ditherAlgorithm,
    previewQuality: g.previewQuality,
    controllerDialect: g.controllerDialect,
    arcFittingEnabled: g.arcFittingEnabled,
    framingEnabled: framingOn ? 1 : 0,
    framingOuterOnly: framingOn ? 1 : 0,
    strictVectorMode: g.strictVectorMode,
    passes: framingOn ? 1 : g.passes,
    airAssist: framingOn ? false : g.airAssist,
  };
}

export interface GenerateJob {
  images: ImageEntry[];
  laserSettings: LaserSettings;
}

/** The single argument of GenerateGCode, objects in canvas order. */
export function buildJob(prepared: PreparedObject[], area: WorkArea, g: GlobalSettings, framing?: FramingOptions): GenerateJob {
  return {
    images: prepared.map((p) => imageEntry(p, area)),
    laserSettings: laserSettings(g, prepared[0], framing),
  };
}

export const MIXING_WARNING =
  'Generation cannot mix vector modes with bitmap processing modes in one run. Make all visible images use either vector modes or bitmap modes.';

export const isTrueVectorMode = (mode: ProcessingMode): boolean => modeInfo(mode).trueVector;

/** Which road a set of requested modes takes, or the warning that stops it. */
export function chooseRoad(modes: ProcessingMode[]): { road: 'vector' | 'mixed' } | { warning: string } {
  const vec = modes.filter(isTrueVectorMode).length;
  if (vec > 0 && vec < modes.length) return { warning: MIXING_WARNING };
  return { road: vec > 0 && vec === modes.length ? 'vector' : 'mixed' };
}
