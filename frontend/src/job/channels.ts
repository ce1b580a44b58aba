// Splitting an SVG object into its channels: path geometry, text and embedded images. A
// channel's markup keeps the whole document (definitions, styles, the view box) and drops the
// drawn elements of the other channels, so it still fills the object's box.

export type ChannelKind = 'path' | 'text' | 'image';

const GEOMETRY = new Set(['path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'use']);
// Content of these is only drawn through a reference, never where it stands.
const NOT_DRAWN = new Set(['defs', 'clippath', 'mask', 'pattern', 'symbol', 'marker', 'lineargradient', 'radialgradient', 'filter', 'style', 'title', 'desc', 'metadata']);

function kindOf(el: Element): ChannelKind | undefined {
  const name = el.localName.toLowerCase();
  if (name === 'text') return 'text';
  if (name === 'image') return 'image';
  if (GEOMETRY.has(name)) return 'path';
  return undefined;
}

export interface SvgContent {
  path: Element[];
  text: Element[];
  image: Element[];
}

function parse(markup: string): Document | undefined {
  const doc = new DOMParser().parseFromString(markup, 'image/svg+xml');
  const root = doc.documentElement;
  if (!root || root.localName !== 'svg' || doc.getElementsByTagName('parsererror').length > 0) return undefined;
  return doc;
}

function collect(root: Element): SvgContent {
  const out: SvgContent = { path: [], text: [], image: [] };
  const walk = (el: Element) => {
    for (let child = el.firstElementChild; child; child = child.nextElementSibling) {
      if (NOT_DRAWN.has(child.localName.toLowerCase())) continue;
      const kind = kindOf(child);
      // A text element's tspans belong to it; nothing inside it is walked.
      if (kind) out[kind].push(child);
      else walk(child);
    }
  };
  walk(root);
  return out;
}

/** The drawn elements of each channel; undefined when the markup is not an SVG document. */
export function svgContent(markup: string): SvgContent | undefined {
  const doc = parse(markup);
  return doc ? collect(doc.documentElement) : undefined;
}

/** True when the SVG mixes path geometry with text or pictures, or holds only text or pictures. */
export function isMixedSvg(c: SvgContent | undefined): boolean {
  return !!c && (c.text.length > 0 || c.image.length > 0);
}

/** Which channels a drawing has drawn elements of; null when the markup is not an SVG document. */
export type ChannelsPresent = Record<ChannelKind, boolean> | null;

// The channels of the last few drawings: the channel fields ask on every selection, and reading
// a large drawing again costs about as much as importing it.
const presentOf = new Map<string, ChannelsPresent>();
const PRESENT_KEPT = 4;

function keepPresent(markup: string, c: SvgContent | undefined): ChannelsPresent {
  const present = c ? { path: c.path.length > 0, text: c.text.length > 0, image: c.image.length > 0 } : null;
  presentOf.delete(markup);
  presentOf.set(markup, present);
  if (presentOf.size > PRESENT_KEPT) presentOf.delete(presentOf.keys().next().value!);
  return present;
}

/** The channels `svgContent(markup)` has elements of, the markup read once per drawing. */
export function channelsPresent(markup: string): ChannelsPresent {
  const known = presentOf.get(markup);
  return known !== undefined ? known : keepPresent(markup, svgContent(markup));
}

/** Tells `channelsPresent` about markup serialised from this root, so it is not read again. */
export function noteChannels(markup: string, root: Element): void {
  keepPresent(markup, collect(root));
}

/** The document with only the given channel's drawn elements. */
export function channelMarkup(markup: string, keep: ChannelKind): string | undefined {
  const doc = parse(markup);
  if (!doc) return undefined;
  const content = collect(doc.documentElement);
  for (const kind of ['path', 'text', 'image'] as const) {
    if (kind !== keep) for (const el of content[kind]) el.remove();
  }
  return new XMLSerializer().serializeToString(doc.documentElement);
}

export interface NodeIdentity {
  sourceNodeId?: string;
  sourceNodeSvgId?: string;
  sourceNodeLabel?: string;
  sourceNodeType?: string;
  sourceNodeAncestors?: string[];
}

function labelOf(el: Element): string {
  return (el.getAttribute('inkscape:label') ?? el.getAttribute('aria-label') ?? el.querySelector(':scope > title')?.textContent ?? '').trim();
}

/** Where a channel that comes from exactly one element came from; empty fields left out. */
export function nodeIdentity(elements: Element[]): NodeIdentity {
  if (elements.length !== 1) return {};
  const el = elements[0];
  const out: NodeIdentity = {};
  const set = (k: keyof Omit<NodeIdentity, 'sourceNodeAncestors'>, v: string | null | undefined) => {
    const t = (v ?? '').trim();
    if (t !== '') out[k] = t;
  };
  set('sourceNodeId', el.getAttribute('data-qv-node'));
  set('sourceNodeSvgId', el.getAttribute('id'));
  set('sourceNodeLabel', labelOf(el));
  set('sourceNodeType', el.localName);
  const ancestors: string[] = [];
  for (let p = el.parentElement; p && p.localName !== 'svg'; p = p.parentElement) {
    const name = (p.getAttribute('id') ?? labelOf(p) ?? '').trim();
    if (name !== '') ancestors.unshift(name);
  }
  if (ancestors.length > 0) out.sourceNodeAncestors = ancestors;
  return out;
}

const plural = (n: number) => (n > 1 ? 's' : '');

/** The notice after a job split mixed SVG objects into channels. */
export function channelNotice(objects: number, textRuns: number, imageRuns: number): string {
  const runs: string[] = [];
  if (textRuns > 0) runs.push(`${textRuns} text channel run${plural(textRuns)}`);
  if (imageRuns > 0) runs.push(`${imageRuns} embedded image channel run${plural(imageRuns)}`);
  const tail = runs.length > 0 ? ` (${runs.join(', ')})` : '';
  return `${objects} mixed SVG image${plural(objects)} processed as Path/Text/Embedded Image channels${tail}.`;
}
