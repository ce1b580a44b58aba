import { describe, expect, it } from 'vitest';
import { makeObject, PX_PER_MM } from '../canvas/model';
import { aspectRule, num, orientedSvg, splitSvg, viewBoxOf, viewBoxPlacement, wrapSvgInMM } from './svgwrap';

const mm = (v: number) => v * PX_PER_MM;

describe('viewBoxOf', () => {
  it.each([
    ['viewBox="0 0 20 10"', { x: 0, y: 0, width: 20, height: 10 }],
    ['viewBox="5,5,20,10" width="99"', { x: 5, y: 5, width: 20, height: 10 }],
    // Without a usable view box the size is in user units (CSS pixels), as the canvas reads it.
    ['viewBox="0 0 0 10" width="30mm" height="15mm"', { x: 0, y: 0, width: (30 * 96) / 25.4, height: (15 * 96) / 25.4 }],
    ['width="2cm" height="1cm"', { x: 0, y: 0, width: (20 * 96) / 25.4, height: (10 * 96) / 25.4 }],
    ['width="1in" height="0.5in"', { x: 0, y: 0, width: 96, height: 48 }],
    ['width="72pt" height="36pt"', { x: 0, y: 0, width: 96, height: 48 }],
    ['width="40px" height="20"', { x: 0, y: 0, width: 40, height: 20 }],
    ['width="12pt"', { x: 0, y: 0, width: 1, height: 1 }],
    ['', { x: 0, y: 0, width: 1, height: 1 }],
  ])('%s', (attrs, want) => {
    const got = viewBoxOf(attrs);
    for (const k of ['x', 'y', 'width', 'height'] as const) expect(got[k]).toBeCloseTo(want[k], 9);
  });

  it('a 30 x 15 mm drawing without a view box fills its object exactly', () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="30mm" height="15mm"><rect width="113.385827" height="56.692913"/></svg>';
    const obj = makeObject({ src: '', x: 0, y: 0, width: mm(30), height: mm(15) });
    const t = transformOf(wrapSvgInMM(svg, obj, { widthMM: 60, heightMM: 60 })!);
    const far = apply(t, 113.385827, 56.692913);
    expect(far[0]).toBeCloseTo(30, 3);
    expect(far[1]).toBeCloseTo(45, 3);
  });
});

describe('splitSvg', () => {
  it('keeps the content between the root tags, and none for a self-closed root', () => {
    expect(splitSvg('<?xml version="1.0"?><svg viewBox="0 0 1 1"><g><svg/></g></svg>')?.content).toBe('<g><svg/></g>');
    expect(splitSvg('<svg width="3" height="4"/>')).toEqual({ rootAttrs: ' width="3" height="4"', viewBox: { x: 0, y: 0, width: 3, height: 4 }, content: '' });
    expect(splitSvg('<html/>')).toBeUndefined();
  });
});

describe('num', () => {
  it.each([[1.23456789, '1.234568'], [2, '2'], [-0.0000001, '0'], [0.5, '0.5'], [-12.25, '-12.25']])('%d', (v, want) => {
    expect(num(v)).toBe(want);
  });
});

// Applies a transform list (translate, rotate, scale only) to a point, last function first.
function apply(transform: string, x: number, y: number): [number, number] {
  const steps = [...transform.matchAll(/(\w+)\(([^)]*)\)/g)].map((m) => [m[1], m[2].split(/[\s,]+/).map(Number)] as const);
  let p: [number, number] = [x, y];
  for (const [fn, a] of steps.reverse()) {
    if (fn === 'translate') p = [p[0] + a[0], p[1] + (a[1] ?? 0)];
    else if (fn === 'scale') p = [p[0] * a[0], p[1] * (a[1] ?? a[0])];
    else if (fn === 'rotate') {
      const r = (a[0] * Math.PI) / 180;
      p = [p[0] * Math.cos(r) - p[1] * Math.sin(r), p[0] * Math.sin(r) + p[1] * Math.cos(r)];
    }
  }
  return p;
}

