import { describe, expect, it } from 'vitest';
import { parseDeclarations, readOrigin, resolveDrawing, specificity } from './resolve';
import { sanitizedRoot } from './svg';

const NS = 'http://www.w3.org/2000/svg';

function resolved(content: string, rootAttrs = 'viewBox="0 0 200 100"'): Element {
  const root = new DOMParser().parseFromString(`<svg xmlns="${NS}" ${rootAttrs}>${content}</svg>`, 'image/svg+xml')
    .documentElement;
  resolveDrawing(root);
  return root;
}

const styleOf = (el: Element | null) =>
  Object.fromEntries([...parseDeclarations(el?.getAttribute('style') ?? '')].map(([k, d]) => [k, d.value]));

describe('style sheets written into the elements', () => {
  it('applies class, id and type rules under the cascade, the own style winning', () => {
    const root = resolved(
      '<style>rect{fill:red;stroke-width:9} .st0{fill:none;stroke:#000} #a{stroke-width:3} ' +
        '.st1{opacity:.5 !important}</style>' +
      '<rect id="a" class="st0 st1" style="stroke:blue;opacity:1" width="5" height="5"/>' +
      '<rect class="st0" fill="green" width="5" height="5"/>',
    );
    const [a, b] = Array.from(root.getElementsByTagName('rect'));
    expect(styleOf(a)).toEqual({ fill: 'none', stroke: 'blue', 'stroke-width': '3', opacity: '.5' });
    // A rule beats a presentation attribute, as in the browser.
    expect(styleOf(b)).toEqual({ fill: 'none', stroke: '#000', 'stroke-width': '9' });
    expect(root.getElementsByTagName('style')).toHaveLength(0);
    expect(root.querySelector('[class]')).toBeNull();
  });

  it.each([
    ['a media rule', '@media print { .st0 { fill: red } } .st0{stroke:#000}'],
    ['a state rule', '.st0:hover{fill:red} .st0{stroke:#000}'],
  ])('keeps a sheet with %s for the canvas, writing what it can', (_name, css) => {
    const root = resolved(`<style>${css}</style><path class="st0" d="M0 0H5"/>`);
    expect(styleOf(root.querySelector('path'))).toEqual({ stroke: '#000' });
    expect(root.getElementsByTagName('style')).toHaveLength(1);
    expect(root.querySelector('path')?.getAttribute('class')).toBe('st0');
  });

  it('ranks selectors as CSS does', () => {
    expect(specificity('#a .b rect')).toEqual([1, 1, 1]);
    expect(specificity('g > path[fill]')).toEqual([0, 1, 2]);
    expect(specificity('.a.b')).toEqual([0, 2, 0]);
  });

  it('keeps semicolons inside a url', () => {
    expect(parseDeclarations('fill:url("data:x;y");stroke:none').get('fill')?.value).toBe('url("data:x;y")');
  });
});

describe('transform origins folded into the transform', () => {
  it.each([
    ['attribute lengths', 'transform-origin="50 25"', 'translate(50 25) rotate(90) translate(-50 -25)'],
    ['style centre keyword', 'style="transform-origin:center"', 'translate(100 50) rotate(90) translate(-100 -50)'],
    ['percentages of the view box', 'transform-origin="25% 100%"', 'translate(50 100) rotate(90) translate(-50 -100)'],
    ['keywords in either order', 'transform-origin="bottom right"', 'translate(200 100) rotate(90) translate(-200 -100)'],
    ['one keyword', 'transform-origin="top"', 'translate(100 0) rotate(90) translate(-100 0)'],
    ['the default', 'transform-origin="0 0"', 'rotate(90)'],
    ['millimetres', 'transform-origin="10mm 0"', 'translate(37.795275591 0) rotate(90) translate(-37.795275591 0)'],
  ])('%s', (_name, origin, want) => {
    const root = resolved(`<rect ${origin} transform="rotate(90)" width="10" height="10"/>`);
    const rect = root.querySelector('rect')!;
    expect(rect.getAttribute('transform')).toBe(want);
    expect(rect.hasAttribute('transform-origin')).toBe(false);
    expect(styleOf(rect)['transform-origin']).toBeUndefined();
  });

  it('leaves an origin that a style transform turns about', () => {
    const root = resolved('<rect style="transform:rotate(45deg);transform-origin:center" width="10" height="10"/>');
    expect(styleOf(root.querySelector('rect'))).toEqual({ transform: 'rotate(45deg)', 'transform-origin': 'center' });
  });

  it('reads no origin it cannot place', () => {
    expect(readOrigin('50%', undefined)).toBeUndefined();
    expect(readOrigin('junk', { width: 1, height: 1 })).toBeUndefined();
  });
});

describe('percentage lengths in user units of their viewport', () => {
  it('resolves against the drawing view box, not a size around it', () => {
    const root = resolved('<rect x="50%" y="50%" width="50%" height="50%"/><circle r="10%" cx="10" cy="10%"/>');
    const rect = root.querySelector('rect')!;
    expect(['x', 'y', 'width', 'height'].map((k) => rect.getAttribute(k))).toEqual(['100', '50', '100', '50']);
    const circle = root.querySelector('circle')!;
    expect(Number(circle.getAttribute('r'))).toBeCloseTo((Math.hypot(200, 100) / Math.SQRT2) * 0.1, 6);
    expect(circle.getAttribute('cy')).toBe('10');
  });

  it('resolves inside a nested viewport against its own view box, and leaves pattern units alone', () => {
    const root = resolved(
      '<svg x="50%" width="100" height="100" viewBox="0 0 10 10"><rect width="50%" height="10%"/></svg>' +
        '<pattern id="p"><rect width="50%" height="50%"/></pattern>',
    );
    const nested = root.querySelector('svg')!;
    expect(nested.getAttribute('x')).toBe('100');
    expect(nested.querySelector('rect')!.getAttribute('width')).toBe('5');
    expect(nested.querySelector('rect')!.getAttribute('height')).toBe('1');
    expect(root.querySelector('pattern rect')!.getAttribute('width')).toBe('50%');
  });
});

describe('import', () => {
  it('reads styles that come from DTD entities and resolves the sheet once', () => {
    const markup =
      '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" ' +
      '"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [\n<!ENTITY ns_svg "http://www.w3.org/2000/svg">\n' +
      '<!ENTITY st0 "fill:none;stroke:#000000;">\n]>\n' +
      '<svg xmlns="&ns_svg;" viewBox="0 0 10 10"><style>.w{stroke-width:2}</style>' +
      '<path class="w" style="&st0;" d="M0 0L10 10"/></svg>';
    const root = sanitizedRoot(markup)!;
    expect(root).toBeDefined();
    expect(styleOf(root.querySelector('path'))).toEqual({ fill: 'none', stroke: '#000000', 'stroke-width': '2' });
    expect(root.outerHTML).not.toContain('&amp;');
  });
});
