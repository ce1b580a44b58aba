// The project file's object: built from the canvas and the laser settings for SaveProject, and
// read back from LoadProject into canvas objects, groups, processing groups and settings.
// Besides the members the file format names, each image keeps its rotation, mirroring (negative
// scale), scale and original size and ratio, so the canvas comes back exactly.

import type { Adjustments, CanvasObject, ProcessingChannelsRecord } from '../canvas/model';
import { DEFAULT_ADJUSTMENTS, makeObject } from '../canvas/model';
import type { Group } from '../canvas/edit';
import type { ProcessingGroup } from '../canvas/processing';
import { svgPicture } from '../canvas/imports';
import { withSublayerEdits } from '../canvas/sublayers';
import type { GlobalSettings } from '../job/payload';
import { DEFAULT_MODE, type ProcessingMode } from '../modes/modes';
import { chooseMode } from '../job/prepare';
import { jobVectorConfig } from '../job/vectorRoad';

export interface ProjectSettingsRecord {
  gridAreaWidthMM: number;
  gridAreaHeightMM: number;
  gridSquareSizeMM: number;
  rapidFeedRate: number;
  cutFeedRate: number;
  laserPower: number;
  lineThreshold: number;
  lineSpacing: number;
  vectorFillPitchMicrons: number;
  vectorFillEdgePassEnabled: boolean;
  vectorFillEdgePass: boolean;
  vectorFillEdgeFeedRate: number;
  vectorFillEdgePower: number;
  vectorFillEdgePasses: number;
  laserDPI: number;
  useCustomLineSpacing: boolean;
}

export interface ProjectImageRecord {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  imageBase64: string;
  groupId?: string;
  name: string;
  hidden: boolean;
  adjustments: Adjustments;
  rotation: number;
  scaleX: number;
  scaleY: number;
  originalRatio: number;
  originalWidth: number;
  originalHeight: number;
  svgMarkup?: string;
  svgSublayerEdits?: Record<string, unknown>;
  sourceFormat?: string;
  processingGroupId?: string;
  processingProfileId?: string;
  processingLocalMode?: string;
  processingModeOverride?: string;
  processingLocalSettings?: Record<string, unknown>;
  processingSettingsOverride?: Record<string, unknown>;
  processingChannels?: ProcessingChannelsRecord;
  vectorV2?: unknown;
}

export interface ProjectRecord {
  name: string;
  description: string;
  settings: ProjectSettingsRecord;
  images: ProjectImageRecord[];
  processingProfiles: ProcessingGroup[];
  groups: Group[];
}

/** What the project is made of on the page. */
export interface ProjectSource {
  name: string;
  description: string;
  objects: readonly (CanvasObject & { vectorV2?: unknown })[];
  groups: readonly Group[];
  processingGroups: readonly ProcessingGroup[];
  settings: GlobalSettings;
  workArea: { widthMM: number; heightMM: number };
  gridMM: number;
}

/** The picture of a non-SVG object as a PNG data URL at its natural size. */
export type ToPng = (src: string) => Promise<string>;

export const toPngDataUrl: ToPng = (src) => {
  if (/^data:image\/png[;,]/i.test(src)) return Promise.resolve(src);
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const ctx = canvas.getContext('2d');
      if (!ctx) return reject(new Error('the picture could not be converted to PNG'));
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(img, 0, 0);
      resolve(canvas.toDataURL('image/png'));
    };
    img.onerror = () => reject(new Error('the picture could not be read'));
    img.src = src;
  });
};

export function projectSettings(s: GlobalSettings, workArea: { widthMM: number; heightMM: number }, gridMM: number): ProjectSettingsRecord {
  return {
    gridAreaWidthMM: workArea.widthMM,
    gridAreaHeightMM: workArea.heightMM,
    gridSquareSizeMM: gridMM,
    rapidFeedRate: s.rapidFeedRate,
    cutFeedRate: s.cutFeedRate,
    laserPower: s.laserPower,
    lineThreshold: s.lineThreshold,
    lineSpacing: s.lineSpacing,
    vectorFillPitchMicrons: s.vectorFillPitchMicrons,
    vectorFillEdgePassEnabled: s.vectorFillEdgePass,
    vectorFillEdgePass: s.vectorFillEdgePass,
    vectorFillEdgeFeedRate: s.vectorFillEdgeFeedRate,
    vectorFillEdgePower: s.vectorFillEdgePower,
    vectorFillEdgePasses: s.vectorFillEdgePasses,
    laserDPI: s.dpi,
    useCustomLineSpacing: s.useCustomLineSpacing,
  };
}

