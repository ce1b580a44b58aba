// Imported SVG as the canvas keeps it: sanitised before anything else sees it, every drawable
// element tagged with a node id, and shown as an image through a data URL (never inserted into
// the page). Outside references are dropped: only same-document and data:image links survive.

import { sanitizeImportedSvg, sanitizeImportedSvgInSlices } from '../frame/sanitize';
import { inSlices, runWhole, type SliceClock } from '../frame/slices';
import { resolveDrawing } from './resolve';

const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';

/** Elements that draw something; each gets a `data-qv-node` id. */
const DRAWABLE = new Set([
  'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'text', 'image', 'use',
]);

/** Sanitised markup with node ids, or undefined when the text is no SVG document. */
export function sanitizeSvg(markup: string): string | undefined {
  const root = sanitizedRoot(markup);
  return root && new XMLSerializer().serializeToString(root);
}

/** The sanitised root with node ids, to read or serialise; undefined when the text is no SVG document. */
export function sanitizedRoot(markup: string): SVGSVGElement | undefined {
  const root = sanitizeImportedSvg(markup);
  if (root) prepareRoot(root);
  return root;
}

/** The same, the page painting between slices of a large drawing's check. */
export async function sanitizedRootInSlices(markup: string, clock: SliceClock): Promise<SVGSVGElement | undefined> {
  const root = await sanitizeImportedSvgInSlices(markup, clock);
  if (root) {
    if (clock.due()) await clock.next();
    resolveDrawing(root);
    await inSlices(nodeIdSteps(root), clock);
  }
  return root;
}

function prepareRoot(root: SVGSVGElement): void {
  resolveDrawing(root);
  runWhole(nodeIdSteps(root));
}

// Every element below the root is numbered in document order; the drawable ones are tagged with
// their number. Walked without recursion, yielding now and then, so a large drawing is tagged
// between paints.
function* nodeIdSteps(root: Element): Generator<void, void> {
  let n = 0;
  let el = root.firstElementChild;
  while (el) {
    if (DRAWABLE.has(el.localName) && !el.hasAttribute('data-qv-node')) el.setAttribute('data-qv-node', `n${n}`);
    n++;
    if (n % 1024 === 0) yield;
    if (el.firstElementChild) {
      el = el.firstElementChild;
      continue;
    }
    while (el !== root && !el.nextElementSibling) el = el.parentElement!;
    el = el === root ? null : el.nextElementSibling;
  }
}

const CSS_PX_PER_UNIT: Record<string, number> = {
  '': 1, px: 1, mm: 96 / 25.4, cm: 96 / 2.54, in: 96, pt: 96 / 72, pc: 16,
};

/** A length attribute in CSS pixels; undefined for percentages, unknown units or junk. */
export function parseSvgLength(text: string | null): number | undefined {
  if (!text) return undefined;
  const m = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)\s*([a-z]*)\s*$/i.exec(text);
  if (!m) return undefined;
  const k = CSS_PX_PER_UNIT[m[2].toLowerCase()];
  const v = Number(m[1]) * (k ?? NaN);
  return Number.isFinite(v) && v > 0 ? v : undefined;
}

export function parseViewBox(text: string | null): { x: number; y: number; width: number; height: number } | undefined {
  if (!text) return undefined;
  const parts = text.trim().split(/[\s,]+/).map(Number);
  if (parts.length !== 4 || parts.some((v) => !Number.isFinite(v)) || parts[2] <= 0 || parts[3] <= 0) return undefined;
  return { x: parts[0], y: parts[1], width: parts[2], height: parts[3] };
}

/** Size of the drawing in CSS pixels: width and height, else the view box, with the other from its ratio. */
export function svgSize(root: Element): { width: number; height: number } | undefined {
  return svgSizeOf((name) => root.getAttribute(name));
}

