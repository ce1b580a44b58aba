// Choosing each visible object's mode and settings, the road of the job, and what every entry
// of the mixed road sends (SVG as is, or a bitmap to rasterise at which DPI). Pure functions.

import type { CanvasObject, WorkArea } from '../canvas/model';
import { modeInfo, normalizeMode, type ProcessingMode } from '../modes/modes';
import { normalizeSettings, resolveSettings, type ProcessingSettings } from '../modes/settings';
import { chooseRoad, fillFields, RASTER_MODE_OF, type GlobalSettings } from './payload';
import { orientedSvg } from './svgwrap';

export interface ProcessingGroup {
  id: string;
  name?: string;
  mode: unknown;
  settings?: Partial<ProcessingSettings>;
}

/** A canvas object with the processing fields the job reads (older field names accepted). */
export interface JobObject extends CanvasObject {
  processingLocalSettings?: Partial<ProcessingSettings>;
  processingProfileId?: string;
  processingModeOverride?: string;
  processingSettingsOverride?: Partial<ProcessingSettings>;
  svgMarkupRendered?: string;
  vectorV2?: unknown;
}

export interface Design {
  objects: JobObject[];
  area: WorkArea;
  groups: ProcessingGroup[];
}

export const COMPATIBILITY_STOP = 'Resolve processing compatibility issues before generating.';
export const NO_VISIBLE_OBJECTS =
  'No visible images to process. Please ensure you have at least one visible image before generating G-code.';
export const VECTOR_NEEDS_SVG =
  'Vector generation requires every visible image using a vector mode to have renderable SVG markup.';

/** The markup that is drawn and burned: sub-layer edits applied when the canvas made them. */
export const svgOf = (o: JobObject): string => (o.svgMarkupRendered || o.svgMarkup || '').trim();

/** The laser panel's values as processing settings, the base every object overrides. */
export function globalProcessingSettings(g: GlobalSettings): Partial<ProcessingSettings> {
  return {
    cutFeedRate: g.cutFeedRate,
    laserPower: g.laserPower,
    lineThreshold: g.lineThreshold,
    useCustomLineSpacing: g.useCustomLineSpacing,
    lineSpacing: g.lineSpacing,
    laserDPI: g.dpi,
    ...fillFields(g),
    rasterMode: g.rasterMode as ProcessingSettings['rasterMode'],
    ditherAlgorithm: g.ditherAlgorithm as ProcessingSettings['ditherAlgorithm'],
  };
}

export interface ObjectChoice {
  object: JobObject;
  requested: ProcessingMode;
  effective: ProcessingMode;
  settings: Partial<ProcessingSettings>;
  /** The object names a processing group that does not exist. */
  missingGroup: boolean;
}

/** A group's mode and settings, else the object's own, else the laser panel's. */
export function chooseMode(o: JobObject, groups: ProcessingGroup[], g: GlobalSettings): ObjectChoice {
  const groupId = o.processingGroupId ?? o.processingProfileId;
  const group = groupId ? groups.find((x) => x.id === groupId) : undefined;
  const ownMode = o.processingLocalMode ?? o.processingModeOverride;
  const ownSettings = o.processingLocalSettings ?? o.processingSettingsOverride;
  const base = globalProcessingSettings(g);
  let requested: ProcessingMode;
  let settings: Partial<ProcessingSettings>;
  if (group) {
    requested = normalizeMode(group.mode, group.settings?.rasterMode);
    settings = { ...base, ...group.settings };
  } else if (ownMode !== undefined && ownMode !== '') {
    requested = normalizeMode(ownMode, ownSettings?.rasterMode);
    settings = { ...base, ...ownSettings };
  } else {
    requested = g.mode;
    settings = base;
  }
  const info = modeInfo(requested);
  const effective = info.trueVector && svgOf(o) === '' ? info.replacement : requested;
  return { object: o, requested, effective, settings, missingGroup: groupId !== undefined && groupId !== '' && !group };
}