/** One object as a file's image record; `toPng` gives the picture of a non-SVG object. */
export async function imageRecord(o: ProjectSource['objects'][number], toPng: ToPng): Promise<ProjectImageRecord> {
  const svg = o.svgMarkup !== '';
  const r: ProjectImageRecord = {
    id: o.id,
    x: o.x,
    y: o.y,
    width: o.width,
    height: o.height,
    // An SVG object is rebuilt from its markup; its picture is kept as shown.
    imageBase64: svg ? o.src : await toPng(o.src),
    name: o.name,
    hidden: o.hidden,
    adjustments: { ...o.adjustments },
    rotation: o.rotation,
    scaleX: o.scaleX,
    scaleY: o.scaleY,
    originalRatio: o.originalRatio,
    originalWidth: o.originalWidth,
    originalHeight: o.originalHeight,
    sourceFormat: o.sourceFormat,
  };
  if (o.groupId) r.groupId = o.groupId;
  if (svg) r.svgMarkup = o.svgMarkup;
  if (o.svgSublayerEdits && Object.keys(o.svgSublayerEdits).length) r.svgSublayerEdits = { ...o.svgSublayerEdits };
  // The older names are written alongside, equal, for readers that know only those.
  if (o.processingGroupId) r.processingGroupId = r.processingProfileId = o.processingGroupId;
  if (o.processingLocalMode) r.processingLocalMode = r.processingModeOverride = o.processingLocalMode;
  if (o.processingLocalSettings) r.processingLocalSettings = r.processingSettingsOverride = { ...o.processingLocalSettings };
  if (o.processingChannels) r.processingChannels = o.processingChannels;
  if (o.vectorV2 !== undefined) r.vectorV2 = o.vectorV2;
  return r;
}

/**
 * Marks a vector configuration the file got from the object's settings at save time (the object
 * had none of its own). Reading drops it again, so the object keeps following its settings.
 */
export const DERIVED_VECTOR_CONFIG = 'derivedFromSettings';

/** The vector configuration a job would build for an SVG object that has none, marked as derived. */
export function derivedVectorConfig(o: ProjectSource['objects'][number], groups: readonly ProcessingGroup[], s: GlobalSettings): Record<string, unknown> {
  const choice = chooseMode(o, [...groups], s);
  const panel = { rapidFeedRate: s.rapidFeedRate, useDynamicPower: s.useDynamicPower, minLaserPower: s.minLaserPower, maxLaserPower: s.maxLaserPower, passes: s.passes, airAssist: s.airAssist };
  return { ...jobVectorConfig(choice, 0, panel), [DERIVED_VECTOR_CONFIG]: true };
}

/** The object SaveProject takes. */
export async function buildProject(src: ProjectSource, toPng: ToPng = toPngDataUrl): Promise<ProjectRecord> {
  const images: ProjectImageRecord[] = [];
  for (const o of src.objects) {
    const r = await imageRecord(o, toPng);
    if (r.svgMarkup && r.vectorV2 === undefined) r.vectorV2 = derivedVectorConfig(o, src.processingGroups, src.settings);
    images.push(r);
  }
  return {
    name: src.name,
    description: src.description,
    settings: projectSettings(src.settings, src.workArea, src.gridMM),
    images,
    processingProfiles: src.processingGroups.map((g) => ({ ...g, settings: { ...g.settings } })),
    groups: src.groups.map((g) => ({ ...g })),
  };
}

// ---- reading ----------------------------------------------------------------------------

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown, d: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
const bool = (v: unknown, d: boolean): boolean => (typeof v === 'boolean' ? v : typeof v === 'number' ? v !== 0 : d);

