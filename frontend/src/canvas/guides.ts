// Template guides: outlines of the piece to be engraved laid over the work area, with edge
// buffers and cut-outs. The active guide narrows where objects may lie (the placement bounds),
// objects are kept inside it and off its cut-outs, and a check lists what lies outside.
// Pure functions; the store applies them and the canvas draws the guides.
//
// Guide boxes and cut-outs are in canvas pixels (Y down); a cut-out is placed relative to its
// guide's top-left corner so it moves with the guide. Edge buffers are in millimetres.

import { mmToPx, rotatedBounds, workAreaRect, type CanvasObject, type Rect, type WorkArea } from './model';

export type GuideRole = 'outline' | 'imageBounds' | '';

export interface Cutout {
  /** "circle" (cx, cy, radius) or "rect" (x, y, width, height). */
  type: string;
  cx: number;
  cy: number;
  radius: number;
  x: number;
  y: number;
  width: number;
  height: number;
  /** Extra clearance around the cut-out, in canvas pixels. */
  margin: number;
}

export interface Guide {
  id: string;
  name: string;
  description: string;
  role: GuideRole;
  /** "rect", "circle" or "path" (an outline drawn from `pathData`). */
  type: string;
  /** SVG path data of the outline in a box of viewBoxWidth by viewBoxHeight. */
  pathData: string;
  viewBoxWidth: number;
  viewBoxHeight: number;
  x: number;
  y: number;
  width: number;
  height: number;
  strokeColor: string;
  strokeWidth: number;
  fillColor: string;
  opacity: number;
  visible: boolean;
  allowDelete: boolean;
  locked: boolean;
  strictEdges: boolean;
  edgeBufferMM?: number;
  edgeBufferTopMM?: number;
  edgeBufferRightMM?: number;
  edgeBufferBottomMM?: number;
  edgeBufferLeftMM?: number;
  respectCutouts: boolean;
  cutouts: Cutout[];
  /** Members this page does not know are kept, so a template saved again loses nothing. */
  [other: string]: unknown;
}

export const GUIDE_COLOR = '#f97316';

let guideCounter = 0;
export function newGuideId(now: number = Date.now()): string {
  return `overlay-${now}-${++guideCounter}`;
}

const BUFFER_KEYS = ['edgeBufferMM', 'edgeBufferTopMM', 'edgeBufferRightMM', 'edgeBufferBottomMM', 'edgeBufferLeftMM'] as const;

