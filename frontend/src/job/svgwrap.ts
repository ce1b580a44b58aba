// Re-framing an object's SVG for the backend: the vector road's millimetre document with Y up,
// and the oriented copy (rotation and mirroring baked in) that the mixed road and the
// rasteriser use. String work only: the markup never reaches the DOM here.

import { PX_PER_MM, rotatedBounds, type CanvasObject, type WorkArea } from '../canvas/model';
import { parseSvgLength, svgSizeOf } from '../canvas/svg';

export interface ViewBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SvgParts {
  /** The root element's opening tag, without the closing ">" (or "/>"). */
  rootAttrs: string;
  viewBox: ViewBox;
  /** Everything between the root's opening and closing tags. */
  content: string;
}

const ROOT_OPEN = /<svg\b([^>]*?)(\/?)>/i;

function attr(attrs: string, name: string): string | undefined {
  const m = new RegExp(`(?:^|\\s)${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`, 'i').exec(attrs);
  return m ? (m[1] ?? m[2]) : undefined;
}

function leadingNumber(text: string | undefined): number {
  if (text === undefined) return NaN;
  const m = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)/i.exec(text);
  return m ? Number(m[1]) : NaN;
}

// A root length in user units (CSS pixels, as the canvas and the backend reader take them): 30mm
// is 113.4 user units. A length in no known unit keeps its leading number.
function rootLength(text: string | undefined): number {
  return parseSvgLength(text ?? null) ?? leadingNumber(text);
}

/** The root's view box: its viewBox, else width and height in user units, else 0 0 1 1. */
export function viewBoxOf(attrs: string): ViewBox {
  const vb = attr(attrs, 'viewBox');
  if (vb !== undefined) {
    const n = vb.trim().split(/[\s,]+/).map(Number);
    if (n.length === 4 && n.every(Number.isFinite) && n[2] > 0 && n[3] > 0) {
      return { x: n[0], y: n[1], width: n[2], height: n[3] };
    }
  }
  const w = rootLength(attr(attrs, 'width'));
  const h = rootLength(attr(attrs, 'height'));
  if (w > 0 && h > 0) return { x: 0, y: 0, width: w, height: h };
  return { x: 0, y: 0, width: 1, height: 1 };
}

/** Splits markup into its root attributes, view box and content; undefined without an svg root. */
export function splitSvg(markup: string): SvgParts | undefined {
  const open = ROOT_OPEN.exec(markup);
  if (!open) return undefined;
  const rootAttrs = open[1];
  const start = open.index + open[0].length;
  let content = '';
  if (open[2] !== '/') {
    const end = markup.toLowerCase().lastIndexOf('</svg');
    content = end >= start ? markup.slice(start, end) : markup.slice(start);
  }
  return { rootAttrs, viewBox: viewBoxOf(rootAttrs), content };
}

/** A preserveAspectRatio value; text that is not a valid one is the default "xMidYMid meet". */
export interface AspectRule {
  none: boolean;
  /** 0 min, 1 mid, 2 max. */
  alignX: number;
  alignY: number;
  slice: boolean;
}

const DEFAULT_RULE: AspectRule = { none: false, alignX: 1, alignY: 1, slice: false };
const ALIGN: Record<string, number> = { Min: 0, Mid: 1, Max: 2 };

export function aspectRule(text: string | undefined): AspectRule {
  const words = (text ?? '').split(/[ \t\r\n]+/).filter(Boolean);
  if (words[0] === 'defer') words.shift();
  if (words.length === 0 || words.length > 2) return DEFAULT_RULE;
  if (words.length === 2 && words[1] !== 'meet' && words[1] !== 'slice') return DEFAULT_RULE;
  if (words[0] === 'none') return { ...DEFAULT_RULE, none: true };
  const m = /^x(Min|Mid|Max)Y(Min|Mid|Max)$/.exec(words[0]);
  if (!m) return DEFAULT_RULE;
  return { none: false, alignX: ALIGN[m[1]], alignY: ALIGN[m[2]], slice: words[1] === 'slice' };
}

