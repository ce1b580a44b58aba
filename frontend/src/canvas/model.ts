// The design's element model and the pure geometry on it. Nothing here draws: the canvas
// component renders what these functions compute, and the job builder reads the same records.

import type { ProcessingSettings } from '../modes/settings';

/** Canvas pixels per millimetre. */
export const PX_PER_MM = 3.78;

export const mmToPx = (mm: number): number => mm * PX_PER_MM;
export const pxToMm = (px: number): number => px / PX_PER_MM;

export interface Adjustments {
  brightness: number;
  contrast: number;
  highlights: number;
  shadows: number;
  saturation: number;
  gamma: number;
}

export const DEFAULT_ADJUSTMENTS: Adjustments = {
  brightness: 0,
  contrast: 0,
  highlights: 0,
  shadows: 0,
  saturation: 0,
  gamma: 1,
};

/**
 * An edit of one drawable element of an SVG object (keyed by its `data-qv-node` id). Offsets are
 * in the drawing's root user units along its own axes (Y down, as in the SVG); the scale is about
 * the element's own box centre. Members at their defaults are left out.
 */
export interface SublayerEdit {
  hidden?: boolean;
  /** 0 to 1, default 1. */
  opacity?: number;
  tx?: number;
  ty?: number;
  /** Default 1. */
  scale?: number;
}

/** One placed item; box in canvas pixels, Y down from the work area's top edge. */
export interface CanvasObject {
  id: string;
  name: string;
  /** Data URL of the picture shown (the rendered SVG for vector sources). */
  src: string;
  x: number;
  y: number;
  width: number;
  height: number;
  originalRatio: number;
  originalWidth: number;
  originalHeight: number;
  rotation: number;
  scaleX: number;
  scaleY: number;
  hidden: boolean;
  adjustments: Adjustments;
  svgMarkup: string;
  /** Edits of the SVG's elements by node id; absent when there are none. */
  svgSublayerEdits?: Record<string, SublayerEdit>;
  /** `svgMarkup` with the sub-layer edits applied; absent when there are none. */
  svgMarkupRendered?: string;
  sourceFormat: string;
  groupId?: string;
  processingGroupId?: string;
  processingLocalMode?: string;
  processingLocalSettings?: Partial<ProcessingSettings>;
  /** What each kind of content of a mixed SVG is burned with; absent until the user sets it or a job first splits the object. */
  processingChannels?: ProcessingChannelsRecord;
}

/** One stored channel of a mixed SVG object: settings are the channel's own, over the object's. */
export interface ChannelRecord {
  enabled: boolean;
  mode: string;
  settings?: Record<string, unknown>;
  /** The mode was stored for the user (a first job), not chosen: it follows the object's mode. */
  modeFollowsObject?: boolean;
}

export interface ProcessingChannelsRecord {
  path?: ChannelRecord;
  nonPathText?: ChannelRecord;
  nonPathImage?: ChannelRecord;
  /** Older files: one channel for text and pictures alike. */
  nonPath?: ChannelRecord;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface WorkArea {
  widthMM: number;
  heightMM: number;
}

export const DEFAULT_WORK_AREA: WorkArea = { widthMM: 60, heightMM: 60 };

export function workAreaRect(area: WorkArea): Rect {
  return { x: 0, y: 0, width: mmToPx(area.widthMM), height: mmToPx(area.heightMM) };
}

/** "img-", the time in milliseconds, a dash and five random base-36 characters. */
export function newObjectId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `img-${now}-${tail}`;
}

/** Position shown to the user: millimetres, Y measured upward from the bottom edge. */
export function toUserMM(rect: Rect, area: WorkArea): { xMM: number; yMM: number } {
  return { xMM: pxToMm(rect.x), yMM: pxToMm(mmToPx(area.heightMM) - (rect.y + rect.height)) };
}

/** Inverse of toUserMM: canvas pixel Y of the box's top edge for a user Y in mm. */
export function fromUserMM(xMM: number, yMM: number, heightPx: number, area: WorkArea): { x: number; y: number } {
  return { x: mmToPx(xMM), y: mmToPx(area.heightMM) - mmToPx(yMM) - heightPx };
}

