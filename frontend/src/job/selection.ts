// The selection filter of a true-vector object: which drawn SVG elements are burned, by their
// visible paint (all, by colour, or by luminance), optionally inverted; only closed shapes for a
// fill. Removed elements take their emptied groups with them.

import type { ProcessingSettings } from '../modes/settings';
import { normalizeSettings } from '../modes/settings';

type Selection = Pick<
  ProcessingSettings,
  | 'vectorSelectionSource'
  | 'vectorTargetGeometry'
  | 'vectorLuminanceThreshold'
  | 'vectorThresholdDirection'
  | 'vectorInvertSelection'
  | 'ignoreNearWhiteFills'
  | 'vectorFilterColor'
  | 'vectorColorTolerance'
>;

const SHAPES = new Set(['path', 'rect', 'circle', 'ellipse', 'polygon', 'polyline', 'line']);
const CLOSED = new Set(['rect', 'circle', 'ellipse', 'polygon']);
const NOT_DRAWN = new Set(['defs', 'clippath', 'mask', 'pattern', 'symbol', 'marker', 'lineargradient', 'radialgradient', 'filter', 'style', 'title', 'desc', 'metadata']);

const NAMED: Record<string, [number, number, number]> = {
  black: [0, 0, 0], white: [255, 255, 255], red: [255, 0, 0], lime: [0, 255, 0], green: [0, 128, 0],
  blue: [0, 0, 255], yellow: [255, 255, 0], cyan: [0, 255, 255], aqua: [0, 255, 255], magenta: [255, 0, 255],
  fuchsia: [255, 0, 255], gray: [128, 128, 128], grey: [128, 128, 128], silver: [192, 192, 192],
  maroon: [128, 0, 0], olive: [128, 128, 0], teal: [0, 128, 128], navy: [0, 0, 128], purple: [128, 0, 128],
  orange: [255, 165, 0], darkgray: [169, 169, 169], darkgrey: [169, 169, 169], lightgray: [211, 211, 211],
  lightgrey: [211, 211, 211], brown: [165, 42, 42], pink: [255, 192, 203],
};

/** An RGB colour from an SVG paint; undefined for "none", references and unknown words. */
export function parseColour(text: string): [number, number, number] | undefined {
  const t = text.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(t);
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
  }
  const fn = /^rgba?\(\s*([^)]*)\)$/.exec(t);
  if (fn) {
    const parts = fn[1].split(/[\s,/]+/).filter(Boolean).slice(0, 3);
    if (parts.length !== 3) return undefined;
    const v = parts.map((p) => (p.endsWith('%') ? (Number(p.slice(0, -1)) * 255) / 100 : Number(p)));
    if (!v.every(Number.isFinite)) return undefined;
    return v.map((x) => Math.min(255, Math.max(0, Math.round(x)))) as [number, number, number];
  }
  return NAMED[t];
}

const luminance = ([r, g, b]: [number, number, number]) => Math.round(0.299 * r + 0.587 * g + 0.114 * b);

interface Style {
  fill: string;
  stroke: string;
  strokeWidth: number;
  fillOpacity: number;
  strokeOpacity: number;
  opacity: number;
  color: string;
}

const ROOT_STYLE: Style = { fill: 'black', stroke: 'none', strokeWidth: 1, fillOpacity: 1, strokeOpacity: 1, opacity: 1, color: 'black' };

function prop(el: Element, name: string): string | undefined {
  const style = el.getAttribute('style');
  if (style) {
    for (const decl of style.split(';')) {
      const i = decl.indexOf(':');
      if (i > 0 && decl.slice(0, i).trim().toLowerCase() === name) return decl.slice(i + 1).replace(/!important/i, '').trim();
    }
  }
  const a = el.getAttribute(name);
  return a === null ? undefined : a.trim();
}

function isHidden(el: Element): boolean {
  return prop(el, 'display') === 'none' || prop(el, 'visibility') === 'hidden' || Number(prop(el, 'opacity') ?? '1') === 0;
}

