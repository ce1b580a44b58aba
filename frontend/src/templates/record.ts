// Layout templates on the page: the object SaveTemplate takes (trimmed texts, slots without
// pictures, guides, the material binding, the laser settings), what a LoadTemplate answer puts
// back, and the placeholder picture that holds a slot for a photo to come.
//
// A template stores no picture, so each slot comes back as a placeholder of the slot's size
// with the slot's processing choices; the user replaces it with the real photo.

import type { CanvasObject, Rect, WorkArea } from '../canvas/model';
import type { Group } from '../canvas/edit';
import type { ProcessingGroup } from '../canvas/processing';
import { activeGuide, placementBounds, type Guide } from '../canvas/guides';
import type { Picture } from '../canvas/imports';
import type { GlobalSettings } from '../job/payload';
import { normalizeMode } from '../modes/modes';
import { imageRecord, readProject } from '../project/record';

export const DESCRIPTION_LIMIT = 140;
export const NOTE_LIMIT = 600;
export const NO_TEMPLATE_OBJECTS = 'No images to save in template';
export const NO_TEMPLATE_BOUNDS = 'No active template bounds found.';
export const BOUNDS_TOO_SMALL = 'Template bounds are too small for a placeholder.';
export const NO_MATERIAL_BINDING = 'Template does not include a material binding';
export const DELETE_TEMPLATE_QUESTION = 'Are you sure you want to delete this template? This action cannot be undone.';
export const PLACEHOLDER_NAME = 'Placeholder';
/** The smallest placeholder side, in canvas pixels. */
export const MIN_PLACEHOLDER_PX = 10;

/** Characters as the user sees them counted: code points, so an emoji is one, not two. */
export const charCount = (s: string): number => Array.from(s).length;

/** Trimmed, then cut to at most `max` characters without splitting a surrogate pair. */
export function limitText(s: string, max: number): string {
  const t = s.trim();
  const chars = Array.from(t);
  return chars.length <= max ? t : chars.slice(0, max).join('');
}

export interface TemplateMaterial {
  materialId: string;
  materialName: string;
  thickness: string;
  operation: string;
  /** The material's settings had been applied; a load applies them again. */
  autoApply: boolean;
}

export interface TemplateSource {
  name: string;
  description: string;
  note: string;
  objects: readonly (CanvasObject & { vectorV2?: unknown })[];
  groups: readonly Group[];
  processingGroups: readonly ProcessingGroup[];
  guides: readonly Guide[];
  settings: GlobalSettings;
  material?: TemplateMaterial;
}

/** The laser settings a template keeps. */
export function templateSettings(g: GlobalSettings): Record<string, unknown> {
  return {
    rapidFeedRate: g.rapidFeedRate,
    cutFeedRate: g.cutFeedRate,
    laserPower: g.laserPower,
    lineSpacing: g.lineSpacing,
    vectorFillPitchMicrons: g.vectorFillPitchMicrons,
    vectorFillEdgeFeedRate: g.vectorFillEdgeFeedRate,
    vectorFillEdgePower: g.vectorFillEdgePower,
    vectorFillEdgePasses: g.vectorFillEdgePasses,
    laserDPI: g.dpi,
    lineThreshold: g.lineThreshold,
    minLaserPower: g.minLaserPower,
    maxLaserPower: g.maxLaserPower,
    useDynamicPower: g.useDynamicPower,
    useCustomLineSpacing: g.useCustomLineSpacing,
    vectorFillEdgePassEnabled: g.vectorFillEdgePass,
    vectorFillEdgePass: g.vectorFillEdgePass,
    imageProcessingType: g.mode,
  };
}

const noPicture = () => Promise.resolve('');

/** The object SaveTemplate takes, or the message why there is none. */
export async function buildTemplate(src: TemplateSource): Promise<Record<string, unknown> | string> {
  if (src.objects.length === 0) return NO_TEMPLATE_OBJECTS;
  const images: Record<string, unknown>[] = [];
  for (const o of src.objects) {
    // A slot is a place and processing choices: the picture and its markup stay out.
    const { imageBase64: _p, svgMarkup: _m, svgSublayerEdits: _e, ...slot } = await imageRecord(o, noPicture);
    images.push(slot);
  }
  const t: Record<string, unknown> = {
    name: src.name.trim(),
    description: limitText(src.description, DESCRIPTION_LIMIT),
    note: limitText(src.note, NOTE_LIMIT),
    images,
    processingProfiles: src.processingGroups.map((g) => ({ ...g, settings: { ...g.settings } })),
    groups: src.groups.map((g) => ({ ...g })),
    overlays: src.guides.map((g) => ({ ...g, cutouts: g.cutouts.map((c) => ({ ...c })) })),
    settings: templateSettings(src.settings),
  };
  if (src.material) t.material = { ...src.material };
  return t;
}

/** A grey card with "Placeholder" and "Drop photo later", `width` by `height` pixels. */
export function placeholderPicture(width: number, height: number): Picture {
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  const size = Math.max(4, Math.round(Math.min(w / 7, h / 4)));
  const small = Math.max(3, Math.round(size * 0.6));
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">` +
    `<rect x="1" y="1" width="${Math.max(0, w - 2)}" height="${Math.max(0, h - 2)}" fill="#e5e7eb" stroke="#6b7280" stroke-width="2" stroke-dasharray="8 6"/>` +
    `<text x="${w / 2}" y="${h / 2}" font-family="sans-serif" font-size="${size}" text-anchor="middle" fill="#374151">${PLACEHOLDER_NAME}</text>` +
    `<text x="${w / 2}" y="${h / 2 + size}" font-family="sans-serif" font-size="${small}" text-anchor="middle" fill="#6b7280">Drop photo later</text>` +
    `</svg>`;
  return { src: `data:image/svg+xml;base64,${btoa(svg)}`, width: w, height: h, svgMarkup: '', sourceFormat: 'png', name: PLACEHOLDER_NAME };
}

