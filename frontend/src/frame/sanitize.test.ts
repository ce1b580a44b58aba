import { describe, expect, it } from 'vitest';
import { sanitizeSvg } from './sanitize';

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