/** The laser settings a file restores, over the ones in force; missing members keep their fall-backs. */
export function settingsFromProject(raw: unknown, current: GlobalSettings): Partial<GlobalSettings> {
  const s = isObj(raw) ? raw : {};
  const cutFeedRate = num(s.cutFeedRate, current.cutFeedRate);
  const laserPower = num(s.laserPower, current.laserPower);
  return {
    rapidFeedRate: num(s.rapidFeedRate, current.rapidFeedRate),
    cutFeedRate,
    laserPower,
    lineThreshold: num(s.lineThreshold, current.lineThreshold),
    lineSpacing: num(s.lineSpacing, current.lineSpacing),
    vectorFillPitchMicrons: num(s.vectorFillPitchMicrons, 100),
    dpi: num(s.laserDPI, 254),
    vectorFillEdgePass: bool(s.vectorFillEdgePass, bool(s.vectorFillEdgePassEnabled, false)),
    vectorFillEdgeFeedRate: num(s.vectorFillEdgeFeedRate, cutFeedRate),
    vectorFillEdgePower: num(s.vectorFillEdgePower, laserPower),
    vectorFillEdgePasses: num(s.vectorFillEdgePasses, 1),
    useCustomLineSpacing: bool(s.useCustomLineSpacing, false),
  };
}

function readAdjustments(raw: unknown): Adjustments {
  const a = isObj(raw) ? raw : {};
  const out = { ...DEFAULT_ADJUSTMENTS };
  for (const k of Object.keys(out) as (keyof Adjustments)[]) out[k] = num(a[k], out[k]);
  return out;
}

/** One canvas object of a file's image, or the reason it cannot be shown. */
export function objectFromImage(raw: unknown, index: number): { ok: true; object: CanvasObject } | { ok: false; message: string } {
  if (!isObj(raw)) return { ok: false, message: `Image ${index + 1} is not an object.` };
  const name = text(raw.name) ?? '';
  const label = name || `Image ${index + 1}`;
  const width = num(raw.width, 0);
  const height = num(raw.height, 0);
  if (!(width > 0) || !(height > 0)) return { ok: false, message: `${label} has no size.` };
  const markup = text(raw.svgMarkup);
  let src = text(raw.imageBase64) ?? '';
  let svgMarkup = '';
  if (markup) {
    const p = svgPicture(markup, text(raw.sourceFormat) ?? 'svg', name);
    if (!p.ok) return { ok: false, message: `${label}: ${p.message}` };
    src = p.picture.src;
    svgMarkup = p.picture.svgMarkup;
  } else if (!/^data:image\//i.test(src)) {
    return { ok: false, message: `${label} has no picture.` };
  }
  const localSettings = isObj(raw.processingLocalSettings) && Object.keys(raw.processingLocalSettings).length
    ? raw.processingLocalSettings
    : isObj(raw.processingSettingsOverride) ? raw.processingSettingsOverride : undefined;
  const originalWidth = num(raw.originalWidth, width);
  const originalHeight = num(raw.originalHeight, height);
  const fields: Parameters<typeof makeObject>[0] = {
    id: text(raw.id),
    name,
    src,
    x: num(raw.x, 0),
    y: num(raw.y, 0),
    width,
    height,
    originalWidth,
    originalHeight,
    originalRatio: num(raw.originalRatio, originalHeight > 0 ? originalWidth / originalHeight : 1),
    rotation: num(raw.rotation, 0),
    scaleX: num(raw.scaleX, 1) || 1,
    scaleY: num(raw.scaleY, 1) || 1,
    hidden: bool(raw.hidden, false),
    adjustments: readAdjustments(raw.adjustments),
    svgMarkup,
    sourceFormat: text(raw.sourceFormat) ?? (svgMarkup ? 'svg' : 'png'),
    groupId: text(raw.groupId),
    processingGroupId: text(raw.processingGroupId) ?? text(raw.processingProfileId),
    processingLocalMode: text(raw.processingLocalMode) ?? text(raw.processingModeOverride),
    processingLocalSettings: localSettings as CanvasObject['processingLocalSettings'],
    processingChannels: isObj(raw.processingChannels) ? (raw.processingChannels as ProcessingChannelsRecord) : undefined,
  };
  // Members a file lacks are left out, so a read object equals a freshly made one (and gets an id).
  for (const k of Object.keys(fields) as (keyof typeof fields)[]) if (fields[k] === undefined) delete fields[k];
  let object = makeObject(fields);
  const derived = isObj(raw.vectorV2) && raw.vectorV2[DERIVED_VECTOR_CONFIG] === true;
  if (raw.vectorV2 !== undefined && raw.vectorV2 !== null && !derived) object = { ...object, vectorV2: raw.vectorV2 } as CanvasObject;
  if (svgMarkup && isObj(raw.svgSublayerEdits)) {
    const edited = withSublayerEdits(object, raw.svgSublayerEdits as never);
    if (edited.ok) object = { ...object, ...edited.patch };
  }
  return { ok: true, object };
}