// Every group transform in document order: the whole placement where nested viewports sit at
// their parent's origin without a view box of their own.
const transformOf = (svg: string) => [...svg.matchAll(/<g transform="([^"]*)"/g)].map((m) => m[1]).join(' ');

describe('wrapSvgInMM', () => {
  const markup = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 100 50"><path d="M0 0"/></svg>';

  it('maps the view box onto the object in millimetres with Y up', () => {
    // 20 x 10 mm at 5 mm from the left and 10 mm from the top of a 60 mm area.
    const obj = makeObject({ src: '', x: mm(5), y: mm(10), width: mm(20), height: mm(10) });
    const out = wrapSvgInMM(markup, obj, { widthMM: 60, heightMM: 60 })!;
    expect(out).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" xmlns:xlink="http:\/\/www.w3.org\/1999\/xlink" width="25" height="50" viewBox="0 0 25 50">/);
    const t = transformOf(out);
    expect(t).not.toContain('rotate');
    const topLeft = apply(t, 0, 0);
    expect(topLeft[0]).toBeCloseTo(5, 9);
    expect(topLeft[1]).toBeCloseTo(50, 9); // the source's top edge is the upper one: 60 - 10
    const bottomRight = apply(t, 100, 50);
    expect(bottomRight[0]).toBeCloseTo(25, 9);
    expect(bottomRight[1]).toBeCloseTo(40, 9);
    expect(out).toContain('<path d="M0 0"/></g></svg></g></svg>');
  });

  it('shows the content through the object rectangle only', () => {
    // Placed at 100 mm from the left, 20 mm up from the bottom, 60 mm square.
    const obj = makeObject({ src: '', x: mm(100), y: mm(40), width: mm(60), height: mm(60) });
    const out = wrapSvgInMM('<svg viewBox="0 0 100 100"><rect x="-50" width="40" height="20"/></svg>', obj, { widthMM: 200, heightMM: 120 })!;
    const doc = new DOMParser().parseFromString(out, 'image/svg+xml');
    const port = doc.documentElement.querySelector('svg')!;
    expect([port.getAttribute('width'), port.getAttribute('height'), port.getAttribute('viewBox'), port.getAttribute('overflow')]).toEqual(['60', '60', null, null]);
    // The viewport's corners are the object's corners in millimetres with Y up.
    const outer = /<g transform="([^"]*)"/.exec(out)![1];
    expect(apply(outer, 0, 0).map((v) => +v.toFixed(9))).toEqual([100, 80]);
    expect(apply(outer, 60, 60).map((v) => +v.toFixed(9))).toEqual([160, 20]);
  });

  it('turns a clockwise rotation on screen into a clockwise one with Y up', () => {
    const obj = makeObject({ src: '', x: mm(10), y: mm(10), width: mm(20), height: mm(10), rotation: 90 });
    const t = transformOf(wrapSvgInMM(markup, obj, { widthMM: 60, heightMM: 60 })!);
    expect(t).toContain('rotate(-90)');
    // The source's top-left corner: on screen it goes to the box's top-right after a
    // clockwise quarter turn; the centre is (20, 45) mm with Y up.
    const p = apply(t, 0, 0);
    expect(p[0]).toBeCloseTo(25, 9);
    expect(p[1]).toBeCloseTo(55, 9);
  });
});