function styleOf(el: Element, parent: Style): Style {
  const num = (name: string, d: number) => {
    const v = prop(el, name);
    const n = v === undefined ? NaN : parseFloat(v);
    return Number.isFinite(n) ? n : d;
  };
  return {
    fill: prop(el, 'fill') ?? parent.fill,
    stroke: prop(el, 'stroke') ?? parent.stroke,
    strokeWidth: num('stroke-width', parent.strokeWidth),
    fillOpacity: num('fill-opacity', parent.fillOpacity),
    strokeOpacity: num('stroke-opacity', parent.strokeOpacity),
    opacity: num('opacity', 1) * parent.opacity,
    color: prop(el, 'color') ?? parent.color,
  };
}

interface Paint {
  /** Undefined for gradients and patterns: painted, but of no single colour. */
  rgb?: [number, number, number];
}

function paint(value: string, color: string): Paint | undefined {
  const v = value.trim().toLowerCase();
  if (v === '' || v === 'none' || v === 'transparent') return undefined;
  if (v === 'currentcolor') return { rgb: parseColour(color) };
  if (v.startsWith('url(')) return {};
  return { rgb: parseColour(v) };
}

function candidates(s: Style, sel: Selection): Paint[] {
  const out: Paint[] = [];
  if (s.opacity <= 0) return out;
  if (sel.vectorTargetGeometry !== 'stroke' && s.fillOpacity > 0) {
    const p = paint(s.fill, s.color);
    if (p && !(sel.ignoreNearWhiteFills && p.rgb && luminance(p.rgb) >= 245)) out.push(p);
  }
  if (sel.vectorTargetGeometry !== 'fill' && s.strokeOpacity > 0 && s.strokeWidth > 0) {
    const p = paint(s.stroke, s.color);
    if (p) out.push(p);
  }
  return out;
}

function keeps(paints: Paint[], sel: Selection): boolean {
  if (paints.length === 0) return false;
  switch (sel.vectorSelectionSource) {
    case 'color-filter': {
      const target = parseColour(sel.vectorFilterColor) ?? [0, 0, 0];
      return paints.some((p) => p.rgb !== undefined && Math.hypot(p.rgb[0] - target[0], p.rgb[1] - target[1], p.rgb[2] - target[2]) <= sel.vectorColorTolerance);
    }
    case 'luminance-threshold':
      return paints.some((p) => {
        if (!p.rgb) return false;
        const l = luminance(p.rgb);
        return sel.vectorThresholdDirection === 'lighter-than' ? l >= sel.vectorLuminanceThreshold : l <= sel.vectorLuminanceThreshold;
      });
    default:
      return true;
  }
}

const isClosed = (el: Element) => {
  const name = el.localName.toLowerCase();
  return CLOSED.has(name) || (name === 'path' && /z/i.test(el.getAttribute('d') ?? ''));
};

/** The markup with only the selected elements; unchanged when it cannot be parsed. */
export function filterSelection(markup: string, raw: Partial<ProcessingSettings>, fillOnly: boolean): string {
  const doc = new DOMParser().parseFromString(markup, 'image/svg+xml');
  const root = doc.documentElement;
  if (!root || root.localName !== 'svg' || doc.getElementsByTagName('parsererror').length > 0) return markup;
  const sel = normalizeSettings(raw);
  const removed: Element[] = [];
  const walk = (el: Element, inherited: Style) => {
    for (const child of Array.from(el.children)) {
      const name = child.localName.toLowerCase();
      if (NOT_DRAWN.has(name)) continue;
      if (isHidden(child)) {
        removed.push(child);
        continue;
      }
      const s = styleOf(child, inherited);
      if (SHAPES.has(name)) {
        let keep = keeps(candidates(s, sel), sel);
        if (sel.vectorInvertSelection) keep = !keep;
        if (fillOnly && !isClosed(child)) keep = false;
        if (!keep) removed.push(child);
      } else {
        walk(child, s);
      }
    }
  };
  walk(root, ROOT_STYLE);
  for (const el of removed) {
    let parent: Element | null = el.parentElement;
    el.remove();
    // Groups left empty by the removal go too.
    while (parent && parent !== root && parent.localName.toLowerCase() === 'g' && parent.children.length === 0) {
      const up: Element | null = parent.parentElement;
      parent.remove();
      parent = up;
    }
  }
  return new XMLSerializer().serializeToString(root);
}
