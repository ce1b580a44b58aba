import { describe, expect, it } from 'vitest';
import { decodeDataUrlText, displayMarkup, displayMarkupOf, parseSvgLength, sanitizedRoot, sanitizeSvg, soleEmbeddedRaster, svgSize } from './svg';
import { cleanSvgDataUrl } from '../frame/sanitize';
import { pictureFromSelection } from './imports';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const svg = (body: string, attrs = 'viewBox="0 0 20 10"') => `<svg xmlns="http://www.w3.org/2000/svg" ${attrs}>${body}</svg>`;

describe('sanitizeSvg', () => {
  it.each([
    ['script', svg('<script>alert(1)</script><rect width="1" height="1"/>'), /script|alert/],
    ['event handler', svg('<rect width="1" height="1" onclick="alert(1)"/>'), /onclick/],
    ['foreignObject', svg('<foreignObject><div>x</div></foreignObject>'), /foreignObject|div/i],
    ['outside link', svg('<image href="http://example.invalid/a.png" width="1" height="1"/>'), /example/],
    ['javascript link', svg('<a href="javascript:alert(1)"><rect width="1" height="1"/></a>'), /javascript/],
    ['outside paint', svg('<rect width="1" height="1" fill="url(https://example.invalid/p#g)"/>'), /example/],
    ['outside use', svg('<use href="https://example.invalid/a.svg#x"/>'), /example/],
    ['use of a data document', svg('<use href="data:image/svg+xml;base64,PHN2Zy8+#x"/>'), /data:/],
  ])('drops %s', (_n, markup, bad) => {
    const out = sanitizeSvg(markup)!;
    expect(out).toMatch(/^<svg/);
    expect(out).not.toMatch(bad);
  });

  it('keeps drawing, embedded pictures and the view box, and tags drawable elements', () => {
    const out = sanitizeSvg(svg(`<g><path d="M0 0L1 1"/><image href="${PNG}" width="2" height="2"/></g>`))!;
    expect(out).toContain('viewBox="0 0 20 10"');
    expect(out).toContain(`href="${PNG}"`);
    expect(out).toMatch(/<path[^>]*data-qv-node="n1"/);
    expect(out).toMatch(/<image[^>]*data-qv-node="n2"/);
    expect(out).not.toMatch(/<g[^>]*data-qv-node/);
  });

  it('keeps repeated elements and embedded SVG pictures', () => {
    const inner = 'data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=';
    const out = sanitizeSvg(svg(`<defs><path id="p" d="M0 0L1 1"/></defs><use href="#p" fill="url(#g)"/><image href="${inner}" width="2" height="2"/>`))!;
    expect(out).toMatch(/<use[^>]*href="#p"/);
    expect(out).toContain('fill="url(#g)"');
    expect(out).toMatch(/<use[^>]*data-qv-node=/);
    expect(out).toContain(`href="${inner}"`);
  });

  it('refuses text that is no SVG', () => {
    expect(sanitizeSvg('<html><body>hi</body></html>')).toBeUndefined();
    expect(sanitizeSvg('not markup')).toBeUndefined();
  });
});

describe('svg size', () => {
  it.each([
    ['10mm', 10 * 96 / 25.4],
    ['2in', 192],
    ['30', 30],
    ['50%', undefined],
    ['-3', undefined],
    ['abc', undefined],
  ])('length %s', (text, want) => {
    const got = parseSvgLength(text);
    if (want === undefined) expect(got).toBeUndefined();
    else expect(got).toBeCloseTo(want, 9);
  });

  const el = (attrs: string) => new DOMParser().parseFromString(svg('', attrs), 'image/svg+xml').documentElement;
  it.each([
    ['view box only', 'viewBox="0 0 20 10"', { width: 20, height: 10 }],
    ['width and height', 'width="40" height="30" viewBox="0 0 20 10"', { width: 40, height: 30 }],
    ['width with the view box ratio', 'width="40" viewBox="0 0 20 10"', { width: 40, height: 20 }],
    ['nothing to go by', '', undefined],
  ])('%s', (_n, attrs, want) => {
    expect(svgSize(el(attrs))).toEqual(want);
  });
});

