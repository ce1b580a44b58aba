// Sub-layers of an SVG object: its drawable elements, each shown or hidden, faded, moved and
// scaled on its own. The edits live on the object by node id; the rendered markup (what the
// canvas shows and the job burns) is the source with the edits applied and is made again after
// every edit.
//
// How an edit is applied: the element is wrapped in a group of its own, so its own transform,
// style and references stay untouched.
//   - hidden: the wrapper is a <defs>, so nothing draws it (and a <use> pointing at it still works);
//   - opacity: the wrapper's `opacity`;
//   - offsets tx, ty: in the root's user units along the root's axes, whatever transforms the
//     element sits in (the offset is carried back through its ancestors' transforms);
//   - scale: about the centre of the element's own box, computed from its attributes.

import { svgDataUrl } from '../frame/sanitize';
import { num } from '../job/svgwrap';
import { pxToMm, type CanvasObject, type SublayerEdit } from './model';
import { displayMarkup, parseViewBox, svgSize } from './svg';
import { boxWithTransform, inverseLinear, parentToRoot } from './svggeom';
import type { DesignStore } from './store';

export type SublayerEdits = Record<string, SublayerEdit>;

export const SCALE_LIMITS = { min: 0.01, max: 100 } as const;

const SVG_NS = 'http://www.w3.org/2000/svg';

// Content of these is drawn only through a reference; their elements are no sub-layers.
const NOT_DRAWN = new Set(['defs', 'clippath', 'mask', 'pattern', 'symbol', 'marker', 'lineargradient', 'radialgradient', 'filter']);

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** An edit with its members checked and clamped, defaults left out; undefined when nothing is left. */
export function normalizeEdit(raw: unknown): SublayerEdit | undefined {
  if (!raw || typeof raw !== 'object') return undefined;
  const r = raw as Record<string, unknown>;
  const out: SublayerEdit = {};
  if (r.hidden === true) out.hidden = true;
  if (finite(r.opacity) && r.opacity < 1) out.opacity = Math.max(0, r.opacity);
  if (finite(r.tx) && r.tx !== 0) out.tx = r.tx;
  if (finite(r.ty) && r.ty !== 0) out.ty = r.ty;
  if (finite(r.scale) && r.scale > 0 && r.scale !== 1) out.scale = Math.min(SCALE_LIMITS.max, Math.max(SCALE_LIMITS.min, r.scale));
  return Object.keys(out).length > 0 ? out : undefined;
}

/** Every edit normalised; node ids whose edits are all defaults are dropped. */
export function normalizeEdits(raw: unknown): SublayerEdits {
  const out: SublayerEdits = {};
  if (!raw || typeof raw !== 'object') return out;
  for (const [id, e] of Object.entries(raw as Record<string, unknown>)) {
    const n = normalizeEdit(e);
    if (n) out[id] = n;
  }
  return out;
}

type Parsed = { ok: true; doc: Document } | { ok: false; message: string };

function parse(markup: string): Parsed {
  const doc = new DOMParser().parseFromString(markup, 'image/svg+xml');
  const err = doc.getElementsByTagName('parsererror')[0];
  if (err) {
    const detail = (err.textContent ?? '').trim().split('\n')[0];
    return { ok: false, message: `The object's SVG markup could not be read${detail ? ` (${detail})` : ''}.` };
  }
  if (doc.documentElement.localName !== 'svg' || doc.documentElement.namespaceURI !== SVG_NS) {
    return { ok: false, message: "The object's markup is not an SVG document." };
  }
  return { ok: true, doc };
}

function insideDefinitions(el: Element): boolean {
  for (let p = el.parentElement; p; p = p.parentElement) if (NOT_DRAWN.has(p.localName.toLowerCase())) return true;
  return false;
}

function editableElements(doc: Document): Element[] {
  return Array.from(doc.querySelectorAll('[data-qv-node]')).filter((el) => !insideDefinitions(el));
}

/** The wrapper's transform: the offset carried into the element's parent's units, the scale about its box centre. */
function wrapperTransform(el: Element, e: SublayerEdit): string | undefined {
  const s = e.scale ?? 1;
  const tx = e.tx ?? 0, ty = e.ty ?? 0;
  if (s === 1 && tx === 0 && ty === 0) return undefined;
  const d = inverseLinear(parentToRoot(el), tx, ty) ?? { x: tx, y: ty };
  const box = s !== 1 ? boxWithTransform(el) : undefined;
  const cx = box ? (box.x0 + box.x1) / 2 : 0;
  const cy = box ? (box.y0 + box.y1) / 2 : 0;
  const e0 = cx * (1 - s) + d.x, f0 = cy * (1 - s) + d.y;
  return `matrix(${num(s)} 0 0 ${num(s)} ${num(e0)} ${num(f0)})`;
}

export type Rendered = { ok: true; markup: string } | { ok: false; message: string };

