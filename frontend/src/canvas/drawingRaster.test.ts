import { describe, expect, it } from 'vitest';
import { contextColourCheck, paintShapes, planDrawing, strictTransform, type DrawingPlan, type Outline, type PaintTarget } from './drawingRaster';
import { parseTransform } from './svggeom';
import { runWhole } from '../frame/slices';

const anyColour = (v: string) => /^(#[0-9a-f]{3,8}|[a-z]+|rgba?\([^)]*\))$/i.test(v) && v !== 'notacolour';

function plan(body: string, rootAttrs = 'width="100" height="50" viewBox="0 0 200 100"'): DrawingPlan | undefined {
  const markup = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" ${rootAttrs}>${body}</svg>`;
  const root = new DOMParser().parseFromString(markup, 'image/svg+xml').documentElement;
  return runWhole(planDrawing(root, anyColour));
}

const close = (a: number[], b: number[]) => a.every((v, i) => Math.abs(v - b[i]) < 1e-9);

describe('plain drawings read for painting', () => {
  it('inherits paint down groups, the style attribute over attributes, transforms composed', () => {
    const p = plan(
      '<title>t</title><defs><path id="d" d="M0 0"/></defs>' +
        '<g stroke="red" stroke-width="2" transform="translate(10 20)" inkscape:label="Layer 1" class="x">' +
        '<path d="M0 0L5 5" fill="none" style="stroke:blue;stroke-dasharray:1,2" transform="scale(2)"/>' +
        '<rect width="10" height="4" rx="3" fill-opacity="50%"/>' +
        '<g display="none"><circle r="5"/></g>' +
        '<circle r="0"/><polygon points="0,0 4,0 4,4 9"/><line x2="5" opacity="0.5"/>' +
        '</g>',
    )!;
    expect(p).toBeDefined();
    expect(p.view).toEqual([0.5, 0, 0, 0.5, 0, 0]);
    const [path, rect, poly, line] = p.shapes;
    expect(p.shapes).toHaveLength(4);
    expect(path.outline).toEqual({ kind: 'path', d: 'M0 0L5 5' });
    expect(path.paint).toMatchObject({ fill: null, stroke: 'blue', strokeWidth: 2, dash: [1, 2] });
    expect(path.matrix).toEqual([2, 0, 0, 2, 10, 20]);
    // One corner radius given: the other follows it, both within half the sides.
    expect(rect.outline).toEqual({ kind: 'rect', x: 0, y: 0, width: 10, height: 4, rx: 3, ry: 2 });
    expect(rect.paint).toMatchObject({ fill: 'black', fillOpacity: 0.5, stroke: 'red' });
    expect(rect.matrix).toEqual([1, 0, 0, 1, 10, 20]);
    // A last odd coordinate is dropped, as the browser stops there.
    expect(poly.outline).toEqual({ kind: 'poly', points: [0, 0, 4, 0, 4, 4], closed: true });
    // A line is only stroked, so its own opacity stays its own.
    expect(line.opacity).toBe(0.5);
  });

  it.each([
    ['a gradient', '<rect width="1" height="1" fill="url(#g)"/>'],
    ['the current colour', '<rect width="1" height="1" fill="currentColor"/>'],
    ['a colour the canvas does not read', '<rect width="1" height="1" fill="notacolour"/>'],
    ['group opacity', '<g opacity="0.5"><rect width="1" height="1"/></g>'],
    ['opacity over fill and stroke', '<rect width="1" height="1" stroke="red" opacity="0.5"/>'],
    ['text', '<text>Hi</text>'],
    ['a repeat', '<use href="#a"/>'],
    ['a clip', '<rect width="1" height="1" clip-path="url(#c)"/>'],
    ['a marker', '<path d="M0 0L1 1" marker-end="url(#m)"/>'],
    ['a style sheet', '<style>rect{fill:red}</style><rect width="1" height="1"/>'],
    ['a malformed transform', '<rect width="1" height="1" transform="rotate(1,2)"/>'],
    ['a transform in the style', '<rect width="1" height="1" style="transform:rotate(5deg)"/>'],
    ['a length in other units', '<rect width="1mm" height="1"/>'],
    ['hidden content', '<g visibility="hidden"><rect width="1" height="1"/></g>'],
    ['a filter', '<rect width="1" height="1" style="filter:blur(2px)"/>'],
    ['an unknown property', '<rect width="1" height="1" style="zoom:2"/>'],
    ['a nested viewport', '<svg width="5" height="5"><rect width="1" height="1"/></svg>'],
    ['strokes that do not scale', '<path d="M0 0L1 1" stroke="red" vector-effect="non-scaling-stroke"/>'],
  ])('leaves a drawing with %s to the browser', (_n, body) => {
    expect(plan(body)).toBeUndefined();
  });

  it('ignores what does not change a shape: fonts, labels, an editor\'s own properties', () => {
    const p = plan('<path d="M0 0" style="font-size:12px;-inkscape-font-specification:Sans;color:red;fill-rule:evenodd;stroke-linejoin:round" data-x="1" aria-label="a"/>');
    expect(p?.shapes[0].paint).toMatchObject({ fillRule: 'evenodd', lineJoin: 'round' });
  });

  it.each([
    ['centred whole (the default)', '', 'width="100" height="100" viewBox="0 0 200 100"', [0.5, 0, 0, 0.5, 0, 25]],
    ['stretched', 'none', 'width="100" height="100" viewBox="10 0 200 100"', [0.5, 0, 0, 1, -5, 0]],
    ['filled from the top left', 'xMinYMin slice', 'width="100" height="100" viewBox="0 0 200 100"', [1, 0, 0, 1, 0, 0]],
  ])('places the view box %s', (_n, par, attrs, want) => {
    const p = plan('<path d="M0 0"/>', par ? `${attrs} preserveAspectRatio="${par}"` : attrs);
    expect(close(p!.view, want)).toBe(true);
  });

  it('reads transform lists as the browser does: whole or not at all', () => {
    for (const t of ['translate(10) rotate(90 5 5)', 'matrix(1,2,3,4,5,6) skewX(30),scale(2 3)', 'rotate(-45)skewY(10)']) {
      expect(close(strictTransform(t), parseTransform(t))).toBe(true);
    }
    for (const bad of ['translate(10 20 30)', 'rotate(1,2)', 'turn(1)', 'scale(2) garbage', 'scale(2px)']) {
      expect(() => strictTransform(bad)).toThrow();
    }
  });
});

describe('painting shapes', () => {
  function recorder() {
    const calls: string[] = [];
    const state = { globalAlpha: 1, fillStyle: '', strokeStyle: '', lineWidth: 1, lineCap: 'butt', lineJoin: 'miter', miterLimit: 10, lineDashOffset: 0 };
    const ctx = {
      ...state,
      setTransform: (...m: number[]) => calls.push(`transform ${m.join(' ')}`),
      setLineDash: (d: number[]) => calls.push(`dash ${d.join(' ')}`),
      fill(this: typeof state, _p: unknown, rule: string) {
        calls.push(`fill ${this.fillStyle} ${this.globalAlpha} ${rule}`);
      },
      stroke(this: typeof state) {
        calls.push(`stroke ${this.strokeStyle} ${this.globalAlpha} ${this.lineWidth} ${this.lineCap}`);
      },
    };
    return { ctx: ctx as unknown as PaintTarget, calls };
  }

  it('fills then strokes each shape with its own alpha, in the bitmap\'s scale, and skips what paints nothing', () => {
    const p = plan(
      '<rect width="2" height="2" fill="red" fill-opacity="0.5" stroke="blue" stroke-width="3" stroke-linecap="round" transform="translate(1 1)"/>' +
        '<path d="M0 0L1 1" fill="none"/><path d="M0 0L1 1" fill="none" stroke="red" stroke-width="0"/>' +
        '<line x2="4" stroke="green" opacity="0.25"/>',
    )!;
    const { ctx, calls } = recorder();
    const made: Outline[] = [];
    paintShapes(ctx, p.shapes, [2, 0, 0, 2, 0, 0], 0, p.shapes.length, () => true, (o) => (made.push(o), {} as Path2D));
    expect(calls).toEqual([
      'transform 2 0 0 2 2 2', 'fill red 0.5 nonzero', 'dash ', 'stroke blue 1 3 round',
      'transform 2 0 0 2 0 0', 'dash ', 'stroke green 0.25 1 butt',
    ]);
    expect(made.map((o) => o.kind)).toEqual(['rect', 'poly']);
  });

  it('strokes opaque, undashed strokes alike one after another as one path, and the rest alone', () => {
    const p = plan(
      '<path d="M0 0L1 1" fill="none" stroke="#000"/><path d="M2 2L3 3" fill="none" stroke="#000"/><path d="M4 4L5 5" fill="none" stroke="#000"/>' +
        '<path d="M0 0L1 1" fill="none" stroke="#000" stroke-width="2"/><path d="M0 0L1 1" fill="none" stroke="#000" stroke-width="2" transform="translate(1)"/>' +
        '<path d="M0 0L1 1" fill="none" stroke="#000" stroke-dasharray="1"/><path d="M0 0L1 1" fill="none" stroke="#000" stroke-dasharray="1"/>' +
        '<path d="M0 0L1 1" fill="none" stroke="#0008"/><path d="M0 0L1 1" fill="none" stroke="#0008"/>' +
        '<path d="M0 0L1 1" fill="none" stroke="#000" stroke-opacity="0.5"/><path d="M0 0L1 1" fill="none" stroke="#000" stroke-opacity="0.5"/>' +
        '<path d="M0 0L1 1" fill="red" stroke="#000"/><path d="M0 0L1 1" fill="red" stroke="#000"/>',
    )!;
    const { ctx, calls } = recorder();
    const gathered: number[] = [];
    const gather = () => {
      gathered.push(0);
      const at = gathered.length - 1;
      return { addPath: () => void gathered[at]++ };
    };
    paintShapes(ctx, p.shapes, [1, 0, 0, 1, 0, 0], 0, p.shapes.length, (c) => c === '#000', () => ({}) as Path2D, gather);
    // Three alike, then two of another width apart by their transforms; the dashed, the
    // translucent and the filled ones each alone.
    expect(gathered).toEqual([3, 1, 1]);
    expect(calls.filter((c) => c.startsWith('stroke'))).toHaveLength(3 + 8);
    expect(calls.filter((c) => c.startsWith('fill'))).toHaveLength(2);
  });

  it('tells valid colours by whether the context takes them', () => {
    // A context that takes hex colours and names only, as it reads them.
    let style = '';
    const ctx = {
      get fillStyle() {
        return style;
      },
      set fillStyle(v: string) {
        if (/^#[0-9a-f]{6}$|^[a-z]+$/.test(v)) style = v;
      },
    };
    const check = contextColourCheck(ctx);
    expect(['#123456', 'red', '#000000', '#ffffff', 'rgb(1,2,3)'].map(check)).toEqual([true, true, true, true, false]);
  });
});