/** x' = sx x + tx, y' = sy y + ty. */
export interface Placement {
  sx: number;
  sy: number;
  tx: number;
  ty: number;
}

/**
 * Where the canvas shows the view box on an object of w by h (same units, Y down from its
 * top-left corner): the picture is the root's own size with the view box placed in it by the
 * root's aspect rule, and the picture is stretched onto the object. Whatever the rule, what
 * shows is the object's rectangle.
 */
export function viewBoxPlacement(parts: SvgParts, w: number, h: number): Placement {
  const vb = parts.viewBox;
  const size = svgSizeOf((name) => attr(parts.rootAttrs, name) ?? null) ?? { width: vb.width, height: vb.height };
  const rule = aspectRule(attr(parts.rootAttrs, 'preserveAspectRatio'));
  let sx = size.width / vb.width;
  let sy = size.height / vb.height;
  if (!rule.none) sx = sy = rule.slice ? Math.max(sx, sy) : Math.min(sx, sy);
  let tx = -vb.x * sx;
  let ty = -vb.y * sy;
  if (!rule.none) {
    tx += ((size.width - vb.width * sx) * rule.alignX) / 2;
    ty += ((size.height - vb.height * sy) * rule.alignY) / 2;
  }
  const kx = w / size.width;
  const ky = h / size.height;
  return { sx: sx * kx, sy: sy * ky, tx: tx * kx, ty: ty * ky };
}

// Whether the placement is the view box stretched onto the object (what a reader that knows no
// aspect rule does with the root).
function isStretch(p: Placement, vb: ViewBox, w: number, h: number): boolean {
  const near = (a: number, b: number) => Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b));
  return near(p.sx, w / vb.width) && near(p.sy, h / vb.height) && near(p.tx, (-vb.x * w) / vb.width) && near(p.ty, (-vb.y * h) / vb.height);
}

const placementTransform = (p: Placement) => `translate(${num(p.tx)} ${num(p.ty)}) scale(${num(p.sx)} ${num(p.sy)})`;

/** At most six decimals, no trailing zeros, never "-0". */
export function num(v: number): string {
  const r = Math.round(v * 1e6) / 1e6;
  if (Object.is(r, -0) || r === 0) return '0';
  return String(Number(r.toFixed(6)));
}

