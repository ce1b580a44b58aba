import { describe, expect, it } from 'vitest';
import { runWhole } from './slices';
import { base64Pieces, cleanSvgDataUrl, cleanSvgDataUrlInSlices, parsedInPieces, pieces, plainDrawing, purifiedImport, sanitizeImportedSvg, sanitizeImportedSvgInSlices, sanitizeSvg } from './sanitize';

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

describe('data URLs encoded in pieces', () => {
  // Characters of one to four bytes, so that pieces of every size end inside a character's
  // bytes, inside a three-byte group and (in characters) between a surrogate pair's halves.
  const markup = `<svg>${'a é€😀'.repeat(40)}</svg>`;

  it.each([2, 3, 4, 5, 7, 64, 1000])('joins to the whole markup\'s encoding in pieces of %i characters', (piece) => {
    const whole = cleanSvgDataUrl(markup).slice('data:image/svg+xml;base64,'.length);
    const gen = base64Pieces(markup, piece);
    let r = gen.next();
    while (!r.done) r = gen.next();
    expect(r.value.join('')).toBe(whole);
  });

  it('gives the data URL of the whole, empty markup included', async () => {
    const clock = { due: () => true, next: () => Promise.resolve() };
    for (const m of [markup, '']) expect(await cleanSvgDataUrlInSlices(m, clock)).toBe(cleanSvgDataUrl(m));
  });
});