export interface OpenedProject {
  name: string;
  description: string;
  objects: CanvasObject[];
  groups: Group[];
  processingGroups: ProcessingGroup[];
  settings: Partial<GlobalSettings>;
  /** One line per image that could not be shown. */
  skipped: string[];
  /** The work area the project was laid out on, when the file names one. */
  workArea?: { widthMM: number; heightMM: number };
}

/**
 * What to tell the user when a project was laid out on another work area than the active
 * machine's. The canvas keeps the machine's: a job is burned on that machine, and objects
 * beyond its area stop a job until they are moved.
 */
export function workAreaNotice(file: OpenedProject['workArea'], current: { widthMM: number; heightMM: number }): string | undefined {
  if (!file) return undefined;
  const same = (a: number, b: number) => Math.abs(a - b) < 1e-6;
  if (same(file.widthMM, current.widthMM) && same(file.heightMM, current.heightMM)) return undefined;
  const mm = (a: { widthMM: number; heightMM: number }) => `${+a.widthMM.toFixed(2)} × ${+a.heightMM.toFixed(2)} mm`;
  return `This project was laid out on a ${mm(file)} work area; the active machine's is ${mm(current)}. Objects outside it must be moved before a job.`;
}

function fileWorkArea(raw: unknown): OpenedProject['workArea'] {
  if (!isObj(raw)) return undefined;
  const w = num(raw.gridAreaWidthMM, 0);
  const h = num(raw.gridAreaHeightMM, 0);
  return w > 0 && h > 0 ? { widthMM: w, heightMM: h } : undefined;
}

/** Everything a LoadProject answer restores; the name is the file's. */
export function readProject(raw: unknown, name: string, current: GlobalSettings): OpenedProject {
  const p = isObj(raw) ? raw : {};
  const objects: CanvasObject[] = [];
  const skipped: string[] = [];
  (Array.isArray(p.images) ? p.images : []).forEach((img, i) => {
    const r = objectFromImage(img, i);
    if (r.ok) objects.push(r.object);
    else skipped.push(r.message);
  });
  const processingGroups: ProcessingGroup[] = (Array.isArray(p.processingProfiles) ? p.processingProfiles : [])
    .filter(isObj)
    .filter((g) => text(g.id))
    .map((g) => ({
      id: String(g.id),
      name: text(g.name) ?? '',
      uiColor: text(g.uiColor) ?? '#888888',
      mode: (text(g.mode) ?? DEFAULT_MODE) as ProcessingMode,
      settings: isObj(g.settings) ? { ...g.settings } : {},
    }));
  const groups: Group[] = (Array.isArray(p.groups) ? p.groups : [])
    .filter(isObj)
    .filter((g) => text(g.id))
    .map((g) => ({ id: String(g.id), name: typeof g.name === 'string' ? g.name : '' }));
  return {
    name,
    description: typeof p.description === 'string' ? p.description : '',
    objects,
    groups,
    processingGroups,
    settings: settingsFromProject(p.settings, current),
    skipped,
    workArea: fileWorkArea(p.settings),
  };
}