const num = (v: unknown, d = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const text = (v: unknown, d = ''): string => (typeof v === 'string' ? v : d);
const bool = (v: unknown, d: boolean): boolean => (typeof v === 'boolean' ? v : d);

function readCutout(raw: unknown): Cutout | undefined {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return undefined;
  const c = raw as Record<string, unknown>;
  return {
    ...c,
    type: text(c.type) || 'circle',
    cx: num(c.cx), cy: num(c.cy), radius: num(c.radius),
    x: num(c.x), y: num(c.y), width: num(c.width), height: num(c.height),
    margin: num(c.margin),
  };
}

/**
 * A guide from a stored or received record, with every default filled in: name "Template
 * Overlay", visible, deletable, locked and with strict edges unless the record says otherwise.
 */
export function normalizeGuide(raw: Record<string, unknown>): Guide {
  const role = raw.role === 'outline' || raw.role === 'imageBounds' ? raw.role : '';
  const { edgeBufferMM: _a, edgeBufferTopMM: _t, edgeBufferRightMM: _r, edgeBufferBottomMM: _b, edgeBufferLeftMM: _l, ...rest } = raw;
  const buffers: Record<string, number> = {};
  for (const k of BUFFER_KEYS) if (typeof raw[k] === 'number' && Number.isFinite(raw[k])) buffers[k] = raw[k] as number;
  return {
    ...rest,
    id: text(raw.id) || newGuideId(),
    name: text(raw.name) || 'Template Overlay',
    description: text(raw.description),
    role,
    type: text(raw.type) || 'path',
    pathData: text(raw.pathData),
    viewBoxWidth: num(raw.viewBoxWidth),
    viewBoxHeight: num(raw.viewBoxHeight),
    x: num(raw.x), y: num(raw.y), width: Math.max(0, num(raw.width)), height: Math.max(0, num(raw.height)),
    strokeColor: text(raw.strokeColor) || GUIDE_COLOR,
    strokeWidth: num(raw.strokeWidth) || 2,
    fillColor: text(raw.fillColor),
    opacity: num(raw.opacity) || 1,
    visible: bool(raw.visible, true),
    allowDelete: bool(raw.allowDelete, true),
    locked: bool(raw.locked, true),
    strictEdges: bool(raw.strictEdges, true),
    respectCutouts: bool(raw.respectCutouts, false),
    cutouts: Array.isArray(raw.cutouts) ? raw.cutouts.map(readCutout).filter((c): c is Cutout => c !== undefined) : [],
    ...buffers,
  };
}

export interface EdgeBuffers {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

/** Each side's buffer in mm: its own value, else the one for all four sides; never negative. */
export function edgeBuffers(g: Guide): EdgeBuffers {
  const all = Math.max(0, num(g.edgeBufferMM));
  const side = (v: number | undefined) => {
    const n = num(v);
    return n > 0 ? n : all;
  };
  return { top: side(g.edgeBufferTopMM), right: side(g.edgeBufferRightMM), bottom: side(g.edgeBufferBottomMM), left: side(g.edgeBufferLeftMM) };
}

export function hasEdgeBuffers(g: Guide): boolean {
  const b = edgeBuffers(g);
  return b.top > 0 || b.right > 0 || b.bottom > 0 || b.left > 0;
}

export interface ActiveGuide {
  guide: Guide;
  /** Whether its edge buffers narrow the bounds ("imageBounds" guides take their box whole). */
  buffered: boolean;
}

/**
 * The guide that narrows the bounds: a visible "imageBounds" guide; else a visible "outline";
 * else a locked guide with strict edges, preferring one with cut-outs, then one with edge
 * buffers, then a hidden one, then the first.
 */
export function activeGuide(guides: readonly Guide[]): ActiveGuide | undefined {
  const image = guides.find((g) => g.visible && g.role === 'imageBounds');
  if (image) return { guide: image, buffered: false };
  const outline = guides.find((g) => g.visible && g.role === 'outline');
  if (outline) return { guide: outline, buffered: true };
  const strict = guides.filter((g) => g.locked && g.strictEdges);
  const pick =
    strict.find((g) => g.cutouts.length > 0) ??
    strict.find(hasEdgeBuffers) ??
    strict.find((g) => !g.visible) ??
    strict[0];
  return pick ? { guide: pick, buffered: true } : undefined;
}

function intersect(a: Rect, b: Rect): Rect | undefined {
  const x0 = Math.max(a.x, b.x), y0 = Math.max(a.y, b.y);
  const x1 = Math.min(a.x + a.width, b.x + b.width), y1 = Math.min(a.y + a.height, b.y + b.height);
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0 } : undefined;
}

/** A guide's own box, reduced by its edge buffers when asked (not below nothing). */
export function guideRect(g: Guide, withBuffers: boolean): Rect {
  const box = { x: g.x, y: g.y, width: g.width, height: g.height };
  if (!withBuffers) return box;
  const b = edgeBuffers(g);
  const inner = {
    x: box.x + mmToPx(b.left),
    y: box.y + mmToPx(b.top),
    width: box.width - mmToPx(b.left + b.right),
    height: box.height - mmToPx(b.top + b.bottom),
  };
  // Buffers wider than the guide would leave nowhere to place anything: keep the guide's box.
  return inner.width > 0 && inner.height > 0 ? inner : box;
}

/**
 * Where objects may lie, in canvas pixels: the work area narrowed by the active guide. The
 * bounds never exceed the work area; a guide wholly outside it leaves the work area.
 */
export function placementBounds(guides: readonly Guide[], area: WorkArea, opts: { ignoreBuffers?: boolean } = {}): Rect {
  const full = workAreaRect(area);
  const a = activeGuide(guides);
  if (!a) return full;
  return intersect(guideRect(a.guide, a.buffered && !opts.ignoreBuffers), full) ?? full;
}

/** The active guide's cut-outs in canvas pixels, when it asks for them to be respected. */
export function activeCutouts(guides: readonly Guide[]): Cutout[] {
  const a = activeGuide(guides);
  if (!a || !a.guide.respectCutouts) return [];
  return a.guide.cutouts.map((c) => absoluteCutout(a.guide, c));
}

/** A cut-out moved from guide-relative to canvas coordinates. */
export function absoluteCutout(g: Guide, c: Cutout): Cutout {
  return { ...c, cx: c.cx + g.x, cy: c.cy + g.y, x: c.x + g.x, y: c.y + g.y };
}

const isCircle = (c: Cutout) => c.type === 'circle';

/** How far `box` reaches into a cut-out; positive means they overlap. */
function penetration(box: Rect, c: Cutout): number {
  if (isCircle(c)) {
    const r = c.radius + c.margin;
    if (!(r > 0)) return -Infinity;
    const nx = Math.min(Math.max(c.cx, box.x), box.x + box.width);
    const ny = Math.min(Math.max(c.cy, box.y), box.y + box.height);
    return r - Math.hypot(c.cx - nx, c.cy - ny);
  }
  if (!(c.width > 0) || !(c.height > 0)) return -Infinity;
  const m = c.margin;
  const ox = Math.min(box.x + box.width, c.x + c.width + m) - Math.max(box.x, c.x - m);
  const oy = Math.min(box.y + box.height, c.y + c.height + m) - Math.max(box.y, c.y - m);
  return Math.min(ox, oy);
}

export function overlapsCutout(box: Rect, c: Cutout, tolerance = 0): boolean {
  return penetration(box, c) > tolerance;
}

// The four straight moves that take `box` just clear of one cut-out.
function clearingMoves(box: Rect, c: Cutout): { dx: number; dy: number }[] {
  if (isCircle(c)) {
    const r = c.radius + c.margin;
    // Half the chord of the circle at the box's nearest row (column) to the centre.
    const ny = Math.min(Math.max(c.cy, box.y), box.y + box.height);
    const nx = Math.min(Math.max(c.cx, box.x), box.x + box.width);
    const hx = Math.sqrt(Math.max(0, r * r - (ny - c.cy) ** 2));
    const hy = Math.sqrt(Math.max(0, r * r - (nx - c.cx) ** 2));
    return [
      { dx: c.cx - hx - (box.x + box.width), dy: 0 },
      { dx: c.cx + hx - box.x, dy: 0 },
      { dx: 0, dy: c.cy - hy - (box.y + box.height) },
      { dx: 0, dy: c.cy + hy - box.y },
    ];
  }
  const m = c.margin;
  return [
    { dx: c.x - m - (box.x + box.width), dy: 0 },
    { dx: c.x + c.width + m - box.x, dy: 0 },
    { dx: 0, dy: c.y - m - (box.y + box.height) },
    { dx: 0, dy: c.y + c.height + m - box.y },
  ];
}

// Floating-point slack so a box moved to touch a cut-out does not count as overlapping it.
const EPS = 1e-6;

const inside = (box: Rect, b: Rect) =>
  box.x >= b.x - EPS && box.y >= b.y - EPS && box.x + box.width <= b.x + b.width + EPS && box.y + box.height <= b.y + b.height + EPS;

/**
 * The shortest move (at most two straight steps) that takes a box off every cut-out while it
 * stays inside the bounds; undefined when there is none.
 */
export function cutoutEscape(box: Rect, bounds: Rect, cutouts: readonly Cutout[]): { dx: number; dy: number } | undefined {
  const clear = (b: Rect) => cutouts.every((c) => !overlapsCutout(b, c, EPS));
  if (clear(box)) return { dx: 0, dy: 0 };
  const shifted = (d: { dx: number; dy: number }) => ({ ...box, x: box.x + d.dx, y: box.y + d.dy });
  let best: { dx: number; dy: number } | undefined;
  const consider = (d: { dx: number; dy: number }) => {
    const b = shifted(d);
    if (!inside(b, bounds) || !clear(b)) return;
    if (!best || Math.hypot(d.dx, d.dy) < Math.hypot(best.dx, best.dy)) best = d;
  };
  const firstSteps = cutouts.filter((c) => overlapsCutout(box, c, EPS)).flatMap((c) => clearingMoves(box, c));
  for (const d1 of firstSteps) {
    consider(d1);
    const b1 = shifted(d1);
    for (const c of cutouts) {
      if (!overlapsCutout(b1, c, EPS)) continue;
      for (const d2 of clearingMoves(b1, c)) consider({ dx: d1.dx + d2.dx, dy: d1.dy + d2.dy });
    }
  }
  return best;
}

/** Moves an object's rotated box off the cut-outs when it can; else leaves it where it is. */
export function moveOffCutouts(o: CanvasObject, bounds: Rect, cutouts: readonly Cutout[]): CanvasObject {
  if (cutouts.length === 0) return o;
  const d = cutoutEscape(rotatedBounds(o, o.rotation), bounds, cutouts);
  if (!d || (d.dx === 0 && d.dy === 0)) return o;
  return { ...o, x: o.x + d.dx, y: o.y + d.dy };
}

export type GuideSide = 'left' | 'top' | 'right' | 'bottom' | 'cutout';

export interface GuideViolation {
  objectId: string;
  name: string;
  sides: GuideSide[];
}

/** Half a canvas pixel: closer than this to the bounds counts as inside. */
export const GUIDE_TOLERANCE = 0.5;

/**
 * Objects whose rotated box leaves the active guide's bounds, with the sides they cross and
 * "cutout" when they overlap a respected cut-out. `forGeneration` is the check before a job:
 * it ignores edge buffers and cut-outs. No active guide, no violations.
 */
export function checkGuides(
  objects: readonly CanvasObject[],
  guides: readonly Guide[],
  area: WorkArea,
  opts: { forGeneration?: boolean } = {},
): GuideViolation[] {
  if (!activeGuide(guides)) return [];
  const b = placementBounds(guides, area, { ignoreBuffers: opts.forGeneration });
  return outsideOf(objects, b, opts.forGeneration ? [] : activeCutouts(guides));
}

/** Objects whose rotated box leaves the work area, with the sides they cross. */
export function checkWorkArea(objects: readonly CanvasObject[], area: WorkArea): GuideViolation[] {
  return outsideOf(objects, workAreaRect(area), []);
}

function outsideOf(objects: readonly CanvasObject[], b: Rect, cutouts: readonly Cutout[]): GuideViolation[] {
  const t = GUIDE_TOLERANCE;
  const out: GuideViolation[] = [];
  for (const o of objects) {
    const box = rotatedBounds(o, o.rotation);
    const sides: GuideSide[] = [];
    if (box.x < b.x - t) sides.push('left');
    if (box.y < b.y - t) sides.push('top');
    if (box.x + box.width > b.x + b.width + t) sides.push('right');
    if (box.y + box.height > b.y + b.height + t) sides.push('bottom');
    if (cutouts.some((c) => overlapsCutout(box, c, t))) sides.push('cutout');
    if (sides.length) out.push({ objectId: o.id, name: o.name, sides });
  }
  return out;
}