/** The same from the root's attributes however they are read (`get` gives null when absent). */
export function svgSizeOf(get: (name: string) => string | null): { width: number; height: number } | undefined {
  const vb = parseViewBox(get('viewBox'));
  let w = parseSvgLength(get('width'));
  let h = parseSvgLength(get('height'));
  if (vb) {
    if (w === undefined && h === undefined) return { width: vb.width, height: vb.height };
    if (w === undefined) w = (h! * vb.width) / vb.height;
    if (h === undefined) h = (w * vb.height) / vb.width;
  }
  return w !== undefined && h !== undefined ? { width: w, height: h } : undefined;
}

/**
 * Markup to show as an image: the root gets explicit width and height so the picture has the
 * drawing's own size and ratio. Its own aspect rule (preserveAspectRatio, by default centred and
 * whole) places the view box in that size, as any viewer of the file shows it; both job roads
 * place the drawing the same way.
 */
export function displayMarkup(markup: string): { markup: string; width: number; height: number } | undefined {
  return displayMarkupOf(new DOMParser().parseFromString(markup, 'image/svg+xml').documentElement);
}

/**
 * The same from a root already parsed (which it changes): a large import is not read twice.
 * `serialised`, the root's markup before the change, spares writing all of it out again: only
 * its start tag is written anew.
 */
export function displayMarkupOf(root: Element, serialised?: string): { markup: string; width: number; height: number } | undefined {
  if (root.localName !== 'svg' || root.namespaceURI !== SVG_NS) return undefined;
  const size = svgSize(root);
  if (!size) return undefined;
  const before = serialised !== undefined ? startTagOf(root) : undefined;
  if (!root.hasAttribute('viewBox')) root.setAttribute('viewBox', `0 0 ${size.width} ${size.height}`);
  root.setAttribute('width', String(size.width));
  root.setAttribute('height', String(size.height));
  const markup =
    before !== undefined && serialised!.startsWith(before) && serialised![before.length] === '>'
      ? startTagOf(root) + serialised!.slice(before.length)
      : new XMLSerializer().serializeToString(root);
  return { markup, width: size.width, height: size.height };
}

// An element's start tag as the serialiser writes it, without its end ("/>" when it is empty).
function startTagOf(el: Element): string {
  const alone = new XMLSerializer().serializeToString(el.cloneNode(false));
  return alone.endsWith('/>') ? alone.slice(0, -2) : alone;
}

/** The text of a data URL (base64 or percent-encoded), as UTF-8. */
export function decodeDataUrlText(url: string): string | undefined {
  const m = /^data:([^,]*?),(.*)$/s.exec(url);
  if (!m) return undefined;
  try {
    if (/;base64$/i.test(m[1])) {
      const bin = atob(m[2]);
      return new TextDecoder().decode(Uint8Array.from(bin, (c) => c.charCodeAt(0)));
    }
    return decodeURIComponent(m[2]);
  } catch {
    return undefined;
  }
}

export function dataUrlMime(url: string): string {
  const m = /^data:([^;,]*)/i.exec(url);
  return m ? m[1].toLowerCase() : '';
}

/**
 * The picture of an SVG that holds no drawing elements and exactly one embedded raster image
 * (how a scanned PDF page converts), else undefined.
 */
export function soleEmbeddedRaster(markup: string): string | undefined {
  const root = new DOMParser().parseFromString(markup, 'image/svg+xml').documentElement;
  if (root.localName !== 'svg') return undefined;
  const all = Array.from(root.getElementsByTagName('*'));
  if (all.some((el) => DRAWABLE.has(el.localName) && el.localName !== 'image')) return undefined;
  const images = all.filter((el) => el.localName === 'image');
  if (images.length !== 1) return undefined;
  const href = images[0].getAttribute('href') ?? images[0].getAttributeNS(XLINK_NS, 'href') ?? '';
  return /^data:image\/(png|jpeg|webp|bmp|gif)/i.test(href.trim()) ? href.trim() : undefined;
}
