import { describe, expect, it } from 'vitest';
import Konva from 'konva';
import { parseTransformList, svgOutline, transformPathData } from './guideOutline';

// Corner points of an outline's path data, to compare geometry rather than text.
const points = (d: string) => Konva.Path.parsePathData(d).filter((s) => s.command !== 'z').map((s) => s.points.slice(-2).map((v) => Math.round(v * 1000) / 1000));

describe('transform lists', () => {
  it.each([
    ['translate(10 20)', [1, 0, 0, 1, 10, 20]],
    ['scale(2)', [2, 0, 0, 2, 0, 0]],
    ['translate(10,0) scale(2,3)', [2, 0, 0, 3, 10, 0]],
    ['rotate(90 10 10)', [0, 1, -1, 0, 20, 0]],
    ['matrix(1 0 0 1 5 6) bogus(3)', [1, 0, 0, 1, 5, 6]],
  ])('%s', (text, want) => {
    expect(parseTransformList(text).map((v) => Math.round(v * 1e9) / 1e9 + 0)).toEqual(want);
  });
});

describe('SVG outlines', () => {
  it('shapes under group transforms end up where they are drawn, in the view box from its origin', () => {
    const o = svgOutline(
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="10 10 100 50">' +
        '<g transform="translate(10 10)"><rect x="0" y="0" width="20" height="10"/></g>' +
        '<polygon points="60,10 70,10 70,20" transform="scale(1)"/>' +
        '<defs><rect width="99" height="99"/></defs></svg>',
    )!;
    expect(o).toMatchObject({ viewBoxWidth: 100, viewBoxHeight: 50 });
    expect(points(o.pathData)).toEqual([[0, 0], [20, 0], [20, 10], [0, 10], [50, 0], [60, 0], [60, 10]]);
  });

  it('arcs become lines that stay on the transformed curve', () => {
    const d = transformPathData('M0 0A10 10 0 0 1 20 0', [2, 0, 0, 1, 0, 0]);
    const pts = points(d);
    expect(pts.at(-1)).toEqual([40, 0]);
    // Half way round the half circle: its top, x doubled by the scale.
    expect(pts).toContainEqual([20, -10]);
  });

  it.each([
    ['no shapes', '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><text>hi</text></svg>'],
    ['no size', '<svg xmlns="http://www.w3.org/2000/svg"><rect width="5" height="5"/></svg>'],
    ['not SVG', '<html></html>'],
  ])('refuses a drawing with %s', (_n, markup) => {
    expect(svgOutline(markup)).toBeUndefined();
  });
});
