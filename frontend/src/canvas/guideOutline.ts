// SVG drawings turned into template-guide outlines: every shape of the drawing becomes absolute
// path data in the drawing's own view box, transforms applied (arcs become short lines, so a
// skewed or unevenly scaled arc stays right), and the guide shapes the template editor makes.

import Konva from 'konva';
import { parseViewBox, svgSize } from './svg';
import { sanitizeImportedSvg } from '../frame/sanitize';
import { multiply, parseTransform, type Matrix } from './svggeom';

/** An SVG transform list as one matrix; functions that do not parse are left out. */
export const parseTransformList = (text: string | null): Matrix => parseTransform(text);

const n = (el: Element, name: string): number => {
  const v = parseFloat(el.getAttribute(name) ?? '');
  return Number.isFinite(v) ? v : 0;
};

/** A basic shape's outline as path data in its own coordinates; undefined for other elements. */
function shapePath(el: Element): string | undefined {
  switch (el.localName) {
    case 'path': return el.getAttribute('d') ?? undefined;
    case 'rect': {
      const x = n(el, 'x'), y = n(el, 'y'), w = n(el, 'width'), h = n(el, 'height');
      return w > 0 && h > 0 ? `M${x} ${y}H${x + w}V${y + h}H${x}Z` : undefined;
    }
    case 'circle':
    case 'ellipse': {
      const cx = n(el, 'cx'), cy = n(el, 'cy');
      const rx = el.localName === 'circle' ? n(el, 'r') : n(el, 'rx');
      const ry = el.localName === 'circle' ? rx : n(el, 'ry');
      return rx > 0 && ry > 0 ? `M${cx - rx} ${cy}A${rx} ${ry} 0 1 0 ${cx + rx} ${cy}A${rx} ${ry} 0 1 0 ${cx - rx} ${cy}Z` : undefined;
    }
    case 'line': return `M${n(el, 'x1')} ${n(el, 'y1')}L${n(el, 'x2')} ${n(el, 'y2')}`;
    case 'polyline':
    case 'polygon': {
      const pts = (el.getAttribute('points') ?? '').trim().split(/[\s,]+/).map(Number);
      if (pts.length < 4 || pts.some((v) => !Number.isFinite(v))) return undefined;
      const pairs: string[] = [];
      for (let i = 0; i + 1 < pts.length; i += 2) pairs.push(`${pts[i]} ${pts[i + 1]}`);
      return `M${pairs.join('L')}${el.localName === 'polygon' ? 'Z' : ''}`;
    }
  }
  return undefined;
}

const fmt = (v: number) => String(Math.round(v * 1000) / 1000);

const ARC_STEPS = 24;

/** Path data moved through a matrix, as absolute M, L, C, Q and Z commands. */
export function transformPathData(d: string, m: Matrix): string {
  const pt = (x: number, y: number) => `${fmt(m[0] * x + m[2] * y + m[4])} ${fmt(m[1] * x + m[3] * y + m[5])}`;
  const out: string[] = [];
  for (const seg of Konva.Path.parsePathData(d)) {
    const p = seg.points;
    switch (seg.command) {
      case 'M': out.push(`M${pt(p[0], p[1])}`); break;
      case 'L': out.push(`L${pt(p[0], p[1])}`); break;
      case 'C': out.push(`C${pt(p[0], p[1])} ${pt(p[2], p[3])} ${pt(p[4], p[5])}`); break;
      case 'Q': out.push(`Q${pt(p[0], p[1])} ${pt(p[2], p[3])}`); break;
      case 'A': {
        const [cx, cy, rx, ry, start, sweep, psi] = p;
        const steps = Math.max(2, Math.ceil((ARC_STEPS * Math.abs(sweep)) / (2 * Math.PI)));
        for (let i = 1; i <= steps; i++) {
          const q = Konva.Path.getPointOnEllipticalArc(cx, cy, rx, ry, start + (sweep * i) / steps, psi);
          out.push(`L${pt(q.x, q.y)}`);
        }
        break;
      }
      case 'z':
      case 'Z': out.push('Z'); break;
    }
  }
  return out.join('');
}

