// A large drawing is shown on the canvas as a bitmap painted once, a slice at a time, instead of
// as an SVG picture the browser renders whole on every redraw of the canvas (for 15 000 paths,
// over a second each time, the page frozen meanwhile). Drawings of the plain kind that tracers
// and editors write (shapes in groups, with colours, widths, dashes and transforms) are painted
// here, shape by shape, with the canvas's own path reader; any other drawing is rendered by the
// browser once into the bitmap.

import { multiply, IDENTITY, type Matrix } from './svggeom';
import { parseDeclarations } from './resolve';
import { parseViewBox, svgSize } from './svg';
import { inSlices, type SliceClock } from '../frame/slices';

const SVG_NS = 'http://www.w3.org/2000/svg';

/** How a shape is painted, as it inherits down the tree. */
export interface Paint {
  fill: string | null;
  fillOpacity: number;
  fillRule: CanvasFillRule;
  stroke: string | null;
  strokeOpacity: number;
  strokeWidth: number;
  lineCap: CanvasLineCap;
  lineJoin: CanvasLineJoin;
  miterLimit: number;
  dash: number[];
  dashOffset: number;
}

const INITIAL_PAINT: Paint = {
  fill: 'black', fillOpacity: 1, fillRule: 'nonzero', stroke: null, strokeOpacity: 1, strokeWidth: 1,
  lineCap: 'butt', lineJoin: 'miter', miterLimit: 4, dash: [], dashOffset: 0,
};

export type Outline =
  | { kind: 'path'; d: string }
  | { kind: 'rect'; x: number; y: number; width: number; height: number; rx: number; ry: number }
  | { kind: 'ellipse'; cx: number; cy: number; rx: number; ry: number }
  | { kind: 'poly'; points: number[]; closed: boolean };

/** One shape to paint: its outline in its own user units, its transform to the drawing's, its paint. */
export interface Shape {
  outline: Outline;
  matrix: Matrix;
  paint: Paint;
  /** The element's own opacity; only for a shape painted with fill or stroke, not both. */
  opacity: number;
}

/** The shapes of a plain drawing in painting order, and the drawing's view box to its size. */
export interface DrawingPlan {
  shapes: Shape[];
  view: Matrix;
  width: number;
  height: number;
}

/** Whether a colour is one the canvas reads as the drawing does. */
export type ColourCheck = (value: string) => boolean;

class NotPlain extends Error {}
const notPlain = (): never => {
  throw new NotPlain();
};

const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;

function number(text: string): number {
  const t = text.trim();
  if (!NUMBER.test(t)) notPlain();
  const v = Number(t);
  return Number.isFinite(v) ? v : notPlain();
}

// A length in user units: a number, or pixels.
function length(text: string): number {
  const t = text.trim();
  return number(t.toLowerCase().endsWith('px') ? t.slice(0, -2) : t);
}

function opacity(text: string): number {
  const t = text.trim();
  const v = t.endsWith('%') ? number(t.slice(0, -1)) / 100 : number(t);
  return Math.min(1, Math.max(0, v));
}

const TRANSFORM_ARGS: Record<string, number[]> = {
  matrix: [6], translate: [1, 2], scale: [1, 2], rotate: [1, 3], skewx: [1], skewy: [1],
};

/** A transform list as the browser reads it: all of it, or (anything malformed) none of it. */
export function strictTransform(text: string): Matrix {
  let m: Matrix = IDENTITY;
  const re = /\s*([a-zA-Z]+)\s*\(([^()]*)\)\s*,?/y;
  let at = 0;
  const t = text.trim();
  while (at < t.length) {
    re.lastIndex = at;
    const hit = re.exec(t);
    if (!hit) notPlain();
    at = re.lastIndex;
    const name = hit![1].toLowerCase();
    const args = hit![2].trim() === '' ? [] : hit![2].trim().split(/\s*,\s*|\s+/).map(number);
    if (!(TRANSFORM_ARGS[name] ?? []).includes(args.length)) notPlain();
    let f: Matrix;
    const rad = (args[0] * Math.PI) / 180;
    switch (name) {
      case 'matrix': f = args as Matrix; break;
      case 'translate': f = [1, 0, 0, 1, args[0], args[1] ?? 0]; break;
      case 'scale': f = [args[0], 0, 0, args[1] ?? args[0], 0, 0]; break;
      case 'rotate': {
        const c = Math.cos(rad), s = Math.sin(rad);
        f = [c, s, -s, c, 0, 0];
        if (args.length === 3) f = multiply(multiply([1, 0, 0, 1, args[1], args[2]], f), [1, 0, 0, 1, -args[1], -args[2]]);
        break;
      }
      case 'skewx': f = [1, 0, Math.tan(rad), 1, 0, 0]; break;
      default: f = [1, Math.tan(rad), 0, 1, 0, 0];
    }
    m = multiply(m, f);
  }
  return m;
}

