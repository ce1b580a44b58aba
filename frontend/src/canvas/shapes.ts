// The shape and text tools' drawings as SVG. Shapes become vector objects; text becomes a
// picture drawn from SVG text (a bitmap object, as fonts differ between machines).

export type ShapeKind = 'rectangle' | 'circle' | 'diamond' | 'triangle' | 'star' | 'hexagon' | 'line' | 'custom';

export const SHAPE_KINDS: ShapeKind[] = ['rectangle', 'circle', 'diamond', 'triangle', 'star', 'hexagon', 'line'];

export interface ShapeStyle {
  fill: boolean;
  fillColor: string;
  border: boolean;
  borderColor: string;
  borderWidth: number;
}

export const DEFAULT_SHAPE_STYLE: ShapeStyle = { fill: true, fillColor: '#3b82f6', border: true, borderColor: '#000000', borderWidth: 2 };

/** Template outlines: orange border, no fill. */
export const TEMPLATE_OUTLINE_STYLE: ShapeStyle = { fill: false, fillColor: 'none', border: true, borderColor: '#f97316', borderWidth: 2 };

const SIZE = 100;

function fmt(v: number): string {
  return String(Math.round(v * 1000) / 1000);
}

function poly(points: [number, number][]): string {
  return points.map(([x, y]) => `${fmt(x)},${fmt(y)}`).join(' ');
}

/** Points of a star with `n` tips inside the 100 x 100 box, first tip straight up. */
export function starPoints(n: number, inner = 0.45): [number, number][] {
  const tips = Math.max(3, Math.min(50, Math.floor(n)));
  const pts: [number, number][] = [];
  for (let i = 0; i < tips * 2; i++) {
    const r = (i % 2 === 0 ? 1 : inner) * (SIZE / 2);
    const a = -Math.PI / 2 + (i * Math.PI) / tips;
    pts.push([SIZE / 2 + r * Math.cos(a), SIZE / 2 + r * Math.sin(a)]);
  }
  return pts;
}