/** Where a placeholder goes: two thirds of the active guide's bounds, centred; else why not. */
export function placeholderBox(guides: readonly Guide[], area: WorkArea): Rect | string {
  if (!activeGuide(guides)) return NO_TEMPLATE_BOUNDS;
  const b = placementBounds(guides, area);
  const width = (b.width * 2) / 3;
  const height = (b.height * 2) / 3;
  if (!(width >= MIN_PLACEHOLDER_PX) || !(height >= MIN_PLACEHOLDER_PX)) return BOUNDS_TOO_SMALL;
  return { x: b.x + (b.width - width) / 2, y: b.y + (b.height - height) / 2, width, height };
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

const NUMBER_KEYS: [string, keyof GlobalSettings][] = [
  ['rapidFeedRate', 'rapidFeedRate'],
  ['cutFeedRate', 'cutFeedRate'],
  ['laserPower', 'laserPower'],
  ['lineSpacing', 'lineSpacing'],
  ['vectorFillPitchMicrons', 'vectorFillPitchMicrons'],
  ['vectorFillEdgeFeedRate', 'vectorFillEdgeFeedRate'],
  ['vectorFillEdgePower', 'vectorFillEdgePower'],
  ['vectorFillEdgePasses', 'vectorFillEdgePasses'],
  ['laserDPI', 'dpi'],
  ['lineThreshold', 'lineThreshold'],
  ['minLaserPower', 'minLaserPower'],
  ['maxLaserPower', 'maxLaserPower'],
];

/** The laser settings a template carries; only the members it holds, so the rest stay as they are. */
export function settingsFromTemplate(raw: unknown): Partial<GlobalSettings> {
  if (!isObj(raw)) return {};
  const out: Record<string, unknown> = {};
  for (const [from, to] of NUMBER_KEYS) if (finite(raw[from])) out[to] = raw[from];
  if (typeof raw.useDynamicPower === 'boolean') out.useDynamicPower = raw.useDynamicPower;
  if (typeof raw.useCustomLineSpacing === 'boolean') out.useCustomLineSpacing = raw.useCustomLineSpacing;
  const edge = typeof raw.vectorFillEdgePass === 'boolean' ? raw.vectorFillEdgePass : raw.vectorFillEdgePassEnabled;
  if (typeof edge === 'boolean') out.vectorFillEdgePass = edge;
  if (typeof raw.imageProcessingType === 'string' && raw.imageProcessingType.trim() !== '') out.mode = normalizeMode(raw.imageProcessingType);
  return out as Partial<GlobalSettings>;
}

export function materialFromTemplate(raw: unknown): TemplateMaterial | undefined {
  if (!isObj(raw) || typeof raw.materialId !== 'string' || raw.materialId === '') return undefined;
  const s = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    materialId: raw.materialId,
    materialName: s(raw.materialName),
    thickness: s(raw.thickness),
    operation: s(raw.operation),
    autoApply: raw.autoApply !== false,
  };
}

export interface LoadedTemplate {
  name: string;
  note: string;
  objects: CanvasObject[];
  groups: Group[];
  processingGroups: ProcessingGroup[];
  guides: Record<string, unknown>[];
  settings: Partial<GlobalSettings>;
  material?: TemplateMaterial;
  /** One line per slot that could not be placed. */
  skipped: string[];
}

/** Everything a LoadTemplate answer puts on the canvas; each slot becomes a placeholder. */
export function readTemplate(raw: unknown, current: GlobalSettings): LoadedTemplate {
  const t = isObj(raw) ? raw : {};
  const images = (Array.isArray(t.images) ? t.images : []).map((slot) => {
    if (!isObj(slot)) return slot;
    const { svgMarkup: _m, svgSublayerEdits: _e, ...rest } = slot;
    const w = finite(rest.width) ? rest.width : 0;
    const h = finite(rest.height) ? rest.height : 0;
    const name = typeof rest.name === 'string' && rest.name !== '' ? rest.name : PLACEHOLDER_NAME;
    return {
      ...rest,
      name,
      imageBase64: placeholderPicture(w, h).src,
      sourceFormat: 'png',
      originalWidth: w,
      originalHeight: h,
      originalRatio: h > 0 ? w / h : 1,
    };
  });
  const name = typeof t.name === 'string' ? t.name : '';
  const read = readProject({ ...t, images }, name, current);
  return {
    name,
    note: typeof t.note === 'string' ? t.note : '',
    objects: read.objects,
    groups: read.groups,
    processingGroups: read.processingGroups,
    guides: (Array.isArray(t.overlays) ? t.overlays : []).filter(isObj),
    settings: settingsFromTemplate(t.settings),
    material: materialFromTemplate(t.material),
    skipped: read.skipped,
  };
}

/** A listed template as GetTemplates gives it. */
export interface TemplateSummary {
  id: string;
  name: string;
  description: string;
  createdAt: string;
  imageCount: number;
  /** Set when the file cannot be used: why (the list shows it; only deleting it is offered). */
  unreadable?: string;
}

export function readTemplateList(raw: unknown): TemplateSummary[] {
  if (!Array.isArray(raw)) return [];
  const s = (v: unknown) => (typeof v === 'string' ? v : '');
  return raw.filter(isObj).map((t) => ({
    id: s(t.id),
    name: s(t.name),
    description: s(t.description),
    createdAt: s(t.createdAt),
    imageCount: finite(t.imageCount) ? t.imageCount : 0,
    ...(typeof t.unreadable === 'string' && t.unreadable !== '' ? { unreadable: t.unreadable } : {}),
  }));
}
