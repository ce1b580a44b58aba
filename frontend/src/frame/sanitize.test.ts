import { describe, expect, it } from 'vitest';
import { cleanSvgDataUrl, sanitizeSvg } from './sanitize';

describe('markup sanitising', () => {
  it.each([
    ['script element', '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script><rect width="5" height="5"/></svg>', /<script/],
    ['event handler', '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><rect width="5" height="5"/></svg>', /onload/],
    ['outside image', '<svg xmlns="http://www.w3.org/2000/svg"><image href="https://example.com/x.png"/></svg>', /example\.com/],
    ['javascript link', '<svg xmlns="http://www.w3.org/2000/svg"><a href="javascript:alert(1)"><rect/></a></svg>', /javascript:/],
    ['foreign object', '<svg xmlns="http://www.w3.org/2000/svg"><foreignObject><div>x</div></foreignObject></svg>', /foreignObject/i],
    ['outside use', '<svg xmlns="http://www.w3.org/2000/svg"><use href="https://example.com/a.svg#x"/></svg>', /example\.com/],
    ['outside paint', '<svg xmlns="http://www.w3.org/2000/svg"><rect fill="url(https://example.com/p)"/></svg>', /example\.com/],
  ])('removes a %s', (_name, markup, bad) => {
    const clean = sanitizeSvg(markup);
    expect(clean).not.toMatch(bad);
    expect(clean).toMatch(/^<svg/);
  });

  it('keeps drawing, inner references and embedded bitmaps', () => {
    const markup =
      '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10">' +
      '<defs><path id="p" d="M0 0L10 10"/><linearGradient id="g"/></defs><use href="#p" stroke="url(#g)"/>' +
      '<image href="data:image/png;base64,iVBORw0KGgo=" width="2" height="2"/></svg>';
    const clean = sanitizeSvg(markup);
    expect(clean).toContain('d="M0 0L10 10"');
    expect(clean).toContain('href="#p"');
    expect(clean).toContain('stroke="url(#g)"');
    expect(clean).toContain('viewBox="0 0 10 10"');
    expect(clean).toContain('data:image/png;base64,iVBORw0KGgo=');
  });
});

describe('data URLs of clean markup', () => {
  // Longer than one chunk of the fallback, with characters of two, three and four bytes.
  const markup = `<svg xmlns="http://www.w3.org/2000/svg"><text>é€😀</text>${'<path d="M0 0h1"/>'.repeat(4000)}</svg>`;
  const latin1 = (bytes: Uint8Array) => Array.from(bytes, (b) => String.fromCharCode(b)).join('');
  const engineEncoder = { value(this: Uint8Array) { return btoa(latin1(this)); }, configurable: true };

  it.each([
    ['without', undefined],
    ['with', engineEncoder],
  ])('encodes the UTF-8 bytes whole, %s the engine\'s own encoder', (_, encoder) => {
    const proto = Uint8Array.prototype as { toBase64?: unknown };
    const had = Object.getOwnPropertyDescriptor(proto, 'toBase64');
    if (encoder) Object.defineProperty(proto, 'toBase64', encoder);
    else delete proto.toBase64;
    try {
      const url = cleanSvgDataUrl(markup);
      expect(url.startsWith('data:image/svg+xml;base64,')).toBe(true);
      const bytes = Uint8Array.from(atob(url.slice(url.indexOf(',') + 1)), (c) => c.charCodeAt(0));
      expect(new TextDecoder().decode(bytes)).toBe(markup);
    } finally {
      if (had) Object.defineProperty(proto, 'toBase64', had);
      else delete proto.toBase64;
    }
  });
});
