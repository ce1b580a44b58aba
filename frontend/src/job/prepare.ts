// Choosing each visible object's mode and settings, the road of the job, and what every entry
// of the mixed road sends (SVG as is, or a bitmap to rasterise at which DPI). Pure functions.

import { objectLabel, type CanvasObject, type WorkArea } from '../canvas/model';
import type { Guide } from '../canvas/guides';
import { DEFAULT_MODE, effectiveMode, modeInfo, normalizeMode, RASTER_SOURCE_INCOMPATIBLE, type ProcessingMode } from '../modes/modes';
import { normalizeSettings, resolveSettings, type ProcessingSettings } from '../modes/settings';
import { chooseRoad, fillFields, MIXING_WARNING, RASTER_MODE_OF, type GlobalSettings } from './payload';
import { orientedSvg } from './svgwrap';
import { filterSelection } from './selection';
import { channelMarkup, isMixedSvg, nodeIdentity, svgContent, type NodeIdentity } from './channels';
import { resolveChannels } from '../modes/vector';
import { channelRecords } from './channelFields';
import type { ProcessingChannelsRecord } from '../canvas/model';

export interface ProcessingGroup {
  id: string;
  name?: string;
  mode: unknown;
  settings?: Partial<ProcessingSettings>;
}

/** A canvas object with the processing fields the job reads (older field names accepted). */
export interface JobObject extends CanvasObject {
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
  /** Template guides of the canvas; objects outside the active one stop a generation. */
  guides?: readonly Guide[];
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
  /** The object's processing group does not exist, or its mode cannot be read. */
  groupProblem?: 'missing' | 'unreadable';
  /** Why the effective mode differs from the requested one (a path mode without SVG markup). */
  incompatible?: string;
}

