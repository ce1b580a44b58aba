// Markup that reaches the DOM goes through here first: imported SVG, previews, assistant
// answers. Scripts, event handlers, foreign objects and references outside the document are
// removed.
//
// Use: `<div dangerouslySetInnerHTML={{ __html: sanitizeSvg(markup) }} />`, or for rich text
// `sanitizeHtml(text)`. For an <img src>, `svgDataUrl(markup)` gives a data URL of the cleaned SVG.
import DOMPurify from 'dompurify';

// A purifier of our own, so its hook does not reach other users of the library.
const purifier = DOMPurify(window);

// References stay inside the document: "#id" and embedded bitmaps, nothing fetched.
const INNER_REFERENCE = /^\s*(?:#|data:image\/(?:png|jpe?g|gif|webp|bmp);)/i;

purifier.addHook('uponSanitizeAttribute', (_node, data) => {
  const name = data.attrName.toLowerCase();
  if ((name === 'href' || name === 'xlink:href') && !INNER_REFERENCE.test(data.attrValue)) data.keepAttr = false;
  // url(...) in presentation attributes may only point inside the document.
  if (/url\(\s*['"]?\s*(?!#)/i.test(data.attrValue)) data.keepAttr = false;
});

export function sanitizeSvg(markup: string): string {
  return purifier.sanitize(markup, {
    USE_PROFILES: { svg: true, svgFilters: true },
    ADD_TAGS: ['use'],
    FORBID_TAGS: ['foreignObject', 'script'],
  });
}

export function sanitizeHtml(markup: string): string {
  return purifier.sanitize(markup, { USE_PROFILES: { html: true }, FORBID_TAGS: ['style', 'form', 'input'] });
}

export function svgDataUrl(markup: string): string {
  const clean = sanitizeSvg(markup);
  const bytes = new TextEncoder().encode(clean);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:image/svg+xml;base64,${btoa(bin)}`;
}