/** The markup with the edits applied; edits of node ids the markup lacks are ignored. */
export function applySublayerEdits(markup: string, edits: SublayerEdits): Rendered {
  const parsed = parse(markup);
  if (!parsed.ok) return parsed;
  const { doc } = parsed;
  // Work out every wrapper before changing the tree, so no edit sees another's wrapper.
  const plans: { el: Element; wrapper: Element }[] = [];
  for (const el of editableElements(doc)) {
    const e = normalizeEdit(edits[el.getAttribute('data-qv-node') ?? '']);
    if (!e) continue;
    const id = el.getAttribute('data-qv-node')!;
    let wrapper: Element;
    if (e.hidden) {
      wrapper = doc.createElementNS(SVG_NS, 'defs');
      wrapper.setAttribute('data-qv-hidden', id);
    } else {
      const transform = wrapperTransform(el, e);
      if (transform === undefined && e.opacity === undefined) continue;
      wrapper = doc.createElementNS(SVG_NS, 'g');
      wrapper.setAttribute('data-qv-edit', id);
      if (transform !== undefined) wrapper.setAttribute('transform', transform);
      if (e.opacity !== undefined) wrapper.setAttribute('opacity', num(e.opacity));
    }
    plans.push({ el, wrapper });
  }
  for (const { el, wrapper } of plans) {
    el.replaceWith(wrapper);
    wrapper.appendChild(el);
  }
  return { ok: true, markup: new XMLSerializer().serializeToString(doc.documentElement) };
}

export interface Sublayer {
  nodeId: string;
  /** Element name: "path", "text", ... */
  type: string;
  label: string;
  /** Nesting below the root, 0 for a child of the root. */
  depth: number;
}

function labelOf(el: Element): string {
  const named =
    el.getAttribute('inkscape:label') ??
    el.getAttribute('aria-label') ??
    Array.from(el.children).find((c) => c.localName === 'title')?.textContent ??
    el.getAttribute('id');
  if (named && named.trim() !== '') return named.trim();
  if (el.localName === 'text') {
    const t = (el.textContent ?? '').trim().replace(/\s+/g, ' ');
    if (t !== '') return t.length > 32 ? `${t.slice(0, 31)}…` : t;
  }
  return '';
}

/** The drawable elements of the markup in document order; undefined when it cannot be read. */
export function listSublayers(markup: string): Sublayer[] | undefined {
  const parsed = parse(markup);
  if (!parsed.ok) return undefined;
  const root = parsed.doc.documentElement;
  return editableElements(parsed.doc).map((el) => {
    let depth = 0;
    for (let p = el.parentElement; p && p !== root; p = p.parentElement) depth++;
    return { nodeId: el.getAttribute('data-qv-node')!, type: el.localName, label: labelOf(el), depth };
  });
}

/** Root user units per millimetre of the object's box on each axis (the drawing fills the box). */
export function unitsPerMM(o: Pick<CanvasObject, 'svgMarkup' | 'width' | 'height'>): { x: number; y: number } | undefined {
  const parsed = parse(o.svgMarkup);
  if (!parsed.ok || !(o.width > 0) || !(o.height > 0)) return undefined;
  const root = parsed.doc.documentElement;
  const vb = parseViewBox(root.getAttribute('viewBox')) ?? svgSize(root);
  if (!vb) return undefined;
  return { x: vb.width / pxToMm(o.width), y: vb.height / pxToMm(o.height) };
}

/** The picture the canvas shows for markup: sized like the drawing, sanitised on its way in. */
function pictureOf(markup: string): string | undefined {
  const shown = displayMarkup(markup);
  return shown ? svgDataUrl(shown.markup) : undefined;
}

export type EditOutcome = { ok: true; patch: Partial<CanvasObject> } | { ok: false; message: string };

/** The fields an object takes with these edits: the edits, its rendered markup and its picture. */
export function withSublayerEdits(o: CanvasObject, edits: SublayerEdits): EditOutcome {
  if (!o.svgMarkup) return { ok: false, message: 'Only SVG objects have sub-layers.' };
  const clean = normalizeEdits(edits);
  const none = Object.keys(clean).length === 0;
  const rendered = none ? { ok: true as const, markup: o.svgMarkup } : applySublayerEdits(o.svgMarkup, clean);
  if (!rendered.ok) return rendered;
  const src = pictureOf(rendered.markup);
  if (!src) return { ok: false, message: "The object's SVG has no size, so its sub-layers cannot be shown." };
  return {
    ok: true,
    patch: none
      ? { svgSublayerEdits: undefined, svgMarkupRendered: undefined, src }
      : { svgSublayerEdits: clean, svgMarkupRendered: rendered.markup, src },
  };
}

const sameEdits = (a: SublayerEdits, b: SublayerEdits) => JSON.stringify(a) === JSON.stringify(b);

/**
 * Changes the edit of one element (`null` resets it) as one undo step; a run of changes with the
 * same `coalesce` key (a slider being dragged) is one step. Returns the failure's text, if any;
 * on failure the object is left as it was.
 */
export function editSublayer(store: DesignStore, objectId: string, nodeId: string, patch: SublayerEdit | null, coalesce?: string): string | undefined {
  const o = store.getState().objects.find((x) => x.id === objectId);
  if (!o) return undefined;
  const current = normalizeEdits(o.svgSublayerEdits);
  const next: SublayerEdits = { ...current };
  if (patch === null) delete next[nodeId];
  else next[nodeId] = { ...current[nodeId], ...patch };
  return commitEdits(store, o, normalizeEdits(next), coalesce);
}

/** Resets every sub-layer of the object. */
export function resetSublayers(store: DesignStore, objectId: string): string | undefined {
  const o = store.getState().objects.find((x) => x.id === objectId);
  return o ? commitEdits(store, o, {}) : undefined;
}

function commitEdits(store: DesignStore, o: CanvasObject, edits: SublayerEdits, coalesce?: string): string | undefined {
  if (sameEdits(edits, normalizeEdits(o.svgSublayerEdits))) return undefined;
  const r = withSublayerEdits(o, edits);
  if (!r.ok) return r.message;
  store.updateObject(o.id, r.patch, coalesce);
  return undefined;
}
