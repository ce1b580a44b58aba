import { describe, expect, it } from 'vitest';
import { DEFAULT_SHAPE_STYLE, SHAPE_KINDS, estimateTextWidth, shapeSvg, starPoints, textBox, textSvg, DEFAULT_TEXT } from './shapes';
import { sanitizeSvg } from './svg';

describe('shapes', () => {
  it.each(SHAPE_KINDS)('%s is a drawable SVG that survives sanitising', (kind) => {
    const svg = shapeSvg(kind)!;
    const clean = sanitizeSvg(svg)!;
    expect(clean).toMatch(/<(rect|circle|polygon|line)[^>]*data-qv-node/);
    expect(clean).toContain('viewBox="0 0 100');
  });

  it('keeps the border inside the box and honours no fill or border', () => {
    const r = shapeSvg('rectangle', { ...DEFAULT_SHAPE_STYLE, borderWidth: 4 })!;
    expect(r).toContain('x="2" y="2" width="96" height="96"');
    const bare = shapeSvg('circle', { ...DEFAULT_SHAPE_STYLE, fill: false, border: false })!;
    expect(bare).toContain('fill="none" stroke="none"');
    expect(bare).toContain('r="50"');
  });

  it('a colour that is not a colour cannot inject markup', () => {
    const svg = shapeSvg('rectangle', { ...DEFAULT_SHAPE_STYLE, fillColor: '"/><script>x()</script>' })!;
    expect(svg).not.toContain('script');
  });

  it.each([[5, 10], [3, 6], [1, 6]])('a star of %d points has %d corners', (n, corners) => {
    expect(starPoints(n)).toHaveLength(corners);
  });

  it('a custom shape needs two points; two make a line, more a polygon', () => {
    expect(shapeSvg('custom', DEFAULT_SHAPE_STYLE, { points: [[0, 0]] })).toBeUndefined();
    expect(shapeSvg('custom', DEFAULT_SHAPE_STYLE, { points: [[0, 0], [10, 10]] })).toContain('<polyline');
    expect(shapeSvg('custom', DEFAULT_SHAPE_STYLE, { points: [[0, 0], [10, 10], [0, 10]] })).toContain('<polygon');
  });
});

describe('text', () => {
  it('draws escaped text at size 36 with the chosen face', () => {
    const t = textSvg({ ...DEFAULT_TEXT, text: 'A<b>&', bold: true, spacing: 2 }, estimateTextWidth)!;
    expect(t.markup).toContain('font-size="36"');
    expect(t.markup).toContain('font-weight="bold"');
    expect(t.markup).toContain('letter-spacing="2"');
    expect(t.markup).toContain('>A&lt;b&gt;&amp;</text>');
    expect(textSvg({ ...DEFAULT_TEXT, text: '  ' })).toBeUndefined();
  });

  it.each([
    ['wide text fills the width', 240, 60, { x: 15, y: 60, width: 120, height: 30 }],
    ['tall text fills the height', 50, 100, { x: 45, y: 15, width: 60, height: 120 }],
  ])('%s of the 120 px box in the 150 px square', (_n, w, h, want) => {
    expect(textBox(w, h)).toEqual(want);
  });
});