/** The per-object override sent with an entry, and the DPI its bitmap is drawn at. */
export function resolvedOverride(mode: ProcessingMode, raw: Partial<ProcessingSettings>, g: GlobalSettings): { settings: Record<string, unknown>; dpi: number } {
  const s = normalizeSettings(raw);
  const r = resolveSettings(mode, raw, { minLaserPower: g.minLaserPower, maxLaserPower: g.maxLaserPower }, raw.vectorFillPitchMicrons);
  return {
    dpi: r.dpi,
    settings: {
      cutFeedRate: r.cutFeedRate,
      laserPower: r.laserPower,
      lineThreshold: r.lineThreshold,
      laserDPI: r.dpi,
      useCustomLineSpacing: r.useCustomLineSpacing,
      lineSpacing: r.lineSpacing,
      vectorFillPitchMicrons: r.vectorFillPitchMicrons ?? s.vectorFillPitchMicrons,
      vectorFillEdgePass: s.vectorFillEdgePass,
      vectorFillEdgePassEnabled: s.vectorFillEdgePassEnabled,
      vectorFillEdgeFeedRate: s.vectorFillEdgeFeedRate,
      vectorFillEdgePower: s.vectorFillEdgePower,
      vectorFillEdgePasses: s.vectorFillEdgePasses,
      vectorSelectionSource: s.vectorSelectionSource,
      vectorTargetGeometry: s.vectorTargetGeometry,
      vectorLuminanceThreshold: s.vectorLuminanceThreshold,
      vectorThresholdDirection: s.vectorThresholdDirection,
      vectorInvertSelection: s.vectorInvertSelection,
      ignoreNearWhiteFills: s.ignoreNearWhiteFills,
      vectorFilterColor: s.vectorFilterColor,
      vectorColorTolerance: s.vectorColorTolerance,
      rasterMode: RASTER_MODE_OF[mode] ?? s.rasterMode,
      ditherAlgorithm: s.ditherAlgorithm,
    },
  };
}

/** One entry of the mixed road before rasterising. */
export interface EntryPlan {
  object: JobObject;
  mode: ProcessingMode;
  effectiveMode: ProcessingMode;
  channel: '';
  settings: Record<string, unknown>;
  /** Set when the entry is sent as SVG (already oriented); otherwise the entry is rasterised. */
  svgMarkup?: string;
  dpi: number;
}

export type RoadPlan =
  | { road: 'vector'; choices: ObjectChoice[] }
  | { road: 'mixed'; entries: EntryPlan[] }
  | { stop: string; kind: 'warning' | 'error' };

/** The road of the visible objects and, for the mixed road, its entries in canvas order. */
export function planJob(design: Design, g: GlobalSettings): RoadPlan {
  const visible = design.objects.filter((o) => !o.hidden);
  const choices = visible.map((o) => chooseMode(o, design.groups, g));
  const road = chooseRoad(choices.map((c) => c.requested));
  if ('warning' in road) return { stop: road.warning, kind: 'warning' };
  if (road.road === 'vector') {
    if (choices.some((c) => svgOf(c.object) === '')) return { stop: VECTOR_NEEDS_SVG, kind: 'warning' };
    return { road: 'vector', choices };
  }
  if (choices.some((c) => c.missingGroup)) return { stop: COMPATIBILITY_STOP, kind: 'warning' };
  if (choices.length === 0) return { stop: NO_VISIBLE_OBJECTS, kind: 'warning' };
  const entries = choices.map((c): EntryPlan => {
    const { settings, dpi } = resolvedOverride(c.effective, c.settings, g);
    const markup = svgOf(c.object);
    const asVector = modeInfo(c.effective).trueVector && markup !== '';
    return {
      object: c.object,
      mode: c.requested,
      effectiveMode: c.effective,
      channel: '',
      settings,
      svgMarkup: asVector ? orientedSvg(markup, c.object) : undefined,
      dpi: Math.max(1, dpi || 96),
    };
  });
  return { road: 'mixed', entries };
}