// An import the purifier would keep whole skips its walk: the result must be the purifier's own,
// and anything it would change must go through it.
describe('imports taken without the purifier\'s walk', () => {
  const doc = (body: string, rootAttrs = 'viewBox="0 0 10 10"') =>
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" ${rootAttrs}>${body}</svg>`;
  const serialised = (root: Element | undefined) => root && new XMLSerializer().serializeToString(root);
  const PNG = 'data:image/png;base64,iVBORw0KGgo=';

  it.each([
    ['rows of paths', doc('<path id="p0" fill="none" stroke="#000" stroke-width="0.2" d="M1 2L3 4Z"/><path id="p1" d="m1 1h2v2z"/>')],
    ['groups, repeats and definitions', doc('<defs><linearGradient id="g" gradientUnits="userSpaceOnUse" gradientTransform="rotate(45)"><stop offset="0" stop-color="red"/></linearGradient><clipPath id="c" clipPathUnits="objectBoundingBox"><circle r="2"/></clipPath></defs><g transform="translate(1 2)" clip-path="url(#c)"><rect width="2" height="2" style="fill:url(#g);stroke:#000"/><use xlink:href="#c"/><use href="#c"/></g>')],
    ['text, a title and character references', doc('\n  <title>Plate &amp; lid</title>\n  <text x="1" y="2" font-family="Sans">Hi &amp; &#233; &#x20AC; "q" \'a\' &gt;<tspan dx="1">!</tspan></text>\n')],
    ['an embedded picture', doc(`<image width="2" height="2" href="${PNG}"/><image width="2" height="2" xlink:href="${PNG}"/>`)],
    ['a prolog, a doctype and node ids of an earlier import', '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n' + doc('<g data-qv-node="n0"><path data-qv-node="n1" d="M0 0"/></g>', 'width="10mm" height="5mm" preserveAspectRatio="xMidYMid meet" xml:space="preserve"')],
  ])('takes %s as the purifier leaves it', (_n, markup) => {
    const plain = plainDrawing(markup);
    expect(plain).toBeDefined();
    expect(serialised(plain)).toBe(serialised(purifiedImport(markup)));
  });

  it.each([
    ['a script', doc('<script>alert(1)</script><path d="M0 0"/>'), /script|alert/],
    ['an event handler', doc('<path d="M0 0" onclick="alert(1)"/>'), /onclick/],
    ['an event handler on the root', doc('<path d="M0 0"/>', 'onload="alert(1)"'), /onload/],
    ['a foreign object', doc('<foreignObject><div>x</div></foreignObject>'), /foreignObject|div/i],
    ['a javascript link', doc('<a href="javascript:alert(1)"><path d="M0 0"/></a>'), /javascript/],
    ['an outside picture', doc('<image href="https://example.invalid/a.png" width="1" height="1"/>'), /example/],
    ['an outside use', doc('<use href="https://example.invalid/a.svg#x"/>'), /example/],
    ['a use of a data document', doc('<use href="data:image/svg+xml;base64,PHN2Zy8+#x"/>'), /data:/],
    ['an outside paint', doc('<rect width="1" height="1" fill="url(https://example.invalid/p#g)"/>'), /example/],
    ['an outside paint in a style', doc('<rect width="1" height="1" style="fill:url(//example.invalid/p)"/>'), /example/],
    // The purifier keeps a style sheet; only it decides.
    ['a style sheet', doc('<style>rect{fill:red}</style><rect width="1" height="1"/>'), null],
    ['an animation that sets a link', doc('<a><set attributeName="href" to="javascript:alert(1)"/><path d="M0 0"/></a>'), /javascript/],
    ['HTML inside a title', doc('<title><img src="x" onerror="alert(1)"/></title>'), /onerror|<img/],
    ['markup as text', doc('<text>&lt;img src=x onerror=alert(1)&gt;</text>'), /<img/],
    ['a comment', doc('<!-- <img src=x onerror=alert(1)> --><path d="M0 0"/>'), /onerror/],
    ['a breakout of the drawing', doc('</svg><img src="x" onerror="alert(1)"><svg>'), /onerror/],
    ['markup before the drawing', `<p>hi</p>${doc('<path d="M0 0"/>')}`, /<p>|hi/],
    ['markup after the drawing', `${doc('<path d="M0 0"/>')}<img src="x" onerror="alert(1)">`, /onerror/],
    ['a drawing element read as HTML', doc('<desc><path d="M0 0"/></desc>'), /<path/],
    ['a scheme in a presentation value', doc('<path d="M0 0" fill="javascript:alert(1)"/>'), /javascript/],
    ['an id that shadows the document', doc('<path id="cookie" d="M0 0"/>'), /cookie/],
    ['an editor\'s own elements', doc('<sodipodi:namedview pagecolor="#fff"/><path d="M0 0"/>'), /sodipodi/],
    ['an editor\'s own attributes', doc('<path inkscape:label="Layer" d="M0 0"/>'), /inkscape/],
    ['a padded value', doc('<path d=" M0 0 "/>'), /d=" /],
    ['a comment breakout in a value', doc('<path d="M0 0" class="a--&gt;b"/>'), /class/],
    ['a title breakout in a value', doc('<path d="M0 0" fill="red&lt;/title&gt;"/>'), /title/],
    ['a self-closing tag in a value', doc('<path d="M0 0" class="a/&gt;"/>'), null],
    ['a link named as a target on a drawing element', doc('<g attributeName="xlink:href"><path d="M0 0"/></g>'), /attributeName/i],
  ])('leaves %s to the purifier', (_n, markup, bad) => {
    expect(plainDrawing(markup)).toBeUndefined();
    const clean = serialised(sanitizeImportedSvg(markup));
    expect(clean).toBe(serialised(purifiedImport(markup)));
    if (bad) expect(clean).not.toMatch(bad);
  });

  // Checked in slices (a large import), the page getting its turns, with the same outcome.
  it('gives in slices what it gives at once', async () => {
    let turns = 0;
    const alwaysDue = { due: () => true, next: async () => void turns++ };
    const many = doc('<path d="M0 0h1"/>'.repeat(2000));
    for (const markup of [many, doc('<path inkscape:label="Layer" d="M0 0"/>'), doc('<script>alert(1)</script><path d="M0 0"/>'), '<p>no drawing</p>']) {
      expect(serialised(await sanitizeImportedSvgInSlices(markup, alwaysDue))).toBe(serialised(sanitizeImportedSvg(markup)));
    }
    expect(turns).toBeGreaterThan(1);
  });

  // The verdict on an attribute whose value has no scheme or markup is asked once per name: for
  // each name, whether the drawing is taken must follow what the purifier does with it.
  it.each(['fill', 'd', 'transform', 'class', 'style', 'opacity', 'href', 'xlink:href', 'onmouseover', 'formaction', 'data-x', 'srcdoc', 'values', 'from', 'to', 'by'])(
    'asks the purifier about %s',
    (name) => {
      const markup = doc(`<rect width="1" height="1" ${name}="alert(1) 0.5 #a"/>`);
      const kept = /alert/.test(serialised(purifiedImport(markup)) ?? '');
      const plain = plainDrawing(markup);
      expect(plain !== undefined).toBe(kept);
      if (plain) expect(serialised(plain)).toBe(serialised(purifiedImport(markup)));
    },
  );
});

// A large drawing is parsed a piece at a time (the page's own engine is checked end to end, as
// this DOM's parser takes no pieces): the pieces are the markup, cut nowhere a character's halves
// would part.
describe('markup parsed in pieces', () => {
  it.each([
    ['plain text', 'abcdefgh', 3, ['abc', 'def', 'gh']],
    ['one piece', 'abc', 10, ['abc']],
    ['a character of two halves', 'ab\u{1F600}cd', 3, ['ab\u{1F600}', 'cd']],
    ['a line break of two', 'ab\r\ncd', 3, ['ab\r\n', 'cd']],
    ['pieces of nothing', 'abc', 0, ['a', 'b', 'c']],
    ['no markup', '', 4, []],
  ])('%s', (_n, markup, size, want) => {
    expect([...pieces(markup, size)]).toEqual(want);
  });

  it('gives the tree of a parse at once', () => {
    const markup = '<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0" fill="a&amp;b"/><title>a &lt; b</title></svg>';
    const tree = runWhole(parsedInPieces(markup, 5));
    expect(tree?.body.innerHTML).toBe(new DOMParser().parseFromString(markup, 'text/html').body.innerHTML);
  });
});