// Properties that change nothing about a shape's look (text, fonts, an editor's own).
const NO_EFFECT = /^(?:font|text|letter-spacing|word-spacing|line-height|writing-mode|direction|dominant-baseline|baseline-shift|alignment-baseline|white-space|shape-|inline-size|-inkscape-|color$|color-interpolation|color-rendering|image-rendering|shape-rendering|stop-|flood-|lighting-color|enable-background|overflow$|solid-|marker$)/;

interface ElementPaint {
  paint: Paint;
  opacity: number;
  transform?: string;
  display: boolean;
}

// Applies one presentation property (attribute or style) to what the element draws with.
function apply(node: ElementPaint, parent: Paint, name: string, raw: string, check: ColourCheck): void {
  const value = raw.trim();
  if (value === 'inherit') {
    const key = PROPERTY_OF[name];
    if (key) Object.assign(node.paint, { [key]: parent[key] });
    else if (!NO_EFFECT.test(name)) notPlain();
    return;
  }
  const p = node.paint;
  switch (name) {
    case 'fill':
    case 'stroke': {
      let paint: string | null;
      if (value === 'none') paint = null;
      else if (/^(?:url|currentcolor|context-|icc-|var\()/i.test(value) || !check(value)) return notPlain();
      else paint = value;
      if (name === 'fill') p.fill = paint;
      else p.stroke = paint;
      return;
    }
    case 'fill-opacity': p.fillOpacity = opacity(value); return;
    case 'stroke-opacity': p.strokeOpacity = opacity(value); return;
    case 'opacity': node.opacity = opacity(value); return;
    case 'fill-rule':
      if (value !== 'nonzero' && value !== 'evenodd') notPlain();
      p.fillRule = value as CanvasFillRule;
      return;
    case 'stroke-width': {
      const w = length(value);
      if (w < 0) notPlain();
      p.strokeWidth = w;
      return;
    }
    case 'stroke-linecap':
      if (!['butt', 'round', 'square'].includes(value)) notPlain();
      p.lineCap = value as CanvasLineCap;
      return;
    case 'stroke-linejoin':
      if (!['miter', 'round', 'bevel'].includes(value)) notPlain();
      p.lineJoin = value as CanvasLineJoin;
      return;
    case 'stroke-miterlimit': {
      const v = number(value);
      if (v < 1) notPlain();
      p.miterLimit = v;
      return;
    }
    case 'stroke-dasharray': {
      if (value === 'none') {
        p.dash = [];
        return;
      }
      const dash = value.split(/\s*,\s*|\s+/).map(length);
      if (dash.some((v) => v < 0)) notPlain();
      // All gaps and dashes zero draws the line whole.
      p.dash = dash.some((v) => v > 0) ? dash : [];
      return;
    }
    case 'stroke-dashoffset': p.dashOffset = length(value); return;
    case 'display': node.display = value !== 'none'; return;
    case 'transform': node.transform = value; return;
    case 'visibility': if (value !== 'visible') notPlain(); return;
    case 'clip-path': case 'mask': case 'filter': case 'marker-start': case 'marker-mid': case 'marker-end':
      if (value !== 'none') notPlain();
      return;
    case 'vector-effect': if (value !== 'none') notPlain(); return;
    case 'paint-order': if (value !== 'normal' && value !== 'fill' && value !== 'fill stroke' && value !== 'fill stroke markers') notPlain(); return;
    case 'mix-blend-mode': if (value !== 'normal') notPlain(); return;
    case 'isolation': if (value !== 'auto') notPlain(); return;
    default:
      if (!NO_EFFECT.test(name)) notPlain();
  }
}

// What one property's value does to an element, worked out once per name and value in a drawing
// (a traced design repeats the same few thousands of times).
interface Effect {
  paint: Partial<Paint>;
  opacity?: number;
  display?: boolean;
  transform?: string;
}

type Effects = Map<string, Effect>;

function applyOnce(node: ElementPaint, parent: Paint, name: string, raw: string, check: ColourCheck, effects: Effects): void {
  if (raw.trim() === 'inherit') return apply(node, parent, name, raw, check);
  const key = `${name}\u0000${raw}`;
  let e = effects.get(key);
  if (!e) {
    const seen = { paint: {} as Paint } as ElementPaint;
    apply(seen, INITIAL_PAINT, name, raw, check);
    e = { paint: seen.paint, opacity: seen.opacity, display: seen.display, transform: seen.transform };
    effects.set(key, e);
  }
  Object.assign(node.paint, e.paint);
  if (e.opacity !== undefined) node.opacity = e.opacity;
  if (e.display !== undefined) node.display = e.display;
  if (e.transform !== undefined) node.transform = e.transform;
}

const PROPERTY_OF: Record<string, keyof Paint> = {
  fill: 'fill', stroke: 'stroke', 'fill-opacity': 'fillOpacity', 'stroke-opacity': 'strokeOpacity', 'fill-rule': 'fillRule',
  'stroke-width': 'strokeWidth', 'stroke-linecap': 'lineCap', 'stroke-linejoin': 'lineJoin', 'stroke-miterlimit': 'miterLimit',
  'stroke-dasharray': 'dash', 'stroke-dashoffset': 'dashOffset',
};

const GEOMETRY: Record<string, Set<string>> = {
  svg: new Set(['width', 'height', 'viewbox', 'preserveaspectratio', 'x', 'y', 'version', 'baseprofile', 'zoomandpan']),
  g: new Set(),
  path: new Set(['d']),
  rect: new Set(['x', 'y', 'width', 'height', 'rx', 'ry']),
  circle: new Set(['cx', 'cy', 'r']),
  ellipse: new Set(['cx', 'cy', 'rx', 'ry']),
  line: new Set(['x1', 'y1', 'x2', 'y2']),
  polyline: new Set(['points']),
  polygon: new Set(['points']),
};
// Never drawn where they stand, and (nothing here refers to them) not drawn at all.
const SKIPPED = new Set(['title', 'desc', 'metadata', 'defs']);
// Attributes that only name or label an element.
const LABEL = /^(?:id|class|style|lang|tabindex|role|xmlns(?::.*)?|data-.*|aria-.*|xml:lang|xml:space|[a-z][\w.-]*:[\w.-]+)$/i;

function outlineOf(el: Element, tag: string): Outline | undefined {
  const get = (name: string, fallback?: number) => {
    const v = el.getAttribute(name);
    return v === null ? (fallback ?? notPlain()) : length(v);
  };
  switch (tag) {
    case 'path': {
      const d = el.getAttribute('d') ?? '';
      return d.trim() === '' ? undefined : { kind: 'path', d };
    }
    case 'rect': {
      const width = get('width'), height = get('height');
      if (width < 0 || height < 0) notPlain();
      if (width === 0 || height === 0) return undefined;
      const rxText = el.getAttribute('rx'), ryText = el.getAttribute('ry');
      let rx = rxText === null ? undefined : length(rxText);
      let ry = ryText === null ? undefined : length(ryText);
      if ((rx ?? 0) < 0 || (ry ?? 0) < 0) notPlain();
      rx ??= ry ?? 0;
      ry ??= rx;
      return { kind: 'rect', x: get('x', 0), y: get('y', 0), width, height, rx: Math.min(rx, width / 2), ry: Math.min(ry, height / 2) };
    }
    case 'circle': {
      const r = get('r');
      if (r < 0) notPlain();
      return r === 0 ? undefined : { kind: 'ellipse', cx: get('cx', 0), cy: get('cy', 0), rx: r, ry: r };
    }
    case 'ellipse': {
      const rx = get('rx'), ry = get('ry');
      if (rx < 0 || ry < 0) notPlain();
      return rx === 0 || ry === 0 ? undefined : { kind: 'ellipse', cx: get('cx', 0), cy: get('cy', 0), rx, ry };
    }
    case 'line':
      return { kind: 'poly', points: [get('x1', 0), get('y1', 0), get('x2', 0), get('y2', 0)], closed: false };
    default: {
      const text = (el.getAttribute('points') ?? '').trim();
      const points = text === '' ? [] : text.split(/\s*,\s*|\s+/).map(number);
      // A last odd number is an error the browser stops at.
      if (points.length % 2 === 1) points.pop();
      return points.length < 4 ? undefined : { kind: 'poly', points, closed: tag === 'polygon' };
    }
  }
}

// The view box placed in the viewport as `preserveAspectRatio` says.
function viewMatrix(root: Element, width: number, height: number): Matrix {
  const vb = parseViewBox(root.getAttribute('viewBox'));
  if (!vb) return IDENTITY;
  const par = (root.getAttribute('preserveAspectRatio') ?? '').trim().replace(/^defer\s+/, '');
  const [align = 'xMidYMid', fit = 'meet'] = par === '' ? [] : par.split(/\s+/);
  let sx = width / vb.width, sy = height / vb.height;
  if (align === 'none') return [sx, 0, 0, sy, -vb.x * sx, -vb.y * sy];
  const m = /^x(Min|Mid|Max)Y(Min|Mid|Max)$/.exec(align);
  if (!m || (fit !== 'meet' && fit !== 'slice')) notPlain();
  const s = fit === 'meet' ? Math.min(sx, sy) : Math.max(sx, sy);
  sx = sy = s;
  const place = (where: string, room: number) => (where === 'Min' ? 0 : where === 'Mid' ? room / 2 : room);
  const tx = place(m![1], width - vb.width * s), ty = place(m![2], height - vb.height * s);
  return [s, 0, 0, s, tx - vb.x * s, ty - vb.y * s];
}

/**
 * The shapes of a drawing (its root sized, as shown) when it is of the plain kind painted here,
 * else undefined. A generator so that a large drawing is read between paints: it yields now
 * and then, and returns the plan.
 */
export function* planDrawing(root: Element, check: ColourCheck): Generator<void, DrawingPlan | undefined> {
  try {
    const width = length(root.getAttribute('width') ?? notPlain());
    const height = length(root.getAttribute('height') ?? notPlain());
    const shapes: Shape[] = [];
    const view = viewMatrix(root, width, height);
    let seen = 0;
    const effects: Effects = new Map();
    // Depth first, in document order: the painting order.
    const stack: { el: Element; paint: Paint; matrix: Matrix }[] = [{ el: root, paint: INITIAL_PAINT, matrix: IDENTITY }];
    while (stack.length > 0) {
      const { el, paint: parent, matrix: parentMatrix } = stack.pop()!;
      if (++seen % 256 === 0) yield;
      const tag = el.localName;
      if (el.namespaceURI !== SVG_NS) notPlain();
      if (SKIPPED.has(tag)) continue;
      const geometry = GEOMETRY[tag];
      if (!geometry || (tag === 'svg' && el !== root)) notPlain();
      const node: ElementPaint = { paint: { ...parent }, opacity: 1, display: true };
      let style: string | null = null;
      // By name: reading the attribute nodes would make a node of each.
      for (const qualified of el.getAttributeNames()) {
        const name = qualified.toLowerCase();
        if (geometry.has(name)) continue;
        if (name === 'style') style = el.getAttribute(qualified);
        else if (!LABEL.test(name)) applyOnce(node, parent, name, el.getAttribute(qualified)!, check, effects);
      }
      // The style attribute wins over presentation attributes.
      if (style !== null) {
        for (const [name, decl] of parseDeclarations(style)) {
          if (name === 'transform' || name === 'transform-origin' || name === 'transform-box') notPlain();
          applyOnce(node, parent, name, decl.value, check, effects);
        }
      }
      if (!node.display) continue;
      const matrix = node.transform !== undefined ? multiply(parentMatrix, strictTransform(node.transform)) : parentMatrix;
      if (tag === 'svg' || tag === 'g') {
        // A group's opacity applies to its contents together.
        if (node.opacity < 1) notPlain();
        const children: Element[] = [];
        for (let c = el.firstElementChild; c; c = c.nextElementSibling) children.push(c);
        for (let i = children.length - 1; i >= 0; i--) stack.push({ el: children[i], paint: node.paint, matrix });
        continue;
      }
      if (el.firstElementChild && Array.from(el.children).some((c) => !SKIPPED.has(c.localName))) notPlain();
      const outline = outlineOf(el, tag);
      if (!outline) continue;
      const p = node.paint;
      // A line encloses nothing to fill.
      const filled = p.fill !== null && tag !== 'line';
      const stroked = p.stroke !== null && p.strokeWidth > 0;
      if (node.opacity < 1 && filled && stroked) notPlain();
      shapes.push({ outline, matrix, paint: p, opacity: node.opacity });
    }
    return { shapes, view, width, height };
  } catch (e) {
    if (e instanceof NotPlain) return undefined;
    throw e;
  }
}

/** What `paintShapes` draws on: the part of a 2D context it uses. */
export type PaintTarget = Pick<CanvasRenderingContext2D,
  'setTransform' | 'fill' | 'stroke' | 'setLineDash'> & {
  globalAlpha: number;
  fillStyle: string | CanvasGradient | CanvasPattern;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  lineWidth: number;
  lineCap: CanvasLineCap;
  lineJoin: CanvasLineJoin;
  miterLimit: number;
  lineDashOffset: number;
};

/** Makes an outline a path the context can paint. */
export type PathMaker = (outline: Outline) => Path2D;

export function path2dOf(outline: Outline): Path2D {
  if (outline.kind === 'path') return new Path2D(outline.d);
  const p = new Path2D();
  if (outline.kind === 'ellipse') {
    p.ellipse(outline.cx, outline.cy, outline.rx, outline.ry, 0, 0, 2 * Math.PI);
    p.closePath();
  } else if (outline.kind === 'rect') {
    const { x, y, width: w, height: h, rx, ry } = outline;
    if (rx > 0 && ry > 0) {
      p.moveTo(x + rx, y);
      p.lineTo(x + w - rx, y);
      p.ellipse(x + w - rx, y + ry, rx, ry, 0, -Math.PI / 2, 0);
      p.lineTo(x + w, y + h - ry);
      p.ellipse(x + w - rx, y + h - ry, rx, ry, 0, 0, Math.PI / 2);
      p.lineTo(x + rx, y + h);
      p.ellipse(x + rx, y + h - ry, rx, ry, 0, Math.PI / 2, Math.PI);
      p.lineTo(x, y + ry);
      p.ellipse(x + rx, y + ry, rx, ry, 0, Math.PI, (3 * Math.PI) / 2);
    } else {
      p.moveTo(x, y);
      p.lineTo(x + w, y);
      p.lineTo(x + w, y + h);
      p.lineTo(x, y + h);
    }
    p.closePath();
  } else {
    const pts = outline.points;
    p.moveTo(pts[0], pts[1]);
    for (let i = 2; i < pts.length; i += 2) p.lineTo(pts[i], pts[i + 1]);
    if (outline.closed) p.closePath();
  }
  return p;
}

/** Makes an empty path to gather outlines into. */
export type PathGatherer = () => Pick<Path2D, 'addPath'>;

function applyStroke(ctx: PaintTarget, p: Paint, alpha: number): void {
  ctx.globalAlpha = p.strokeOpacity * alpha;
  ctx.strokeStyle = p.stroke!;
  ctx.lineWidth = p.strokeWidth;
  ctx.lineCap = p.lineCap;
  ctx.lineJoin = p.lineJoin;
  ctx.miterLimit = p.miterLimit;
  ctx.setLineDash(p.dash);
  ctx.lineDashOffset = p.dashOffset;
}

const sameMatrix = (m: Matrix, n: Matrix) => m === n || m.every((v, i) => v === n[i]);

// Strokes alike in everything, one after another, are stroked as one path (a traced design is
// thousands of them; each stroke of its own costs the canvas far more than its pixels). The
// stroke of a path is the union of its parts' strokes, so this paints the same for an opaque,
// undashed stroke; anything else is painted shape by shape.
function strokesTogether(a: Shape, b: Shape): boolean {
  const p = a.paint, q = b.paint;
  return (
    p.stroke === q.stroke && p.strokeWidth === q.strokeWidth && p.lineCap === q.lineCap && p.lineJoin === q.lineJoin &&
    p.miterLimit === q.miterLimit && sameMatrix(a.matrix, b.matrix)
  );
}

/**
 * Paints the shapes `from` up to `to` onto the context, whose own transform is `base` (the
 * bitmap's scale times the drawing's view box): fill first, then stroke, as the drawing does.
 * `opaque` tells a colour without transparency.
 */
export function paintShapes(
  ctx: PaintTarget,
  shapes: Shape[],
  base: Matrix,
  from: number,
  to: number,
  opaque: (colour: string) => boolean,
  makePath: PathMaker = path2dOf,
  gather: PathGatherer = () => new Path2D(),
): void {
  let together: { first: Shape; path: ReturnType<PathGatherer> } | undefined;
  const strokeTogether = () => {
    if (!together) return;
    applyStroke(ctx, together.first.paint, 1);
    ctx.stroke(together.path as Path2D);
    together = undefined;
  };
  for (let i = from; i < to; i++) {
    const shape = shapes[i];
    const { outline, matrix, paint: p, opacity: alpha } = shape;
    const stroked = p.stroke !== null && p.strokeWidth > 0;
    const filled = p.fill !== null && !(outline.kind === 'poly' && !outline.closed && outline.points.length === 4);
    if (!filled && !stroked) continue;
    const alone = filled || p.dash.length > 0 || p.strokeOpacity * alpha < 1 || !opaque(p.stroke!);
    if (!alone && together && strokesTogether(together.first, shape)) {
      together.path.addPath(makePath(outline));
      continue;
    }
    strokeTogether();
    const m = multiply(base, matrix);
    ctx.setTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
    const path = makePath(outline);
    if (!alone) {
      together = { first: shape, path: gather() };
      together.path.addPath(path);
      continue;
    }
    if (filled) {
      ctx.globalAlpha = p.fillOpacity * alpha;
      ctx.fillStyle = p.fill!;
      ctx.fill(path, p.fillRule);
    }
    if (stroked) {
      applyStroke(ctx, p, alpha);
      ctx.stroke(path);
    }
  }
  strokeTogether();
}

/** Whether the context reads a colour as one without transparency (it writes those as #rrggbb). */
export function contextOpacityCheck(ctx: { strokeStyle: string | CanvasGradient | CanvasPattern }): (colour: string) => boolean {
  const known = new Map<string, boolean>();
  return (colour) => {
    let ok = known.get(colour);
    if (ok === undefined) {
      ctx.strokeStyle = colour;
      const read = ctx.strokeStyle;
      ok = typeof read === 'string' && /^#[0-9a-f]{6}$/i.test(read);
      known.set(colour, ok);
    }
    return ok;
  };
}

/** Whether a colour is valid, by whether the context takes it from two starting colours. */
export function contextColourCheck(ctx: { fillStyle: string | CanvasGradient | CanvasPattern }): ColourCheck {
  const known = new Map<string, boolean>();
  return (value) => {
    let ok = known.get(value);
    if (ok === undefined) {
      ctx.fillStyle = '#000000';
      ctx.fillStyle = value;
      const first = ctx.fillStyle;
      ctx.fillStyle = '#ffffff';
      ctx.fillStyle = value;
      ok = first === ctx.fillStyle;
      known.set(value, ok);
    }
    return ok;
  };
}

/** The bitmap's long side: half again the screen's, so a zoomed-in view stays sharp, within bounds. */
export function rasterLongSide(): number {
  const screenSide = typeof screen === 'object' ? Math.max(screen.width || 0, screen.height || 0) : 0;
  const ratio = typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return Math.round(Math.min(4096, Math.max(1024, 1.5 * screenSide * ratio)));
}

/**
 * The drawing painted into a bitmap of `longSide` pixels on its longer side, in slices: its
 * root sized as shown, `src` the data URL showing it (rendered by the browser when the drawing
 * is not plain). `progress` hears the share done after each slice. Undefined when there is no
 * size or no canvas.
 */
export async function rasterOfDrawing(
  root: Element,
  src: string,
  clock: SliceClock,
  progress: (done: number) => void = () => undefined,
  longSide = rasterLongSide(),
): Promise<HTMLCanvasElement | undefined> {
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  if (!ctx) return undefined;
  const plan = await inSlices(planDrawing(root, contextColourCheck(ctx)), clock);
  const size = plan ?? svgSize(root);
  if (!size) return undefined;
  const k = longSide / Math.max(size.width, size.height);
  canvas.width = Math.max(1, Math.round(size.width * k));
  canvas.height = Math.max(1, Math.round(size.height * k));
  if (!plan) {
    const img = new Image();
    img.src = src;
    await img.decode();
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    progress(1);
    return canvas;
  }
  const base = multiply([canvas.width / size.width, 0, 0, canvas.height / size.height, 0, 0], plan.view);
  const n = plan.shapes.length;
  const opaque = contextOpacityCheck(ctx);
  for (let i = 0; i < n; ) {
    const to = Math.min(n, i + 256);
    paintShapes(ctx, plan.shapes, base, i, to, opaque);
    // The canvas may keep what it was told to paint until it is read: reading a pixel paints it
    // now, in this slice.
    ctx.getImageData(0, 0, 1, 1);
    i = to;
    if (clock.due()) {
      progress(i / n);
      await clock.next();
    }
  }
  progress(1);
  return canvas;
}