const escapeAttr = (s: string) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
const escapeText = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const colour = (c: string) => (/^#[0-9a-f]{3,8}$/i.test(c) || c === 'none' ? c : '#000000');

/**
 * SVG of a shape in a 100 x 100 view box (a line is 100 x 10). `points` are the custom shape's
 * corners in that box; fewer than 2 give no shape.
 */
export function shapeSvg(kind: ShapeKind, style: ShapeStyle = DEFAULT_SHAPE_STYLE, opts: { starPoints?: number; points?: [number, number][] } = {}): string | undefined {
  const w = Math.max(0, style.borderWidth);
  const paint = `fill="${style.fill ? colour(style.fillColor) : 'none'}" stroke="${style.border ? colour(style.borderColor) : 'none'}" stroke-width="${style.border ? fmt(w) : 0}"`;
  const pad = style.border ? w / 2 : 0;
  const lo = pad, hi = SIZE - pad, mid = SIZE / 2;
  let body: string;
  let height = SIZE;
  switch (kind) {
    case 'rectangle': body = `<rect x="${fmt(lo)}" y="${fmt(lo)}" width="${fmt(hi - lo)}" height="${fmt(hi - lo)}" ${paint}/>`; break;
    case 'circle': body = `<circle cx="${mid}" cy="${mid}" r="${fmt(mid - pad)}" ${paint}/>`; break;
    case 'diamond': body = `<polygon points="${poly([[mid, lo], [hi, mid], [mid, hi], [lo, mid]])}" ${paint}/>`; break;
    case 'triangle': body = `<polygon points="${poly([[mid, lo], [hi, hi], [lo, hi]])}" ${paint}/>`; break;
    case 'hexagon': {
      const pts: [number, number][] = [];
      for (let i = 0; i < 6; i++) {
        const a = (i * Math.PI) / 3;
        pts.push([mid + (mid - pad) * Math.cos(a), mid + (mid - pad) * Math.sin(a)]);
      }
      body = `<polygon points="${poly(pts)}" ${paint}/>`;
      break;
    }
    case 'star': {
      const k = (mid - pad) / mid;
      const pts = starPoints(opts.starPoints ?? 5).map(([x, y]): [number, number] => [mid + (x - mid) * k, mid + (y - mid) * k]);
      body = `<polygon points="${poly(pts)}" ${paint}/>`;
      break;
    }
    case 'line':
      height = 10;
      body = `<line x1="0" y1="5" x2="${SIZE}" y2="5" stroke="${colour(style.border ? style.borderColor : style.fillColor)}" stroke-width="${fmt(Math.max(1, w))}"/>`;
      break;
    case 'custom': {
      const pts = opts.points ?? [];
      if (pts.length < 2) return undefined;
      body = pts.length === 2
        ? `<polyline points="${poly(pts)}" fill="none" stroke="${colour(style.borderColor)}" stroke-width="${fmt(Math.max(1, w))}"/>`
        : `<polygon points="${poly(pts)}" ${paint}/>`;
      break;
    }
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${SIZE} ${height}" width="${SIZE}" height="${height}">${body}</svg>`;
}

export interface TextStyle {
  text: string;
  font: string;
  bold: boolean;
  italic: boolean;
  /** Extra space between characters, in the text's own pixels. */
  spacing: number;
}

export const DEFAULT_TEXT: TextStyle = { text: 'Your Text', font: 'Arial', bold: false, italic: false, spacing: 0 };

export const TEXT_FONTS = ['Arial', 'Helvetica', 'Times New Roman', 'Georgia', 'Courier New', 'Verdana', 'DejaVu Sans', 'DejaVu Serif', 'Liberation Sans', 'Liberation Serif'];

export const TEXT_SIZE = 36;

/** Width of a text line at the tool's size; the page measures with a canvas, tests estimate. */
export type MeasureText = (style: TextStyle) => number;

export const estimateTextWidth: MeasureText = (s) => s.text.length * TEXT_SIZE * 0.6 + Math.max(0, s.text.length - 1) * s.spacing;

export const measureTextWidth: MeasureText = (s) => {
  const ctx = typeof document !== 'undefined' ? document.createElement('canvas').getContext?.('2d') : null;
  if (!ctx) return estimateTextWidth(s);
  ctx.font = `${s.italic ? 'italic ' : ''}${s.bold ? 'bold ' : ''}${TEXT_SIZE}px "${s.font}"`;
  return ctx.measureText(s.text).width + Math.max(0, s.text.length - 1) * s.spacing;
};

/** SVG of one text line at size 36; undefined for empty text. */
export function textSvg(s: TextStyle, measure: MeasureText = measureTextWidth): { markup: string; width: number; height: number } | undefined {
  if (!s.text.trim()) return undefined;
  const width = Math.max(1, Math.ceil(measure(s) + 8));
  const height = Math.ceil(TEXT_SIZE * 1.4);
  const markup =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} ${height}" width="${width}" height="${height}">` +
    `<text x="4" y="${fmt(TEXT_SIZE * 1.05)}" font-family="${escapeAttr(s.font)}" font-size="${TEXT_SIZE}"` +
    `${s.bold ? ' font-weight="bold"' : ''}${s.italic ? ' font-style="italic"' : ''}` +
    `${s.spacing ? ` letter-spacing="${fmt(s.spacing)}"` : ''} fill="#000000">${escapeText(s.text)}</text></svg>`;
  return { markup, width, height };
}

/** Box of a new text picture: fitted to 120 x 120 and centred in the 150 x 150 square at the top left. */
export function textBox(width: number, height: number): { x: number; y: number; width: number; height: number } {
  const k = Math.min(120 / width, 120 / height);
  const w = width * k, h = height * k;
  return { x: (150 - w) / 2, y: (150 - h) / 2, width: w, height: h };
}