const SKIPPED = new Set(['defs', 'clipPath', 'mask', 'symbol', 'marker', 'pattern', 'title', 'desc', 'metadata', 'style', 'text']);

export interface Outline {
  pathData: string;
  viewBoxWidth: number;
  viewBoxHeight: number;
}

/**
 * Every drawn shape of an SVG document as one outline in its view box (its origin moved to 0,
 * 0); undefined when the document holds no shape or has no size.
 */
export function svgOutline(markup: string): Outline | undefined {
  const root = sanitizeImportedSvg(markup);
  if (!root) return undefined;
  const vb = parseViewBox(root.getAttribute('viewBox')) ?? (() => {
    const s = svgSize(root);
    return s ? { x: 0, y: 0, ...s } : undefined;
  })();
  if (!vb || !(vb.width > 0) || !(vb.height > 0)) return undefined;
  const parts: string[] = [];
  const walk = (el: Element, m: Matrix) => {
    if (SKIPPED.has(el.localName) || el.getAttribute('display') === 'none') return;
    const here = multiply(m, parseTransformList(el.getAttribute('transform')));
    const d = shapePath(el);
    if (d) {
      const t = transformPathData(d, here);
      if (t) parts.push(t);
    }
    for (const child of Array.from(el.children)) walk(child, here);
  };
  for (const child of Array.from(root.children)) walk(child, [1, 0, 0, 1, -vb.x, -vb.y]);
  if (parts.length === 0) return undefined;
  return { pathData: parts.join(''), viewBoxWidth: vb.width, viewBoxHeight: vb.height };
}

/** The outline of a guide shape the editor makes, in a 100 by 100 box. */
export function shapeOutline(kind: 'rect' | 'circle'): Outline {
  return {
    pathData: kind === 'rect' ? 'M0 0H100V100H0Z' : 'M0 50A50 50 0 1 0 100 50A50 50 0 1 0 0 50Z',
    viewBoxWidth: 100,
    viewBoxHeight: 100,
  };
}

/** What a guide made in the editor is for: the piece's outline, a safe area, or image bounds. */
export type GuideKind = 'outline' | 'safeArea' | 'imageBounds';

export const GUIDE_KIND_LABELS: Record<GuideKind, string> = {
  outline: 'Outline',
  safeArea: 'Safe area',
  imageBounds: 'Image bounds',
};

/** The record members that make a guide of a kind (a safe area is a locked guide with strict edges). */
export function guideKindFields(kind: GuideKind): { role: '' | 'outline' | 'imageBounds'; locked?: boolean; strictEdges?: boolean } {
  if (kind === 'safeArea') return { role: '', locked: true, strictEdges: true };
  return { role: kind };
}

export function guideKindOf(g: { role: string }): GuideKind {
  return g.role === 'outline' ? 'outline' : g.role === 'imageBounds' ? 'imageBounds' : 'safeArea';
}

/**
 * A new guide record from an outline: at the drawing's own size (`size`, canvas pixels) when
 * that fits the work area, else fitted into 80 % of it; centred either way.
 */
export function outlineGuideRecord(
  outline: Outline,
  type: string,
  kind: GuideKind,
  area: { width: number; height: number },
  size?: { width: number; height: number },
): Record<string, unknown> {
  let width = size?.width ?? outline.viewBoxWidth;
  let height = size?.height ?? outline.viewBoxHeight;
  if (!size || width > area.width || height > area.height) {
    const k = Math.min((area.width * 0.8) / outline.viewBoxWidth, (area.height * 0.8) / outline.viewBoxHeight);
    width = outline.viewBoxWidth * k;
    height = outline.viewBoxHeight * k;
  }
  return {
    ...outline,
    ...guideKindFields(kind),
    type,
    x: (area.width - width) / 2,
    y: (area.height - height) / 2,
    width,
    height,
  };
}