// A mode word that is no mode at all reads as the default mode; unlike a real name of the
// default mode, it then also follows a raster sub-mode word.
function readableMode(word: unknown): boolean {
  if (typeof word !== 'string' || word.trim() === '') return false;
  return normalizeMode(word) !== DEFAULT_MODE || normalizeMode(word, 'threshold') !== 'raster-threshold';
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
  const eff = effectiveMode(requested, svgOf(o) !== '');
  const groupProblem = groupId === undefined || groupId === '' ? undefined : !group ? 'missing' : readableMode(group.mode) ? undefined : 'unreadable';
  return { object: o, requested, effective: eff.mode, settings, groupProblem, incompatible: eff.reason ? RASTER_SOURCE_INCOMPATIBLE : undefined };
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

export type EntryChannel = '' | 'path' | 'nonPathText' | 'nonPathImage';

/** One entry of the mixed road before rasterising. */
export interface EntryPlan {
  object: JobObject;
  mode: ProcessingMode;
  effectiveMode: ProcessingMode;
  channel: EntryChannel;
  settings: Record<string, unknown>;
  /** Set when the entry is sent as SVG (already oriented); otherwise the entry is rasterised. */
  svgMarkup?: string;
  /** The markup to draw when it is not the object's whole SVG (a channel's). */
  rasterSvg?: string;
  identity?: NodeIdentity;
  dpi: number;
}

/** A mixed SVG object that was split into channels: its text and picture runs (0 or 1 each). */
export interface SplitObject {
  id: string;
  textRuns: number;
  imageRuns: number;
  /**
   * The channels this job used, for an object that stores none yet: the first split stores them
   * so the fields, copies, undo and the saved project show what was burned. Never set in strict
   * vector mode.
   */
  store?: ProcessingChannelsRecord;
}

export type RoadPlan =
  | { road: 'vector'; choices: ObjectChoice[] }
  | { road: 'mixed'; entries: EntryPlan[]; split: SplitObject[] }
  /** `sticky`: the message names what to fix and stays until the user dismisses it. */
  | { stop: string; kind: 'warning' | 'error'; sticky?: boolean };

const quotedNames = (choices: ObjectChoice[]) => choices.map((c) => `"${objectLabel(c.object)}"`).join(', ');

/** The mixing warning with the objects on each side named. */
export function mixingMessage(choices: ObjectChoice[]): string {
  const vector = choices.filter((c) => modeInfo(c.requested).trueVector);
  const bitmap = choices.filter((c) => !modeInfo(c.requested).trueVector);
  return `${MIXING_WARNING} Vector modes: ${quotedNames(vector)}. Bitmap modes: ${quotedNames(bitmap)}.`;
}

function entryFor(c: ObjectChoice, mode: ProcessingMode, raw: Partial<ProcessingSettings>, g: GlobalSettings, channel: EntryChannel, markup: string): EntryPlan {
  const effective = effectiveMode(mode, markup !== '').mode;
  const { settings, dpi } = resolvedOverride(effective, raw, g);
  const asVector = modeInfo(effective).trueVector && markup !== '' && channel !== 'nonPathText' && channel !== 'nonPathImage';
  return {
    object: c.object,
    mode,
    effectiveMode: effective,
    channel,
    settings,
    svgMarkup: asVector ? orientedSvg(filterSelection(markup, raw, effective === 'vector-fill-true'), c.object) : undefined,
    rasterSvg: channel === '' ? undefined : markup,
    dpi: Math.max(1, dpi || 96),
  };
}

/** The entries of one object: one for the whole object, or one per enabled channel with content. */
function objectEntries(c: ObjectChoice, g: GlobalSettings, split: SplitObject[]): EntryPlan[] {
  const markup = svgOf(c.object);
  const content = markup !== '' ? svgContent(markup) : undefined;
  if (!isMixedSvg(content)) return [entryFor(c, c.requested, c.settings, g, '', markup)];
  const ch = resolveChannels(c.requested, c.settings as Record<string, unknown>, c.object.processingChannels);
  const entries: EntryPlan[] = [];
  const done: SplitObject = { id: c.object.id, textRuns: 0, imageRuns: 0 };
  const add = (kind: 'path' | 'text' | 'image', channel: EntryChannel, mode: ProcessingMode, settings: Record<string, unknown> | undefined) => {
    const part = channelMarkup(markup, kind) ?? '';
    const e = entryFor(c, mode, { ...c.settings, ...settings }, g, channel, part);
    e.identity = nodeIdentity(content![kind]);
    entries.push(e);
  };
  if (content!.path.length > 0) add('path', 'path', ch.path.mode, ch.path.settings);
  if (ch.nonPathText.enabled && content!.text.length > 0) {
    add('text', 'nonPathText', ch.nonPathText.mode, ch.nonPathText.settings);
    done.textRuns++;
  }
  if (ch.nonPathImage.enabled && content!.image.length > 0) {
    add('image', 'nonPathImage', ch.nonPathImage.mode, ch.nonPathImage.settings);
    done.imageRuns++;
  }
  // Channels the user (or an earlier job) stored are never replaced.
  if (c.object.processingChannels == null && !g.strictVectorMode) done.store = channelRecords(c.requested, undefined);
  split.push(done);
  return entries;
}

/** The road of the visible objects and, for the mixed road, its entries in canvas order. */
export function planJob(design: Design, g: GlobalSettings): RoadPlan {
  const visible = design.objects.filter((o) => !o.hidden);
  const choices = visible.map((o) => chooseMode(o, design.groups, g));
  const road = chooseRoad(choices.map((c) => c.requested));
  if ('warning' in road) return { stop: mixingMessage(choices), kind: 'warning', sticky: true };
  // An object whose group was deleted or cannot be read would burn with settings nobody chose.
  if (choices.some((c) => c.groupProblem)) return { stop: COMPATIBILITY_STOP, kind: 'warning' };
  if (road.road === 'vector') {
    if (choices.some((c) => svgOf(c.object) === '')) return { stop: VECTOR_NEEDS_SVG, kind: 'warning' };
    return { road: 'vector', choices };
  }
  if (choices.length === 0) return { stop: NO_VISIBLE_OBJECTS, kind: 'warning' };
  const split: SplitObject[] = [];
  const entries = choices.flatMap((c) => objectEntries(c, g, split));
  return { road: 'mixed', entries, split };
}
