// Re-framing an object's SVG for the backend: the vector road's millimetre document with Y up,
// and the oriented copy (rotation and mirroring baked in) that the mixed road and the
// rasteriser use. String work only: the markup never reaches the DOM here.

import { PX_PER_MM, rotatedBounds, type CanvasObject, type WorkArea } from '../canvas/model';
import { parseSvgLength } from '../canvas/svg';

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
  const content = `scale(${num(w / vb.width)} ${num(h / vb.height)}) translate(${num(-vb.x)} ${num(-vb.y)})`;
  const W = num(Math.max(ox + w, 1));
  const H = num(Math.max(oy + h, 1));
  return (
    `<svg xmlns="${SVG_NS}"${namespaceAttrs(parts.rootAttrs)} width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">` +
    `<g transform="${steps.join(' ')}"><svg width="${num(w)}" height="${num(h)}">` +
    `<g transform="${content}">${paintedContent(parts)}</g></svg></g></svg>`
  );
}

const isPlain = (obj: CanvasObject) =>
  (((obj.rotation % 360) + 360) % 360 === 0) && obj.scaleX === 1 && obj.scaleY === 1;

/**
 * The object's SVG framed by its rotated box: the backend stretches a document's viewport onto
 * the box it is given, so rotation and mirroring must be part of the document itself.
 * `pixelSize` sets the root's width and height (for rasterising); `background` paints the box.
 */
export function orientedSvg(
  markup: string,
  obj: CanvasObject,
  opts: { pixelSize?: { width: number; height: number }; background?: string } = {},
): string | undefined {
  const parts = splitSvg(markup);
  if (!parts) return undefined;
  if (isPlain(obj) && !opts.pixelSize && !opts.background) return markup;
  const vb = parts.viewBox;
  const box = rotatedBounds(obj, obj.rotation);
  const bw = box.width || 1;
  const bh = box.height || 1;
  const steps = [`translate(${num(bw / 2)} ${num(bh / 2)})`];
  if (obj.rotation !== 0) steps.push(`rotate(${num(obj.rotation)})`);
  if (obj.scaleX !== 1 || obj.scaleY !== 1) steps.push(`scale(${num(obj.scaleX)} ${num(obj.scaleY)})`);
  steps.push(`translate(${num(-obj.width / 2)} ${num(-obj.height / 2)})`);
  steps.push(`scale(${num(obj.width / vb.width)} ${num(obj.height / vb.height)})`);
  steps.push(`translate(${num(-vb.x)} ${num(-vb.y)})`);
  const size = opts.pixelSize ? ` width="${opts.pixelSize.width}" height="${opts.pixelSize.height}"` : ` width="${num(bw)}" height="${num(bh)}"`;
  const bg = opts.background ? `<rect x="0" y="0" width="${num(bw)}" height="${num(bh)}" fill="${opts.background}"/>` : '';
  return (
    `<svg xmlns="${SVG_NS}"${namespaceAttrs(parts.rootAttrs)}${size} viewBox="0 0 ${num(bw)} ${num(bh)}" preserveAspectRatio="none">` +
    `${bg}<g transform="${steps.join(' ')}">${paintedContent(parts)}</g></svg>`
  );
}
