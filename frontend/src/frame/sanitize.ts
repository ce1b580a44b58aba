// Markup that reaches the DOM goes through here first: imported SVG, previews, assistant
// answers. Scripts, event handlers, foreign objects and references outside the document are
// removed.
//
// Use: `<div dangerouslySetInnerHTML={{ __html: sanitizeSvg(markup) }} />`, or for rich text
// `sanitizeHtml(text)`. For an <img src>, `svgDataUrl(markup)` gives a data URL of the cleaned SVG.
// An import is read once with `sanitizeImportedSvg(markup)`, which gives the cleaned element.
import DOMPurify from 'dompurify';
import { inSlices, runWhole, type SliceClock } from './slices';

// References stay inside the document: "#id" and embedded bitmaps, nothing fetched.
const INNER_REFERENCE = /^\s*(?:#|data:image\/(?:png|jpe?g|gif|webp|bmp);)/i;
// Imported drawings keep embedded pictures of every image type (an SVG picture is drawn as an
// image: no scripts run and nothing is fetched), so an import loses none of its content.
const IMPORT_REFERENCE = /^\s*(?:#|data:image\/)/i;

// Purifiers of our own, so their hooks do not reach other users of the library.
function guardedPurifier(reference: RegExp) {
  const p = DOMPurify(window);
  p.addHook('uponSanitizeAttribute', (node, data) => {
    if (!referenceKept(node.nodeName, data.attrName, data.attrValue, reference)) data.keepAttr = false;
  });
  return p;
}

// Whether an attribute's references stay inside the document.
function referenceKept(tag: string, attribute: string, value: string, reference: RegExp): boolean {
  const name = attribute.toLowerCase();
  if (name === 'href' || name === 'xlink:href') {
    // <use> only repeats elements of the same document.
    const inner = tag.toLowerCase() === 'use' ? /^\s*#/.test(value) : reference.test(value);
    if (!inner) return false;
  }
  // url(...) in presentation attributes may only point inside the document.
  return !/url\(\s*['"]?\s*(?!#)/i.test(value);
}

const purifier = guardedPurifier(INNER_REFERENCE);
const importPurifier = guardedPurifier(IMPORT_REFERENCE);

const SVG_CONFIG = {
  USE_PROFILES: { svg: true, svgFilters: true },
  ADD_TAGS: ['use'],
  FORBID_TAGS: ['foreignObject', 'script'],
};

export function sanitizeSvg(markup: string): string {
  return purifier.sanitize(markup, SVG_CONFIG);
}

/**
 * An imported SVG document, sanitised like any other markup but keeping embedded pictures of
 * every image type, as a detached element to read or edit; undefined when there is no SVG root.
 */
export function sanitizeImportedSvg(markup: string): SVGSVGElement | undefined {
  const text = withEntitiesExpanded(markup);
  return plainDrawing(text) ?? purifiedImport(text);
}

/** The same, the page painting between slices of the check of a large drawing. */
export async function sanitizeImportedSvgInSlices(markup: string, clock: SliceClock): Promise<SVGSVGElement | undefined> {
  const text = withEntitiesExpanded(markup);
  const parsed = PREFIXED_ELEMENT.test(text) ? undefined : drawingOf(await inSlices(parsedInPieces(text), clock));
  if (parsed && (await inSlices(plainTree(parsed), clock))) return taken(parsed);
  return purifiedImport(text);
}

/**
 * A drawing that declares entities in its DOCTYPE (editors write styles and namespaces once so)
 * read as the XML it is, with them expanded: the purifier parses HTML, where they do not exist.
 * Anything else, or what is not well-formed XML, stays as it is.
 */
export function withEntitiesExpanded(markup: string): string {
  if (!/<!DOCTYPE[^>[]*\[[\s\S]*?<!ENTITY/i.test(markup)) return markup;
  const doc = new DOMParser().parseFromString(markup, 'image/svg+xml');
  if (doc.getElementsByTagName('parsererror').length > 0) return markup;
  return new XMLSerializer().serializeToString(doc.documentElement);
}

/** The import as the purifier cleans it: markup parsed as HTML, walked and cleaned node by node. */
export function purifiedImport(markup: string): SVGSVGElement | undefined {
  const frag = importPurifier.sanitize(markup, { ...SVG_CONFIG, RETURN_DOM_FRAGMENT: true });
  const root = frag?.querySelector('svg');
  return root && root.namespaceURI === SVG_NS ? (root as SVGSVGElement) : undefined;
}

// A drawing the purifier would return unchanged is taken as parsed, without the purifier's walk
// (most of a large import's time, as it reads every attribute through its node). The markup is
// parsed as the purifier parses it, as HTML, so the tree checked is the tree it would clean; it
// is taken only when the purifier would keep every node and attribute of it as it is, by the
// purifier's own attribute check and our reference rule. Anything else, however harmless, goes
// through the purifier.

const SVG_NS = 'http://www.w3.org/2000/svg';

// Drawing elements the purifier keeps, lower case as it compares them.
const PLAIN_TAGS = new Set([
  'svg', 'g', 'defs', 'symbol', 'use', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon',
  'text', 'tspan', 'title', 'desc', 'image', 'clippath', 'mask', 'pattern', 'marker', 'lineargradient',
  'radialgradient', 'stop',
]);

// The purifier's verdict on an attribute depends on its value only through a scheme (':'),
// markup ('<', '>', '/>'), an empty or padded value (both refused here before asking), and, for
// these names, the value itself. Any other value gets the verdict of "0", asked once per element
// and attribute name in a drawing.
const VALUE_MATTERS = new Set(['id', 'name', 'is', 'attributename']);
const NEUTRAL_VALUE = /^[^:<>/]+$/;
// Most values of a drawing (coordinates, colours, widths): neither empty nor padded, without a
// scheme, markup or a reference ("url(").
const PLAIN_VALUE = /^[^\s:<>/(](?:[^:<>/(]*[^\s:<>/(])?$/;

// The verdicts on neutral values, by element and attribute name.
type NeutralVerdicts = Map<string, Map<string, boolean>>;

let attributeCheck: ReturnType<typeof DOMPurify> | undefined;

// `plain`: the value is a PLAIN_VALUE, which no reference rule concerns unless it is a link.
function attributeKept(tag: string, name: string, value: string, plain: boolean, neutralVerdicts: NeutralVerdicts): boolean {
  if (!attributeCheck) {
    attributeCheck = DOMPurify(window);
    attributeCheck.setConfig(SVG_CONFIG);
  }
  const lower = name.toLowerCase();
  const link = lower === 'href' || lower === 'xlink:href';
  if (!(plain && !link) && !referenceKept(tag, name, value, IMPORT_REFERENCE)) return false;
  if (VALUE_MATTERS.has(lower) || !(plain || NEUTRAL_VALUE.test(value))) return attributeCheck.isValidAttribute(tag, name, value);
  let byName = neutralVerdicts.get(tag);
  if (!byName) neutralVerdicts.set(tag, (byName = new Map()));
  let kept = byName.get(name);
  if (kept === undefined) {
    kept = attributeCheck.isValidAttribute(tag, name, '0');
    byName.set(name, kept);
  }
  return kept;
}

// An element with a prefix (an editor's own, sodipodi:namedview and the like), which the purifier
// removes: such a drawing is not parsed twice.
const PREFIXED_ELEMENT = /<[A-Za-z_][\w.-]*:[A-Za-z_]/;

/** The drawing when the purifier would keep all of it as it is, else undefined. */
export function plainDrawing(markup: string): SVGSVGElement | undefined {
  const root = parsedDrawing(markup);
  return root && runWhole(plainTree(root)) ? taken(root) : undefined;
}

// The drawing's root when the markup is a drawing alone, parsed as the purifier parses it.
function parsedDrawing(markup: string): Element | undefined {
  if (PREFIXED_ELEMENT.test(markup)) return undefined;
  try {
    return drawingOf(new DOMParser().parseFromString(markup, 'text/html'));
  } catch {
    return undefined;
  }
}

// The drawing alone in the page: what the purifier would make of anything beside it could come
// before it.
function drawingOf(doc: Document | undefined): Element | undefined {
  const root = doc?.body?.firstElementChild;
  if (!root || root.nextElementSibling || root.namespaceURI !== SVG_NS || root.localName !== 'svg') return undefined;
  return root;
}

// Markup the HTML parser takes at a time when a drawing is parsed between paints: about a
// tenth of a second of parsing on a busy machine.
const PARSE_PIECE = 1 << 18;

/**
 * The markup parsed as HTML, as DOMParser parses it, but handed to the parser a piece at a time
 * (yielding after each) in a document of no window, where no script runs and nothing loads. The
 * HTML parser reads its input as it comes, so the tree is the one of a parse at once; an engine
 * whose parser does not (a test's DOM) parses it at once. Undefined when it does not parse.
 */
export function* parsedInPieces(markup: string, piece = PARSE_PIECE): Generator<void, Document | undefined> {
  try {
    if (!parserTakesPieces()) return new DOMParser().parseFromString(markup, 'text/html');
    const doc = document.implementation.createHTMLDocument('');
    doc.open();
    for (const part of pieces(markup, piece)) {
      doc.write(part);
      yield;
    }
    doc.close();
    return doc;
  } catch {
    return undefined;
  }
}

/** The markup cut into pieces of about `size`, never between the halves of a pair (surrogates, CR LF). */
export function* pieces(markup: string, size: number): Generator<string> {
  for (let at = 0; at < markup.length; ) {
    let end = Math.min(markup.length, at + Math.max(1, size));
    while (end < markup.length && /[\uD800-\uDBFF\r]/.test(markup[end - 1])) end++;
    yield markup.slice(at, end);
    at = end;
  }
}

// Cut inside a tag, an attribute value, an entity and text.
const PIECES_PROBE = '<svg viewBox="0 0 1 1"><path d="M0 0" fill="a&amp;b"/><title>a &lt; b</title></svg>';
let takesPieces: boolean | undefined;

// Whether this engine's parser builds the same tree from pieces, tried once on a small drawing.
function parserTakesPieces(): boolean {
  if (takesPieces === undefined) {
    try {
      const doc = document.implementation.createHTMLDocument('');
      doc.open();
      for (const part of pieces(PIECES_PROBE, 7)) doc.write(part);
      doc.close();
      takesPieces = doc.body.innerHTML === new DOMParser().parseFromString(PIECES_PROBE, 'text/html').body.innerHTML;
    } catch {
      takesPieces = false;
    }
  }
  return takesPieces;
}

function taken(root: Element): SVGSVGElement {
  root.remove();
  return root as SVGSVGElement;
}

// Whether the purifier would keep every node of the tree as it is; yields now and then, so that
// a large drawing can be checked between paints.
function* plainTree(root: Element): Generator<void, boolean> {
  const neutralVerdicts: NeutralVerdicts = new Map();
  const stack: Node[] = [root];
  let seen = 0;
  while (stack.length > 0) {
    if (++seen % 256 === 0) yield;
    const node = stack.pop()!;
    if (node.nodeType === Node.TEXT_NODE) {
      // The purifier takes text that looks like markup for a threat.
      if ((node as Text).data.includes('<')) return false;
      continue;
    }
    // Comments, character data sections and processing instructions.
    if (node.nodeType !== Node.ELEMENT_NODE) return false;
    const el = node as Element;
    const tag = el.localName.toLowerCase();
    // An HTML element (inside a title, or after the drawing was left) is not drawing.
    if (el.namespaceURI !== SVG_NS || !PLAIN_TAGS.has(tag)) return false;
    // By name: reading the attribute nodes would make a node of each, for every attribute of a
    // large drawing.
    for (const name of el.getAttributeNames()) {
      const value = el.getAttribute(name)!;
      const plain = PLAIN_VALUE.test(value);
      // Empty and padded values are left to the purifier (it trims values), and so is markup in a
      // value: the purifier removes breakouts and self-closing tags outside its attribute check.
      if (!plain && (value === '' || value !== value.trim() || /[<>]/.test(value))) return false;
      // An animation's target naming a link is removed outside that check too.
      if (value.includes('href') && name.toLowerCase() === 'attributename') return false;
      if (!attributeKept(tag, name, value, plain, neutralVerdicts)) return false;
    }
    for (let c = el.firstChild; c; c = c.nextSibling) stack.push(c);
  }
  return true;
}

export function sanitizeHtml(markup: string): string {
  return purifier.sanitize(markup, { USE_PROFILES: { html: true }, FORBID_TAGS: ['style', 'form', 'input'] });
}

export function svgDataUrl(markup: string): string {
  return cleanSvgDataUrl(sanitizeSvg(markup));
}

/** UTF-8 safe base64 data URL of markup that is clean already (an import's, or the page's own). */
export function cleanSvgDataUrl(markup: string): string {
  return `data:image/svg+xml;base64,${base64Of(new TextEncoder().encode(markup))}`;
}

/** The same, encoded a piece at a time between paints (a large drawing's picture). */
export async function cleanSvgDataUrlInSlices(markup: string, clock: SliceClock): Promise<string> {
  return `data:image/svg+xml;base64,${(await inSlices(base64Pieces(markup), clock)).join('')}`;
}

// The base64 of the markup's UTF-8 in pieces whose joining is the base64 of the whole: the text
// is cut as the parser's pieces are (never inside a surrogate pair, whose halves would each encode
// as a replacement), and each piece of bytes is a whole number of three-byte groups, the rest
// carried over to the next.
export function* base64Pieces(markup: string, pieceChars = PARSE_PIECE): Generator<void, string[]> {
  const encoder = new TextEncoder();
  const out: string[] = [];
  let carry = new Uint8Array(0);
  for (const text of pieces(markup, pieceChars)) {
    const bytes = encoder.encode(text);
    const all = new Uint8Array(carry.length + bytes.length);
    all.set(carry);
    all.set(bytes, carry.length);
    const whole = all.length - (all.length % 3);
    out.push(base64Of(all.subarray(0, whole)));
    carry = all.slice(whole);
    yield;
  }
  if (carry.length > 0) out.push(base64Of(carry));
  return out;
}

// The engine's own encoder where it has one; else one character per byte, a chunk at a time,
// joined once (a chunk spread into the call's arguments took about a second for a 4 MB import).
function base64Of(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += 0x8000) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000) as unknown as number[]));
  }
  return btoa(parts.join(''));
}
