// What the browser draws of an imported drawing by rules the backend's readers do not follow,
// written into the drawing itself once, so that both job roads burn what the canvas shows: the
// rules of its style sheets on the elements they select, transform origins folded into the
// transforms, and percentage lengths in user units of the viewport they stand in. The drawing
// looks the same afterwards.

import { parseSvgLength, parseViewBox } from './svg';

/** Resolves, in place: style sheets first (a rule may set an origin or a length), then the rest. */
export function resolveDrawing(root: Element): void {
  inlineStyleSheets(root);
  foldTransformOrigins(root);
  resolvePercentLengths(root);
}

// ---- style sheets ----

interface Declaration {
  value: string;
  important: boolean;
}

/** `a: b; c: d !important` as an ordered map; semicolons inside parentheses or quotes stay. */
export function parseDeclarations(text: string): Map<string, Declaration> {
  const out = new Map<string, Declaration>();
  for (const piece of splitOutside(text, ';')) {
    const colon = piece.indexOf(':');
    if (colon < 0) continue;
    const name = piece.slice(0, colon).trim().toLowerCase();
    let value = piece.slice(colon + 1).trim();
    if (!name || !value) continue;
    const important = /!\s*important\s*$/i.test(value);
    if (important) value = value.replace(/!\s*important\s*$/i, '').trim();
    out.delete(name); // a later declaration wins and comes last
    out.set(name, { value, important });
  }
  return out;
}

function splitOutside(text: string, sep: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let quote = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = '';
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === '(') {
      depth++;
    } else if (c === ')') {
      depth = Math.max(0, depth - 1);
    } else if (c === sep && depth === 0) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out;
}

function writeDeclarations(decls: Map<string, Declaration>): string {
  return [...decls].map(([k, d]) => `${k}:${d.value}${d.important ? ' !important' : ''}`).join(';');
}

interface Rule {
  selector: string;
  declarations: Map<string, Declaration>;
}

/** The plain rules of a sheet, and whether it held anything else (@media, @font-face, ...). */
export function parseStyleSheet(css: string): { rules: Rule[]; complete: boolean } {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/<!--|-->/g, '');
  const rules: Rule[] = [];
  let complete = true;
  let i = 0;
  while (i < text.length) {
    const open = text.indexOf('{', i);
    if (open < 0) {
      if (text.slice(i).trim()) complete = false;
      break;
    }
    const prelude = text.slice(i, open).trim();
    // The block's end, nested blocks (of an @-rule) included.
    let depth = 1;
    let j = open + 1;
    for (; j < text.length && depth > 0; j++) {
      if (text[j] === '{') depth++;
      else if (text[j] === '}') depth--;
    }
    const body = text.slice(open + 1, j - 1);
    i = j;
    if (prelude.startsWith('@') || depth > 0) {
      complete = false;
      continue;
    }
    const declarations = parseDeclarations(body);
    for (const selector of splitOutside(prelude, ',')) {
      if (selector.trim()) rules.push({ selector: selector.trim(), declarations });
    }
  }
  return { rules, complete };
}