// Namespace declarations of the root (xlink and the like) that the content may rely on.
function namespaceAttrs(rootAttrs: string): string {
  const out: string[] = [];
  const re = /(?:^|\s)(xmlns:[\w.-]+)\s*=\s*("[^"]*"|'[^']*')/gi;
  for (let m = re.exec(rootAttrs); m; m = re.exec(rootAttrs)) out.push(`${m[1]}=${m[2]}`);
  return out.length ? ' ' + out.join(' ') : '';
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// Root attributes that paint the content by inheritance (an icon's fill="none" stroke="...").
const ROOT_PAINT = [
  'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-opacity', 'stroke-linecap',
  'stroke-linejoin', 'stroke-miterlimit', 'stroke-dasharray', 'stroke-dashoffset', 'opacity', 'color',
  'paint-order', 'vector-effect', 'clip-rule', 'visibility', 'font-family', 'font-size', 'font-weight',
  'font-style', 'text-anchor', 'dominant-baseline', 'letter-spacing', 'style', 'class',
];

/** The content with the root's painting kept on a group around it (the root itself is replaced). */
export function paintedContent(parts: SvgParts): string {
  const kept: string[] = [];
  const re = /(?:^|\s)([\w:-]+)\s*=\s*("[^"]*"|'[^']*')/g;
  for (let m = re.exec(parts.rootAttrs); m; m = re.exec(parts.rootAttrs)) {
    if (ROOT_PAINT.includes(m[1].toLowerCase())) kept.push(`${m[1]}=${m[2]}`);
  }
  return kept.length ? `<g ${kept.join(' ')}>${parts.content}</g>` : parts.content;
}

// The object's rectangle (w by h) as a nested viewport under the given steps, the content placed
// in it: what lies outside the rectangle is cut off, as on the canvas, whatever the steps turn.
function objectViewport(steps: string[], w: number, h: number, parts: SvgParts, place: Placement): string {
  return (
    `<g transform="${steps.join(' ')}"><svg width="${num(w)}" height="${num(h)}">` +
    `<g transform="${placementTransform(place)}">${paintedContent(parts)}</g></svg></g>`
  );
}

/**
 * The vector road's document: user unit one millimetre, Y up from the work area's bottom, the
 * object's content placed at its own rectangle (not its rotated box) with rotation and mirroring.
 * The rectangle is a nested viewport, so what the canvas does not show of the drawing (outside
 * its view box) is not burned either.
 */
export function wrapSvgInMM(markup: string, obj: CanvasObject, area: WorkArea): string | undefined {
  const parts = splitSvg(markup);
  if (!parts) return undefined;
  const vb = parts.viewBox;
  const ox = obj.x / PX_PER_MM;
  const oy = (area.heightMM * PX_PER_MM - (obj.y + obj.height)) / PX_PER_MM;
  const w = obj.width / PX_PER_MM || vb.width;
  const h = obj.height / PX_PER_MM || vb.height;
  // Onto the object's rectangle, Y down from its top-left corner as the picture is drawn.
  const steps = [`translate(${num(ox + w / 2)} ${num(oy + h / 2)})`];
  if (obj.rotation !== 0) steps.push(`rotate(${num(-obj.rotation)})`);
  steps.push(`scale(${num(obj.scaleX)} ${num(-obj.scaleY)})`);
  steps.push(`translate(${num(-w / 2)} ${num(-h / 2)})`);
  const W = num(Math.max(ox + w, 1));
  const H = num(Math.max(oy + h, 1));
  return (
    `<svg xmlns="${SVG_NS}"${namespaceAttrs(parts.rootAttrs)} width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">` +
    `${objectViewport(steps, w, h, parts, viewBoxPlacement(parts, w, h))}</svg>`
  );
}

const isPlain = (obj: CanvasObject) =>
  (((obj.rotation % 360) + 360) % 360 === 0) && obj.scaleX === 1 && obj.scaleY === 1;

/**
 * The object's SVG framed by its rotated box: the backend stretches a document's viewport onto
 * the box it is given, so rotation and mirroring must be part of the document itself. The
 * object's rectangle is a nested viewport inside the box, so what the canvas does not show of
 * the drawing (outside its view box, in the box's corners) is neither burned nor rasterised.
 * `pixelSize` sets the root's width and height (for rasterising); `background` paints the box.
 */
export function orientedSvg(
  markup: string,
  obj: CanvasObject,
  opts: { pixelSize?: { width: number; height: number }; background?: string } = {},
): string | undefined {
  const parts = splitSvg(markup);
  if (!parts) return undefined;
  const vb = parts.viewBox;
  const place = viewBoxPlacement(parts, obj.width, obj.height);
  if (isPlain(obj) && !opts.pixelSize && !opts.background && isStretch(place, vb, obj.width, obj.height)) return markup;
  const box = rotatedBounds(obj, obj.rotation);
  const bw = box.width || 1;
  const bh = box.height || 1;
  const steps = [`translate(${num(bw / 2)} ${num(bh / 2)})`];
  if (obj.rotation !== 0) steps.push(`rotate(${num(obj.rotation)})`);
  if (obj.scaleX !== 1 || obj.scaleY !== 1) steps.push(`scale(${num(obj.scaleX)} ${num(obj.scaleY)})`);
  steps.push(`translate(${num(-obj.width / 2)} ${num(-obj.height / 2)})`);
  const size = opts.pixelSize ? ` width="${opts.pixelSize.width}" height="${opts.pixelSize.height}"` : ` width="${num(bw)}" height="${num(bh)}"`;
  const bg = opts.background ? `<rect x="0" y="0" width="${num(bw)}" height="${num(bh)}" fill="${opts.background}"/>` : '';
  return (
    `<svg xmlns="${SVG_NS}"${namespaceAttrs(parts.rootAttrs)}${size} viewBox="0 0 ${num(bw)} ${num(bh)}" preserveAspectRatio="none">` +
    `${bg}${objectViewport(steps, obj.width, obj.height, parts, place)}</svg>`
  );
}