describe('orientedSvg', () => {
  const markup = '<svg viewBox="0 0 20 10"><rect width="20" height="10"/></svg>';

  it('leaves an unrotated, unmirrored object as it is', () => {
    expect(orientedSvg(markup, makeObject({ src: '', x: 0, y: 0, width: 40, height: 20 }))).toBe(markup);
  });

  it.each([
    // rotation, mirror X, source point -> point in the rotated box (canvas pixels, Y down)
    [90, 1, [0, 0], [20, 0]],
    [90, 1, [20, 10], [0, 40]],
    [0, -1, [0, 0], [40, 0]],
    [180, 1, [0, 0], [40, 20]],
  ])('rotation %d, scaleX %d maps %o to %o', (rotation, scaleX, from, to) => {
    const obj = makeObject({ src: '', x: 100, y: 100, width: 40, height: 20, rotation, scaleX });
    const out = orientedSvg(markup, obj)!;
    const box = rotation % 180 === 0 ? [40, 20] : [20, 40];
    expect(out).toContain(`viewBox="0 0 ${box[0]} ${box[1]}"`);
    const p = apply(transformOf(out), from[0], from[1]);
    expect(p[0]).toBeCloseTo(to[0], 9);
    expect(p[1]).toBeCloseTo(to[1], 9);
  });

  it.each([
    // rotation, mirror X: the box is the rotated bounds of the 40 x 20 rectangle
    [30, 1],
    [135, 1],
    [30, -1],
  ])('rotation %d, scaleX %d shows the content through the turned rectangle only', (rotation, scaleX) => {
    const obj = makeObject({ src: '', x: 0, y: 0, width: 40, height: 20, rotation, scaleX });
    const outs = [orientedSvg(markup, obj)!, orientedSvg(markup, obj, { pixelSize: { width: 80, height: 80 }, background: '#ffffff' })!];
    for (const out of outs) {
      const doc = new DOMParser().parseFromString(out, 'image/svg+xml');
      const port = doc.documentElement.querySelector('svg')!;
      expect([port.getAttribute('width'), port.getAttribute('height'), port.getAttribute('viewBox'), port.getAttribute('overflow')]).toEqual(['40', '20', null, null]);
      // The viewport sits in the turned group, the content placed inside it.
      expect(port.parentElement!.tagName).toBe('g');
      expect(port.querySelector(':scope > g > rect')).not.toBeNull();
      // Its corners are the turned rectangle's: each at half the diagonal from the box's centre.
      const [bw, bh] = doc.documentElement.getAttribute('viewBox')!.split(' ').slice(2).map(Number);
      const outer = port.parentElement!.getAttribute('transform')!;
      const r = (rotation * Math.PI) / 180;
      for (const [x, y] of [[0, 0], [40, 0], [40, 20], [0, 20]]) {
        const u = (x - 20) * scaleX, v = y - 10;
        const p = apply(outer, x, y);
        expect(p[0]).toBeCloseTo(bw / 2 + u * Math.cos(r) - v * Math.sin(r), 4);
        expect(p[1]).toBeCloseTo(bh / 2 + u * Math.sin(r) + v * Math.cos(r), 4);
      }
    }
  });

  it('sizes the document in pixels with a white background for drawing', () => {
    const out = orientedSvg(markup, makeObject({ src: '', x: 0, y: 0, width: 40, height: 20 }), { pixelSize: { width: 400, height: 200 }, background: '#ffffff' })!;
    expect(out).toContain('width="400" height="200" viewBox="0 0 40 20"');
    expect(out).toContain('<rect x="0" y="0" width="40" height="20" fill="#ffffff"/>');
  });
});

describe('the root painting is kept when an SVG is framed', () => {
  // The paint a path inherits: its own attribute, else the nearest ancestor's.
  const inherited = (markup: string, name: string) => {
    const doc = new DOMParser().parseFromString(markup, 'image/svg+xml');
    for (let e: Element | null = doc.querySelector('path'); e; e = e.parentElement) {
      const v = e.getAttribute(name);
      if (v !== null) return v;
    }
    return null;
  };
  const frames: [string, (svg: string) => string][] = [
    ['the vector road', (svg) => wrapSvgInMM(svg, makeObject({ src: '', x: 0, y: 0, width: 40, height: 40 }), { widthMM: 60, heightMM: 60 })!],
    ['a turned object', (svg) => orientedSvg(svg, makeObject({ src: '', x: 0, y: 0, width: 40, height: 40, rotation: 90 }))!],
    ['the rasteriser', (svg) => orientedSvg(svg, makeObject({ src: '', x: 0, y: 0, width: 40, height: 40 }), { pixelSize: { width: 10, height: 10 }, background: '#ffffff' })!],
  ];
  it.each(frames)('%s', (_name, frame) => {
    const icon =
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width=\'2\' class="icon" style="color:#000" width="24">' +
      '<path d="M4 4h16v16H4z"/></svg>';
    const out = frame(icon);
    expect(['fill', 'stroke', 'stroke-width', 'class', 'style'].map((a) => inherited(out, a))).toEqual(['none', 'currentColor', '2', 'icon', 'color:#000']);
    // Size and view box stay the frame's own.
    expect(inherited(out, 'viewBox')).not.toBe('0 0 24 24');
  });
});