/** Axis-aligned box of a rectangle rotated by `rotation` degrees about its centre. */
export function rotatedBounds(rect: Rect, rotation: number): Rect {
  const turn = ((rotation % 360) + 360) % 360;
  if (turn === 0) return { ...rect };
  const rad = (turn * Math.PI) / 180;
  // Snap near-zero trigonometry so quarter turns give exact swapped sizes.
  const clean = (v: number) => (Math.abs(v) < 1e-12 ? 0 : v);
  const c = Math.abs(clean(Math.cos(rad)));
  const s = Math.abs(clean(Math.sin(rad)));
  const w = rect.width * c + rect.height * s;
  const h = rect.width * s + rect.height * c;
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  return { x: cx - w / 2, y: cy - h / 2, width: w, height: h };
}

/** Box of several rectangles; undefined for none. */
export function unionBounds(rects: Rect[]): Rect | undefined {
  if (rects.length === 0) return undefined;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const r of rects) {
    x0 = Math.min(x0, r.x);
    y0 = Math.min(y0, r.y);
    x1 = Math.max(x1, r.x + r.width);
    y1 = Math.max(y1, r.y + r.height);
  }
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/** Clamp a box into bounds: shrink it (keeping its aspect) when larger, then move it inside. */
export function constrainRect(rect: Rect, bounds: Rect): Rect {
  let { width, height } = rect;
  if (width > bounds.width || height > bounds.height) {
    const k = Math.min(bounds.width / width, bounds.height / height);
    width *= k;
    height *= k;
  }
  const x = Math.min(Math.max(rect.x, bounds.x), bounds.x + bounds.width - width);
  const y = Math.min(Math.max(rect.y, bounds.y), bounds.y + bounds.height - height);
  return { x, y, width, height };
}

/** Box for a newly imported picture: uniformly fitted to 80 % of the work area within the bounds, centred. */
export function placeImport(pictureW: number, pictureH: number, area: WorkArea, bounds: Rect): Rect | undefined {
  if (!(pictureW > 0) || !(pictureH > 0)) return undefined;
  const full = workAreaRect(area);
  const maxW = Math.min(full.width * 0.8, bounds.width);
  const maxH = Math.min(full.height * 0.8, bounds.height);
  const k = Math.min(maxW / pictureW, maxH / pictureH);
  const width = pictureW * k;
  const height = pictureH * k;
  return {
    x: bounds.x + (bounds.width - width) / 2,
    y: bounds.y + (bounds.height - height) / 2,
    width,
    height,
  };
}

/** How messages and lists name an object: its name, else its kind ("PNG object"), never its id. */
export function objectLabel(o: { name?: string; sourceFormat?: string }): string {
  const name = (o.name ?? '').trim();
  return name !== '' ? name : `${(o.sourceFormat || 'image').toUpperCase()} object`;
}

export function makeObject(
  fields: Partial<CanvasObject> & Pick<CanvasObject, 'src' | 'x' | 'y' | 'width' | 'height'>,
): CanvasObject {
  const originalWidth = fields.originalWidth ?? fields.width;
  const originalHeight = fields.originalHeight ?? fields.height;
  return {
    id: fields.id ?? newObjectId(),
    name: '',
    originalRatio: originalHeight > 0 ? originalWidth / originalHeight : 1,
    originalWidth,
    originalHeight,
    rotation: 0,
    scaleX: 1,
    scaleY: 1,
    hidden: false,
    adjustments: { ...DEFAULT_ADJUSTMENTS },
    svgMarkup: '',
    sourceFormat: 'png',
    ...fields,
  };
}

/** Nudge step in mm for an arrow key: Shift ten times, Alt a tenth. */
export function nudgeDelta(
  key: 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown',
  stepMM: number,
  mods: { shift?: boolean; alt?: boolean } = {},
): { dx: number; dy: number } {
  const step = mmToPx(stepMM * (mods.shift ? 10 : 1) * (mods.alt ? 0.1 : 1));
  switch (key) {
    case 'ArrowLeft': return { dx: -step, dy: 0 };
    case 'ArrowRight': return { dx: step, dy: 0 };
    // Up means larger Y in mm, which is smaller canvas Y.
    case 'ArrowUp': return { dx: 0, dy: -step };
    case 'ArrowDown': return { dx: 0, dy: step };
  }
}