describe('displayMarkup', () => {
  // The picture keeps the drawing's own aspect rule: a square view box in a 200 x 100 root is
  // shown as the file shows it (centred by default), never stretched.
  it.each([
    ['', null],
    [' preserveAspectRatio="xMinYMin slice"', 'xMinYMin slice'],
    [' preserveAspectRatio="none"', 'none'],
  ])('%s', (rule, want) => {
    const shown = displayMarkup(svg('<rect width="100" height="100"/>', `viewBox="0 0 100 100" width="200" height="100"${rule}`))!;
    const root = new DOMParser().parseFromString(shown.markup, 'image/svg+xml').documentElement;
    expect([shown.width, shown.height]).toEqual([200, 100]);
    expect(root.getAttribute('preserveAspectRatio')).toBe(want);
  });

  // Given the root's markup, only the start tag is written anew: the result must be the root's
  // whole serialisation after the change.
  it.each([
    ['a size and no view box', svg('<path d="M0 0"/>', 'width="10mm" height="5mm"')],
    ['a view box alone', svg('<g><path d="M0 0"/></g>text')],
    ['links in another namespace', '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="4" height="4"><use xlink:href="#a"/><title>a &amp; "b" &lt;</title></svg>'],
    ['a link whose namespace the root does not declare', '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><use xlink:href="#a"/></svg>'],
    ['no content', svg('')],
  ])('writes only the start tag anew for %s', (_n, markup) => {
    const root = sanitizedRoot(markup)!;
    const whole = sanitizedRoot(markup)!;
    const before = new XMLSerializer().serializeToString(root);
    expect(displayMarkupOf(root, before)).toEqual(displayMarkupOf(whole));
  });
});

describe('data URLs', () => {
  it('round-trips non-ASCII markup', () => {
    const m = svg('<text>Größe ✓</text>');
    expect(decodeDataUrlText(cleanSvgDataUrl(m))).toBe(m);
    expect(decodeDataUrlText('data:image/svg+xml,%3Csvg%2F%3E')).toBe('<svg/>');
  });

  it('finds the lone raster of a scanned page, and nothing when there is drawing too', () => {
    expect(soleEmbeddedRaster(svg(`<image href="${PNG}"/>`))).toBe(PNG);
    expect(soleEmbeddedRaster(svg(`<image href="${PNG}"/><path d="M0 0"/>`))).toBeUndefined();
    expect(soleEmbeddedRaster(svg(`<image href="${PNG}"/><image href="${PNG}"/>`))).toBeUndefined();
  });
});

describe('pictureFromSelection', () => {
  const measure = async () => ({ width: 30, height: 20 });
  it.each([
    ['png', [PNG], { sourceFormat: 'png', width: 30, svgMarkup: '' }],
    ['svg with markup', [cleanSvgDataUrl(svg('<rect/>')), svg('<rect/>'), 'svg'], { sourceFormat: 'svg', width: 20, height: 10 }],
    ['svg from the data URL alone', [cleanSvgDataUrl(svg('<rect/>'))], { sourceFormat: 'svg', width: 20 }],
    ['pdf page of paths', ['', svg('<path d="M0 0"/>'), 'pdf'], { sourceFormat: 'pdf', width: 20 }],
    ['pdf page that is one picture', ['', svg(`<image href="${PNG}"/>`), 'pdf'], { sourceFormat: 'pdf', src: PNG, svgMarkup: '' }],
  ] as const)('%s', async (_n, args, want) => {
    const r = await pictureFromSelection(args[0], args[1], args[2], measure);
    expect(r.ok).toBe(true);
    if (r.ok) expect(r.picture).toMatchObject(want);
  });

  // The import dialog sends the file's base name last, with null for what a bitmap has not.
  it.each([
    ['a bitmap', [PNG, null, null], 'photo', 'photo'],
    ['an SVG', [cleanSvgDataUrl(svg('<rect/>')), svg('<rect/>'), 'svg'], ' Logo ', 'Logo'],
    ['a DXF', ['', svg('<path d="M0 0"/>'), 'dxf'], 'plate', 'plate'],
    ['no name sent', [PNG, null, null], undefined, ''],
  ] as const)('names %s after its file', async (_n, args, fileName, name) => {
    const r = await pictureFromSelection(args[0], args[1], args[2], measure, fileName);
    expect(r.ok && r.picture.name).toBe(name);
  });

  it('the shown picture of an SVG is sanitised too', async () => {
    const r = await pictureFromSelection(PNG.replace('png', 'svg+xml'), svg('<script>x()</script><rect/>'), 'svg', measure);
    expect(r.ok).toBe(true);
    if (r.ok) {
      expect(r.picture.svgMarkup).not.toContain('script');
      expect(decodeDataUrlText(r.picture.src)).not.toContain('script');
    }
  });

  it.each([
    ['a picture that will not decode', [PNG], async () => { throw new Error('bad picture'); }, /bad picture/],
    ['a broken SVG', ['', '<svg', 'svg'], measure, /not an SVG/],
    ['no data URL', ['http://x/a.png'], measure, /not an image/],
  ] as const)('refuses %s', async (_n, args, m, msg) => {
    const r = await pictureFromSelection(args[0], args[1], args[2], m);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.message).toMatch(msg);
  });
});