/** (ids, classes and attributes and pseudo-classes, types) of a selector, as CSS ranks them. */
export function specificity(selector: string): [number, number, number] {
  const s = selector.replace(/\[[^\]]*\]/g, () => '.a').replace(/"[^"]*"|'[^']*'/g, '');
  const ids = (s.match(/#[\w-]+/g) ?? []).length;
  const classes = (s.match(/\.[\w-]+|:(?!:)[\w-]+/g) ?? []).length;
  const types = (s.replace(/#[\w-]+|\.[\w-]+|::?[\w-]+(\([^)]*\))?/g, ' ').match(/(^|[\s>+~])[a-zA-Z][\w-]*/g) ?? []).length;
  return [ids, classes, types];
}

function compareSpecificity(a: [number, number, number], b: [number, number, number]): number {
  return a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
}

/**
 * The rules of the drawing's style sheets written into the style of each element they select,
 * under the element's own style (which wins, as in the browser's cascade). Sheets whose every
 * rule could be written so go, and with them the classes they selected by; a sheet with rules
 * that depend on state or media (":hover", "@media") stays for the canvas, and the backend says
 * what it does not apply.
 */
export function inlineStyleSheets(root: Element): void {
  const sheets = Array.from(root.getElementsByTagName('style'));
  if (sheets.length === 0) return;
  type Match = { order: number; spec: [number, number, number]; declarations: Map<string, Declaration> };
  const matches = new Map<Element, Match[]>();
  let allDone = true;
  let order = 0;
  const done: Element[] = [];
  for (const sheet of sheets) {
    const { rules, complete } = parseStyleSheet(sheet.textContent ?? '');
    let sheetDone = complete;
    for (const rule of rules) {
      // Pseudo-classes and elements hang on state the drawing does not have.
      if (/:/.test(rule.selector.replace(/\[[^\]]*\]/g, ''))) {
        sheetDone = false;
        continue;
      }
      let selected: Element[];
      try {
        selected = Array.from(root.querySelectorAll(rule.selector));
        if (root.matches(rule.selector)) selected.unshift(root);
      } catch {
        sheetDone = false;
        continue;
      }
      const spec = specificity(rule.selector);
      const n = order++;
      for (const el of selected) {
        let list = matches.get(el);
        if (!list) matches.set(el, (list = []));
        list.push({ order: n, spec, declarations: rule.declarations });
      }
    }
    if (sheetDone) done.push(sheet);
    else allDone = false;
  }
  for (const [el, list] of matches) {
    list.sort((a, b) => compareSpecificity(a.spec, b.spec) || a.order - b.order);
    const merged = new Map<string, Declaration>();
    const put = (name: string, d: Declaration) => {
      const had = merged.get(name);
      if (had?.important && !d.important) return;
      merged.delete(name);
      merged.set(name, d);
    };
    for (const m of list) for (const [name, d] of m.declarations) put(name, d);
    for (const [name, d] of parseDeclarations(el.getAttribute('style') ?? '')) put(name, d);
    if (merged.size > 0) el.setAttribute('style', writeDeclarations(merged));
  }
  for (const sheet of done) sheet.remove();
  if (allDone) {
    root.removeAttribute('class');
    for (const el of Array.from(root.querySelectorAll('[class]'))) el.removeAttribute('class');
  }
}

// ---- viewports ----

interface Viewport {
  width: number;
  height: number;
}

// The viewport an element's lengths are measured in: the nearest svg element above it (its view
// box, else its size), or none when that cannot be told.
function viewportOf(el: Element): Viewport | undefined {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (p.localName !== 'svg') continue;
    const vb = parseViewBox(p.getAttribute('viewBox'));
    if (vb) return { width: vb.width, height: vb.height };
    const w = parseSvgLength(p.getAttribute('width'));
    const h = parseSvgLength(p.getAttribute('height'));
    return w !== undefined && h !== undefined ? { width: w, height: h } : undefined;
  }
  return undefined;
}

// Elements whose lengths are fractions of something other than the viewport, or that the
// canvas does not draw directly.
const OWN_UNITS = new Set(['pattern', 'mask', 'clipPath', 'marker', 'filter', 'linearGradient', 'radialGradient']);

function underOwnUnits(el: Element): boolean {
  for (let p = el.parentElement; p; p = p.parentElement) if (OWN_UNITS.has(p.localName)) return true;
  return OWN_UNITS.has(el.localName);
}

const NUMBER = String.raw`[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?`;
const PERCENT = new RegExp(`^\\s*(${NUMBER})%\\s*$`, 'i');

function fmt(v: number): string {
  return String(Number(v.toFixed(9)));
}

// ---- transform origins ----

/** An origin's two offsets in user units; undefined when it cannot be read. */
export function readOrigin(text: string, vp: Viewport | undefined): { x: number; y: number } | undefined {
  const words = text.trim().toLowerCase().split(/\s+/).filter(Boolean).slice(0, 2);
  if (words.length === 0) return undefined;
  const vertical = (w: string) => w === 'top' || w === 'bottom';
  const horizontal = (w: string) => w === 'left' || w === 'right';
  let [wx, wy] = words.length === 1 ? (vertical(words[0]) ? ['center', words[0]] : [words[0], 'center']) : words;
  // Keywords may come in either order ("top left").
  if (vertical(wx) || horizontal(wy)) [wx, wy] = [wy, wx];
  const value = (w: string, size: number | undefined): number | undefined => {
    if (w === 'left' || w === 'top') return 0;
    if (w === 'right' || w === 'bottom') return size;
    if (w === 'center') return size === undefined ? undefined : size / 2;
    const p = PERCENT.exec(w);
    if (p) return size === undefined ? undefined : (Number(p[1]) * size) / 100;
    const m = new RegExp(`^(${NUMBER})([a-z]*)$`).exec(w);
    if (!m) return undefined;
    const magnitude = m[2] ? parseSvgLength(`${Math.abs(Number(m[1]))}${m[2]}`) : Math.abs(Number(m[1]));
    if (magnitude === undefined) return Number(m[1]) === 0 ? 0 : undefined;
    return Number(m[1]) < 0 ? -magnitude : magnitude;
  };
  const x = value(wx, vp?.width);
  const y = value(wy, vp?.height);
  return x === undefined || y === undefined ? undefined : { x, y };
}

/**
 * A transform-origin (attribute or style) becomes part of the element's transform: the
 * transform turns about that point, as the canvas draws it.
 */
export function foldTransformOrigins(root: Element): void {
  // Only the elements that name an origin are read: a large drawing has none.
  for (const el of Array.from(root.querySelectorAll('[transform-origin], [style*="transform-origin"]'))) {
    const style = parseDeclarations(el.getAttribute('style') ?? '');
    const fromStyle = style.get('transform-origin')?.value;
    const text = fromStyle ?? el.getAttribute('transform-origin');
    if (text === null || text === undefined) continue;
    // A CSS transform in the style turns about the origin too; neither is folded then.
    if (style.has('transform')) continue;
    const transform = el.getAttribute('transform')?.trim();
    const origin = transform ? readOrigin(text, viewportOf(el)) : { x: 0, y: 0 };
    if (!origin) continue; // left for the canvas alone: nothing here can say where it is
    if (transform && (origin.x !== 0 || origin.y !== 0)) {
      el.setAttribute(
        'transform',
        `translate(${fmt(origin.x)} ${fmt(origin.y)}) ${transform} translate(${fmt(-origin.x)} ${fmt(-origin.y)})`,
      );
    }
    el.removeAttribute('transform-origin');
    if (fromStyle !== undefined) {
      style.delete('transform-origin');
      if (style.size > 0) el.setAttribute('style', writeDeclarations(style));
      else el.removeAttribute('style');
    }
  }
}

// ---- percentage lengths ----

const ACROSS = new Set(['x', 'cx', 'x1', 'x2', 'width', 'rx', 'dx']);
const DOWN = new Set(['y', 'cy', 'y1', 'y2', 'height', 'ry', 'dy']);
const DIAGONAL = new Set(['r', 'stroke-width']);

/** Percentage lengths of shapes, uses, images and nested viewports in user units of their viewport. */
export function resolvePercentLengths(root: Element): void {
  const named = [...ACROSS, ...DOWN, ...DIAGONAL].map((n) => `[${n}*="%"]`).join(', ');
  for (const el of Array.from(root.querySelectorAll(`${named}, [style*="%"]`))) {
    if (underOwnUnits(el)) continue;
    let vp: Viewport | undefined | null = null;
    const resolve = (name: string, text: string): string | undefined => {
      const m = PERCENT.exec(text);
      if (!m) return undefined;
      if (vp === null) vp = viewportOf(el);
      if (!vp) return undefined;
      const size = ACROSS.has(name) ? vp.width : DOWN.has(name) ? vp.height : Math.hypot(vp.width, vp.height) / Math.SQRT2;
      return fmt((Number(m[1]) * size) / 100);
    };
    for (const name of [...ACROSS, ...DOWN, ...DIAGONAL]) {
      const text = el.getAttribute(name);
      if (text === null) continue;
      const v = resolve(name, text);
      if (v !== undefined) el.setAttribute(name, v);
    }
    const styleText = el.getAttribute('style');
    if (styleText && styleText.includes('%')) {
      const style = parseDeclarations(styleText);
      let changed = false;
      for (const [name, d] of style) {
        if (!ACROSS.has(name) && !DOWN.has(name) && !DIAGONAL.has(name)) continue;
        const v = resolve(name, d.value);
        if (v !== undefined) {
          style.set(name, { ...d, value: v });
          changed = true;
        }
      }
      if (changed) el.setAttribute('style', writeDeclarations(style));
    }
  }
}