export interface SnapOptions {
  enabled: boolean;
  edges: boolean;
  center: boolean;
  grid: boolean;
  gridMM: number;
  zoom: number;
}

export interface SnapResult {
  x: number;
  y: number;
  guidesX: number[];
  guidesY: number[];
}

function snapAxis(start: number, size: number, lines: number[], dist: number): { pos: number; guide?: number } {
  let best: { d: number; pos: number; line: number } | undefined;
  const parts = [0, size, size / 2];
  for (const line of lines) {
    for (const p of parts) {
      const d = Math.abs(start + p - line);
      if (d < dist && (!best || d < best.d)) best = { d, pos: line - p, line };
    }
  }
  return best ? { pos: best.pos, guide: best.line } : { pos: start };
}

function gridLines(start: number, size: number, extent: number, step: number, dist: number): number[] {
  if (!(step > 0)) return [];
  const lines: number[] = [];
  const from = Math.max(0, Math.floor((start - dist) / step));
  const to = Math.min(Math.floor(extent / step), Math.ceil((start + size + dist) / step));
  for (let i = from; i <= to; i++) lines.push(i * step);
  return lines;
}

/** Snap a dragged box to the work-area edges, centre lines and nearby grid lines. */
export function snapRect(rect: Rect, area: WorkArea, opts: SnapOptions): SnapResult {
  if (!opts.enabled) return { x: rect.x, y: rect.y, guidesX: [], guidesY: [] };
  const dist = 8 / Math.max(opts.zoom, 0.1);
  const full = workAreaRect(area);
  const linesFor = (start: number, size: number, extent: number) => {
    const lines: number[] = [];
    if (opts.edges) lines.push(0, extent);
    if (opts.center) lines.push(extent / 2);
    if (opts.grid) lines.push(...gridLines(start, size, extent, mmToPx(opts.gridMM), dist));
    return lines;
  };
  const sx = snapAxis(rect.x, rect.width, linesFor(rect.x, rect.width, full.width), dist);
  const sy = snapAxis(rect.y, rect.height, linesFor(rect.y, rect.height, full.height), dist);
  return {
    x: sx.pos,
    y: sy.pos,
    guidesX: sx.guide === undefined ? [] : [sx.guide],
    guidesY: sy.guide === undefined ? [] : [sy.guide],
  };
}

/** Rotate a point about a centre by degrees (canvas coordinates, clockwise on screen). */
function rotatePoint(px: number, py: number, cx: number, cy: number, deg: number): { x: number; y: number } {
  const rad = (deg * Math.PI) / 180;
  const c = Math.cos(rad), s = Math.sin(rad);
  const dx = px - cx, dy = py - cy;
  return { x: cx + dx * c - dy * s, y: cy + dx * s + dy * c };
}

/** Rotate a selection by `deg`: each object turns and its centre orbits the selection's centre. */
export function rotateSelection(objects: CanvasObject[], deg: number): CanvasObject[] {
  const box = unionBounds(objects.map((o) => rotatedBounds(o, o.rotation)));
  if (!box) return objects;
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  return objects.map((o) => {
    const c = rotatePoint(o.x + o.width / 2, o.y + o.height / 2, cx, cy, deg);
    const rotation = (((o.rotation + deg) % 360) + 360) % 360;
    return { ...o, rotation, x: c.x - o.width / 2, y: c.y - o.height / 2 };
  });
}

/** Mirror a selection: negate the scale factor and reflect each centre across the selection's centre. */
export function mirrorSelection(objects: CanvasObject[], axis: 'horizontal' | 'vertical'): CanvasObject[] {
  const box = unionBounds(objects.map((o) => rotatedBounds(o, o.rotation)));
  if (!box) return objects;
  return objects.map((o) => {
    if (axis === 'horizontal') {
      const cx = box.x + box.width / 2;
      const ocx = o.x + o.width / 2;
      return { ...o, scaleX: -o.scaleX, rotation: (360 - o.rotation) % 360, x: 2 * cx - ocx - o.width / 2 };
    }
    const cy = box.y + box.height / 2;
    const ocy = o.y + o.height / 2;
    return { ...o, scaleY: -o.scaleY, rotation: (360 - o.rotation) % 360, y: 2 * cy - ocy - o.height / 2 };
  });
}
