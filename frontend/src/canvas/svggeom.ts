// Geometry of SVG elements by arithmetic alone: transform lists, and the box of a drawable
// element in its own user units. The page never measures imported markup in the DOM (it is not
// inserted there, and the test DOM cannot measure), so boxes come from the attributes.

/** Affine matrix (a, b, c, d, e, f): (x, y) -> (a·x + c·y + e, b·x + d·y + f). */
export type Matrix = [number, number, number, number, number, number];

export const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

/** m · n: n applies to points first. */
export function multiply(m: Matrix, n: Matrix): Matrix {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

export function applyMatrix(m: Matrix, x: number, y: number): { x: number; y: number } {
  return { x: m[0] * x + m[2] * y + m[4], y: m[1] * x + m[3] * y + m[5] };
}

/** The inverse of the matrix's linear part applied to a vector; undefined when singular. */
export function inverseLinear(m: Matrix, x: number, y: number): { x: number; y: number } | undefined {
  const det = m[0] * m[3] - m[1] * m[2];
  if (!Number.isFinite(det) || Math.abs(det) < 1e-12) return undefined;
  return { x: (m[3] * x - m[2] * y) / det, y: (-m[1] * x + m[0] * y) / det };
}

const NUMBER = /[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/g;

function numbers(text: string): number[] {
  return (text.match(NUMBER) ?? []).map(Number);
}

/** An SVG transform list; functions that do not parse are left out, the rest still apply. */
export function parseTransform(text: string | null | undefined): Matrix {
  let m: Matrix = IDENTITY;
  if (!text) return m;
  const re = /(matrix|translate|scale|rotate|skewX|skewY)\s*\(([^)]*)\)/gi;
  for (let hit = re.exec(text); hit; hit = re.exec(text)) {
    const v = numbers(hit[2]);
    let f: Matrix | undefined;
    switch (hit[1].toLowerCase()) {
      case 'matrix':
        if (v.length === 6) f = v as Matrix;
        break;
      case 'translate':
        if (v.length >= 1) f = [1, 0, 0, 1, v[0], v[1] ?? 0];
        break;
      case 'scale':
        if (v.length >= 1) f = [v[0], 0, 0, v[1] ?? v[0], 0, 0];
        break;
      case 'rotate': {
        if (v.length < 1) break;
        const r = (v[0] * Math.PI) / 180;
        const c = Math.cos(r), s = Math.sin(r);
        f = [c, s, -s, c, 0, 0];
        if (v.length >= 3) f = multiply(multiply([1, 0, 0, 1, v[1], v[2]], f), [1, 0, 0, 1, -v[1], -v[2]]);
        break;
      }
      case 'skewx':
        if (v.length >= 1) f = [1, 0, Math.tan((v[0] * Math.PI) / 180), 1, 0, 0];
        break;
      case 'skewy':
        if (v.length >= 1) f = [1, Math.tan((v[0] * Math.PI) / 180), 0, 1, 0, 0];
        break;
    }
    if (f && f.every(Number.isFinite)) m = multiply(m, f);
  }
  return m;
}

export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

class BoxBuilder {
  x0 = Infinity;
  y0 = Infinity;
  x1 = -Infinity;
  y1 = -Infinity;
  add(x: number, y: number): void {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    this.x0 = Math.min(this.x0, x);
    this.y0 = Math.min(this.y0, y);
    this.x1 = Math.max(this.x1, x);
    this.y1 = Math.max(this.y1, y);
  }
  box(): Box | undefined {
    return this.x0 <= this.x1 ? { x0: this.x0, y0: this.y0, x1: this.x1, y1: this.y1 } : undefined;
  }
}

/** The box's corners through a matrix, boxed again. */
export function transformBox(b: Box, m: Matrix): Box {
  const out = new BoxBuilder();
  for (const [x, y] of [[b.x0, b.y0], [b.x1, b.y0], [b.x0, b.y1], [b.x1, b.y1]]) {
    const p = applyMatrix(m, x, y);
    out.add(p.x, p.y);
  }
  return out.box()!;
}

// Parameters in [0, 1] where one coordinate of a cubic (or quadratic) Bézier has an extreme.
function cubicExtremes(p0: number, p1: number, p2: number, p3: number): number[] {
  const a = -p0 + 3 * p1 - 3 * p2 + p3;
  const b = 2 * (p0 - 2 * p1 + p2);
  const c = p1 - p0;
  const roots: number[] = [];
  if (Math.abs(a) < 1e-12) {
    if (Math.abs(b) > 1e-12) roots.push(-c / b);
  } else {
    const disc = b * b - 4 * a * c;
    if (disc >= 0) {
      const q = Math.sqrt(disc);
      roots.push((-b + q) / (2 * a), (-b - q) / (2 * a));
    }
  }
  return roots.filter((t) => t > 0 && t < 1);
}

function addCubic(out: BoxBuilder, x0: number, y0: number, x1: number, y1: number, x2: number, y2: number, x3: number, y3: number): void {
  const at = (t: number, a: number, b: number, c: number, d: number) => {
    const u = 1 - t;
    return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
  };
  out.add(x3, y3);
  for (const t of [...cubicExtremes(x0, x1, x2, x3), ...cubicExtremes(y0, y1, y2, y3)]) {
    out.add(at(t, x0, x1, x2, x3), at(t, y0, y1, y2, y3));
  }
}

// An elliptical arc, sampled finely enough for a centre of scaling.
function addArc(out: BoxBuilder, x0: number, y0: number, rx: number, ry: number, phiDeg: number, large: boolean, sweep: boolean, x: number, y: number): void {
  rx = Math.abs(rx);
  ry = Math.abs(ry);
  if (rx === 0 || ry === 0 || (x0 === x && y0 === y)) {
    out.add(x, y);
    return;
  }
  const phi = (phiDeg * Math.PI) / 180;
  const cp = Math.cos(phi), sp = Math.sin(phi);
  const dx = (x0 - x) / 2, dy = (y0 - y) / 2;
  const x1p = cp * dx + sp * dy, y1p = -sp * dx + cp * dy;
  const lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
  if (lambda > 1) {
    rx *= Math.sqrt(lambda);
    ry *= Math.sqrt(lambda);
  }
  const num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
  const den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  const k = (large === sweep ? -1 : 1) * Math.sqrt(Math.max(0, num / den));
  const cxp = (k * rx * y1p) / ry, cyp = (-k * ry * x1p) / rx;
  const cx = cp * cxp - sp * cyp + (x0 + x) / 2;
  const cy = sp * cxp + cp * cyp + (y0 + y) / 2;
  const angle = (ux: number, uy: number, vx: number, vy: number) => Math.atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  const t1 = angle(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry);
  let dt = angle((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
  if (!sweep && dt > 0) dt -= 2 * Math.PI;
  if (sweep && dt < 0) dt += 2 * Math.PI;
  const steps = 32;
  for (let i = 1; i <= steps; i++) {
    const t = t1 + (dt * i) / steps;
    const ex = rx * Math.cos(t), ey = ry * Math.sin(t);
    out.add(cp * ex - sp * ey + cx, sp * ex + cp * ey + cy);
  }
  out.add(x, y);
}

const ARGS: Record<string, number> = { m: 2, l: 2, h: 1, v: 1, c: 6, s: 4, q: 4, t: 2, a: 7, z: 0 };

/** Box of path data; the part before a syntax error still counts, as renderers draw it. */
export function pathBox(d: string): Box | undefined {
  const out = new BoxBuilder();
  const tokens = d.match(/[a-df-zA-DF-Z]|[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/g) ?? [];
  let i = 0;
  let x = 0, y = 0, sx = 0, sy = 0;
  // Last control point of a curve, for the smooth forms.
  let cx = 0, cy = 0;
  let prev = '';
  let cmd = '';
  while (i < tokens.length) {
    if (/[a-zA-Z]/.test(tokens[i])) cmd = tokens[i++];
    else if (cmd === '') return out.box();
    const lower = cmd.toLowerCase();
    const n = ARGS[lower];
    if (n === undefined) return out.box();
    if (n === 0) {
      x = sx;
      y = sy;
      prev = 'z';
      continue;
    }
    // Arc flags may be written together with what follows ("a1 1 0 01 5 5").
    const v: number[] = [];
    while (v.length < n && i < tokens.length && !/[a-zA-Z]/.test(tokens[i])) {
      const t = tokens[i++];
      if (lower === 'a' && (v.length === 3 || v.length === 4) && /^[01]./.test(t)) {
        v.push(Number(t[0]));
        tokens.splice(i, 0, t.slice(1));
        continue;
      }
      v.push(Number(t));
    }
    if (v.length < n || v.some((k) => !Number.isFinite(k))) return out.box();
    const rel = cmd !== cmd.toUpperCase();
    const ox = rel ? x : 0, oy = rel ? y : 0;
    const smooth = prev === 'c' || prev === 's' || prev === 'q' || prev === 't';
    switch (lower) {
      case 'm':
        x = ox + v[0]; y = oy + v[1]; sx = x; sy = y;
        out.add(x, y);
        // Further pairs after a move are lines.
        cmd = rel ? 'l' : 'L';
        break;
      case 'l':
        x = ox + v[0]; y = oy + v[1];
        out.add(x, y);
        break;
      case 'h':
        x = ox + v[0];
        out.add(x, y);
        break;
      case 'v':
        y = oy + v[0];
        out.add(x, y);
        break;
      case 'c':
        addCubic(out, x, y, ox + v[0], oy + v[1], ox + v[2], oy + v[3], ox + v[4], oy + v[5]);
        cx = ox + v[2]; cy = oy + v[3]; x = ox + v[4]; y = oy + v[5];
        break;
      case 's': {
        const x1 = prev === 'c' || prev === 's' ? 2 * x - cx : x;
        const y1 = prev === 'c' || prev === 's' ? 2 * y - cy : y;
        addCubic(out, x, y, x1, y1, ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
        cx = ox + v[0]; cy = oy + v[1]; x = ox + v[2]; y = oy + v[3];
        break;
      }
      case 'q':
      case 't': {
        const qx = lower === 'q' ? ox + v[0] : smooth && (prev === 'q' || prev === 't') ? 2 * x - cx : x;
        const qy = lower === 'q' ? oy + v[1] : smooth && (prev === 'q' || prev === 't') ? 2 * y - cy : y;
        const ex = ox + v[n - 2], ey = oy + v[n - 1];
        addCubic(out, x, y, x + (2 / 3) * (qx - x), y + (2 / 3) * (qy - y), ex + (2 / 3) * (qx - ex), ey + (2 / 3) * (qy - ey), ex, ey);
        cx = qx; cy = qy; x = ex; y = ey;
        break;
      }
      case 'a':
        addArc(out, x, y, v[0], v[1], v[2], v[3] !== 0, v[4] !== 0, ox + v[5], oy + v[6]);
        x = ox + v[5]; y = oy + v[6];
        break;
    }
    prev = lower;
  }
  return out.box();
}

/** The leading number of a length attribute (units ignored; percentages count as absent). */
function length(el: Element, name: string, fallback = 0): number {
  const v = el.getAttribute(name);
  if (v === null || v.includes('%')) return fallback;
  const m = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)/i.exec(v);
  return m ? Number(m[1]) : fallback;
}

function inheritedFontSize(el: Element): number {
  for (let e: Element | null = el; e; e = e.parentElement) {
    const style = /(?:^|;)\s*font-size\s*:\s*([^;]+)/i.exec(e.getAttribute('style') ?? '');
    const v = style ? style[1] : e.getAttribute('font-size');
    const m = v ? /^\s*(\d+\.?\d*|\.\d+)/.exec(v) : null;
    if (m && Number(m[1]) > 0) return Number(m[1]);
  }
  return 16;
}

function rectBox(x: number, y: number, w: number, h: number): Box | undefined {
  return w > 0 && h > 0 ? { x0: x, y0: y, x1: x + w, y1: y + h } : undefined;
}

function hrefOf(el: Element): string {
  return (el.getAttribute('href') ?? el.getAttribute('xlink:href') ?? el.getAttributeNS('http://www.w3.org/1999/xlink', 'href') ?? '').trim();
}

/**
 * Box of a drawable element in its own user units, before its own `transform`. Text has no
 * metrics here: its box is estimated from the font size and the number of characters.
 */
export function elementBox(el: Element, depth = 0): Box | undefined {
  switch (el.localName) {
    case 'rect':
    case 'image':
      return rectBox(length(el, 'x'), length(el, 'y'), length(el, 'width'), length(el, 'height'));
    case 'circle': {
      const r = length(el, 'r');
      return r > 0 ? { x0: length(el, 'cx') - r, y0: length(el, 'cy') - r, x1: length(el, 'cx') + r, y1: length(el, 'cy') + r } : undefined;
    }
    case 'ellipse': {
      const rx = length(el, 'rx'), ry = length(el, 'ry');
      const cx = length(el, 'cx'), cy = length(el, 'cy');
      return rx > 0 && ry > 0 ? { x0: cx - rx, y0: cy - ry, x1: cx + rx, y1: cy + ry } : undefined;
    }
    case 'line': {
      const b = new BoxBuilder();
      b.add(length(el, 'x1'), length(el, 'y1'));
      b.add(length(el, 'x2'), length(el, 'y2'));
      return b.box();
    }
    case 'polyline':
    case 'polygon': {
      const v = numbers(el.getAttribute('points') ?? '');
      const b = new BoxBuilder();
      for (let i = 0; i + 1 < v.length; i += 2) b.add(v[i], v[i + 1]);
      return b.box();
    }
    case 'path':
      return pathBox(el.getAttribute('d') ?? '');
    case 'text': {
      const size = inheritedFontSize(el);
      const x = numbers(el.getAttribute('x') ?? '0')[0] ?? 0;
      const y = numbers(el.getAttribute('y') ?? '0')[0] ?? 0;
      const width = 0.6 * size * Math.max(1, (el.textContent ?? '').trim().length);
      const anchor = el.getAttribute('text-anchor') ?? /text-anchor\s*:\s*(\w+)/.exec(el.getAttribute('style') ?? '')?.[1];
      const x0 = anchor === 'middle' ? x - width / 2 : anchor === 'end' ? x - width : x;
      return { x0, y0: y - 0.8 * size, x1: x0 + width, y1: y + 0.2 * size };
    }
    case 'use': {
      // The referenced element, moved by the use's x and y; a chain of uses is followed a little way.
      const ref = hrefOf(el);
      if (depth > 8 || !ref.startsWith('#')) return undefined;
      const target = el.ownerDocument.getElementById(ref.slice(1));
      if (!target || target === el) return undefined;
      const inner = boxWithTransform(target, depth + 1);
      if (!inner) return undefined;
      const dx = length(el, 'x'), dy = length(el, 'y');
      return { x0: inner.x0 + dx, y0: inner.y0 + dy, x1: inner.x1 + dx, y1: inner.y1 + dy };
    }
    default:
      return groupBox(el, depth);
  }
}

// A container's box: its children's boxes through their transforms.
function groupBox(el: Element, depth: number): Box | undefined {
  if (depth > 32) return undefined;
  const b = new BoxBuilder();
  for (const child of Array.from(el.children)) {
    const c = boxWithTransform(child, depth + 1);
    if (c) {
      b.add(c.x0, c.y0);
      b.add(c.x1, c.y1);
    }
  }
  return b.box();
}

/** The element's box in its parent's user units (its own transform applied). */
export function boxWithTransform(el: Element, depth = 0): Box | undefined {
  const b = elementBox(el, depth);
  return b ? transformBox(b, parseTransform(el.getAttribute('transform'))) : undefined;
}

/** The transform from an element's parent's user units to the root's (the ancestors' transforms). */
export function parentToRoot(el: Element): Matrix {
  let m: Matrix = IDENTITY;
  const root = el.ownerDocument.documentElement;
  for (let p = el.parentElement; p && p !== root; p = p.parentElement) {
    m = multiply(parseTransform(p.getAttribute('transform')), m);
  }
  return m;
}