describe('the root aspect rule places the view box as the canvas shows it', () => {
  // A 200 x 100 root around a square view box, shown on a 20 x 10 object: the square's corners
  // (0, 0) and (100, 100) land here (object units, Y down from its top-left corner).
  it.each([
    ['default: centred, whole', '', [5, 0], [15, 10]],
    ['xMidYMid meet', ' preserveAspectRatio="xMidYMid meet"', [5, 0], [15, 10]],
    ['xMinYMin', ' preserveAspectRatio="xMinYMin"', [0, 0], [10, 10]],
    ['xMaxYMax meet', ' preserveAspectRatio="xMaxYMax meet"', [10, 0], [20, 10]],
    ['slice fills the object, its overflow cut by the viewport', ' preserveAspectRatio="xMidYMid slice"', [0, -5], [20, 15]],
    ['xMinYMin slice', ' preserveAspectRatio="xMinYMin slice"', [0, 0], [20, 20]],
    ['none stretches', ' preserveAspectRatio="none"', [0, 0], [20, 10]],
    ['text that is no rule is the default', ' preserveAspectRatio="middle"', [5, 0], [15, 10]],
  ])('%s', (_name, rule, from, to) => {
    const parts = splitSvg(`<svg viewBox="0 0 100 100" width="200" height="100"${rule}></svg>`)!;
    const p = viewBoxPlacement(parts, 20, 10);
    expect([p.sx * 0 + p.tx, p.sy * 0 + p.ty]).toEqual(from);
    expect([p.sx * 100 + p.tx, p.sy * 100 + p.ty]).toEqual(to);
  });

  it('a root without its own size shows the view box stretched onto the object', () => {
    const p = viewBoxPlacement(splitSvg('<svg viewBox="10 20 100 50"></svg>')!, 40, 10);
    expect(p).toEqual({ sx: 0.4, sy: 0.2, tx: -4, ty: -4 });
  });

  it('reads the rule as SVG does', () => {
    expect(aspectRule('defer xMaxYMin slice')).toEqual({ none: false, alignX: 2, alignY: 0, slice: true });
    expect(aspectRule('none slice')).toEqual({ none: true, alignX: 1, alignY: 1, slice: false });
    expect(aspectRule('xminymin')).toEqual({ none: false, alignX: 1, alignY: 1, slice: false });
  });

  const square = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="200" height="100"><rect width="100" height="100"/></svg>';

  it('the vector road burns the centred square, not the stretched view box', () => {
    // 20 x 10 mm at the top-left of a 60 mm area: the square spans 5..15 mm, Y 50..60 mm.
    const obj = makeObject({ src: '', x: 0, y: 0, width: mm(20), height: mm(10) });
    const t = transformOf(wrapSvgInMM(square, obj, { widthMM: 60, heightMM: 60 })!);
    expect(apply(t, 0, 0).map((v) => +v.toFixed(6))).toEqual([5, 60]);
    expect(apply(t, 100, 100).map((v) => +v.toFixed(6))).toEqual([15, 50]);
  });

  it('the mixed road gets the same placement, even for an object left as it was placed', () => {
    const out = orientedSvg(square, makeObject({ src: '', x: 0, y: 0, width: 40, height: 20 }))!;
    expect(out).not.toBe(square);
    expect(out).toContain('viewBox="0 0 40 20" preserveAspectRatio="none"');
    expect(apply(transformOf(out), 0, 0)).toEqual([10, 0]);
    expect(apply(transformOf(out), 100, 100)).toEqual([30, 20]);
  });
});
