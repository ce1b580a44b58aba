// Markup that reaches the DOM goes through here first: imported SVG, previews, assistant
// answers. Scripts, event handlers, foreign objects and references outside the document are
// removed.
//
// Use: `<div dangerouslySetInnerHTML={{ __html: sanitizeSvg(markup) }} />`, or for rich text
// `sanitizeHtml(text)`. For an <img src>, `svgDataUrl(markup)` gives a data URL of the cleaned SVG.
// An import is read once with `sanitizeImportedSvg(markup)`, which gives the cleaned element.
import DOMPurify from 'dompurify';

// References stay inside the document: "#id" and embedded bitmaps, nothing fetched.
const INNER_REFERENCE = /^\s*(?:#|data:image\/(?:png|jpe?g|gif|webp|bmp);)/i;
// Imported drawings keep embedded pictures of every image type (an SVG picture is drawn as an
// image: no scripts run and nothing is fetched), so an import loses none of its content.
const IMPORT_REFERENCE = /^\s*(?:#|data:image\/)/i;

// Purifiers of our own, so their hooks do not reach other users of the library.
function guardedPurifier(reference: RegExp) {
  const p = DOMPurify(window);
  p.addHook('uponSanitizeAttribute', (node, data) => {
    const name = data.attrName.toLowerCase();
    if (name === 'href' || name === 'xlink:href') {
      // <use> only repeats elements of the same document.
      const inner = node.nodeName.toLowerCase() === 'use' ? /^\s*#/.test(data.attrValue) : reference.test(data.attrValue);
      if (!inner) data.keepAttr = false;
    }
    // url(...) in presentation attributes may only point inside the document.
    if (/url\(\s*['"]?\s*(?!#)/i.test(data.attrValue)) data.keepAttr = false;
  });
  return p;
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
  const frag = importPurifier.sanitize(markup, { ...SVG_CONFIG, RETURN_DOM_FRAGMENT: true });
  const root = frag?.querySelector('svg');
  return root && root.namespaceURI === 'http://www.w3.org/2000/svg' ? (root as SVGSVGElement) : undefined;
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
