import { describe, expect, it } from 'vitest';
import {
  activeGuide,
  checkGuides,
  cutoutEscape,
  edgeBuffers,
  moveOffCutouts,
  normalizeGuide,
  placementBounds,
  type Guide,
} from './guides';
import { makeObject, mmToPx, rotatedBounds, type Rect } from './model';

// 100 x 100 mm is 378 x 378 canvas pixels.
const AREA = { widthMM: 100, heightMM: 100 };
const FULL: Rect = { x: 0, y: 0, width: 378, height: 378 };

const guide = (over: Record<string, unknown> = {}): Guide =>
  normalizeGuide({ id: 'g', x: 100, y: 100, width: 100, height: 100, locked: false, ...over });

describe('guide records', () => {
  it('fills defaults and keeps members it does not know', () => {
    const g = normalizeGuide({ pathData: 'M0 0H10', extra: { keep: 1 } });
    expect(g).toMatchObject({
      name: 'Template Overlay', type: 'path', strokeColor: '#f97316', strokeWidth: 2, opacity: 1,
      visible: true, allowDelete: true, locked: true, strictEdges: true, respectCutouts: false, cutouts: [], extra: { keep: 1 },
    });
    expect(g.id).toMatch(/^overlay-/);
    expect(normalizeGuide({ strictEdges: false }).strictEdges).toBe(false);
    expect(normalizeGuide({ cutouts: [{ radius: 3 }, 'junk'] }).cutouts).toEqual([
      { type: 'circle', cx: 0, cy: 0, radius: 3, x: 0, y: 0, width: 0, height: 0, margin: 0 },
    ]);
  });

  it.each([
    ['one value for all four sides', { edgeBufferMM: 2 }, { top: 2, right: 2, bottom: 2, left: 2 }],
    ['a side of its own wins', { edgeBufferMM: 2, edgeBufferLeftMM: 5 }, { top: 2, right: 2, bottom: 2, left: 5 }],
    ['zero on a side means the common value', { edgeBufferMM: 1, edgeBufferTopMM: 0 }, { top: 1, right: 1, bottom: 1, left: 1 }],
    ['negative values count as none', { edgeBufferMM: -3 }, { top: 0, right: 0, bottom: 0, left: 0 }],
  ])('edge buffers: %s', (_n, over, want) => {
    expect(edgeBuffers(guide(over))).toEqual(want);
  });
});

describe('placement bounds', () => {
  const buf = mmToPx(5);
  type Case = [name: string, guides: Record<string, unknown>[], want: Rect];
  const cases: Case[] = [
    ['no guides: the work area', [], FULL],
    ['an unlocked guide without a role narrows nothing', [{}], FULL],
    ['a visible image-bounds guide, buffers not applied', [{ role: 'imageBounds', edgeBufferMM: 5 }], { x: 100, y: 100, width: 100, height: 100 }],
    ['a hidden image-bounds guide gives way to a visible outline',
      [{ role: 'imageBounds', visible: false, x: 0 }, { id: 'o', role: 'outline', x: 50 }], { x: 50, y: 100, width: 100, height: 100 }],
    ['image bounds win over an outline listed first',
      [{ role: 'outline', x: 10 }, { role: 'imageBounds', x: 20 }], { x: 20, y: 100, width: 100, height: 100 }],
    ['a visible outline reduced by its buffers', [{ role: 'outline', edgeBufferMM: 5 }],
      { x: 100 + buf, y: 100 + buf, width: 100 - 2 * buf, height: 100 - 2 * buf }],
    ['a locked strict guide', [{ locked: true, x: 30 }], { x: 30, y: 100, width: 100, height: 100 }],
    ['a locked guide without strict edges narrows nothing', [{ locked: true, strictEdges: false }], FULL],
    ['locked: one with cut-outs first',
      [{ locked: true, x: 10, edgeBufferMM: 1 }, { locked: true, x: 20, cutouts: [{ radius: 2 }] }], { x: 20, y: 100, width: 100, height: 100 }],
    ['locked: then one with edge buffers',
      [{ locked: true, x: 10, visible: false }, { locked: true, x: 20, edgeBufferLeftMM: 5 }], { x: 20 + buf, y: 100, width: 100 - buf, height: 100 }],
    ['locked: then a hidden one', [{ locked: true, x: 10 }, { locked: true, x: 20, visible: false }], { x: 20, y: 100, width: 100, height: 100 }],
    ['locked: else the first', [{ locked: true, x: 10 }, { locked: true, x: 20 }], { x: 10, y: 100, width: 100, height: 100 }],
    ['never beyond the work area', [{ role: 'outline', x: 300, y: -50, width: 200, height: 200 }], { x: 300, y: 0, width: 78, height: 150 }],
    ['a guide wholly outside leaves the work area', [{ role: 'outline', x: 500 }], FULL],
    ['buffers wider than the guide leave its box', [{ role: 'outline', edgeBufferMM: 40 }], { x: 100, y: 100, width: 100, height: 100 }],
  ];
  it.each(cases)('%s', (_n, raw, want) => {
    const b = placementBounds(raw.map((r) => guide(r)), AREA);
    for (const k of ['x', 'y', 'width', 'height'] as const) expect(b[k]).toBeCloseTo(want[k], 9);
  });

  it('the generation variant ignores the buffers', () => {
    expect(placementBounds([guide({ role: 'outline', edgeBufferMM: 5 })], AREA, { ignoreBuffers: true })).toEqual({ x: 100, y: 100, width: 100, height: 100 });
    expect(activeGuide([guide()])).toBeUndefined();
  });
});

describe('moving off cut-outs', () => {
  const bounds: Rect = { x: 0, y: 0, width: 200, height: 200 };
  const rect = (x: number, y: number, width: number, height: number, margin = 0) => ({ type: 'rect', x, y, width, height, cx: 0, cy: 0, radius: 0, margin });
  const circle = (cx: number, cy: number, radius: number, margin = 0) => ({ type: 'circle', cx, cy, radius, x: 0, y: 0, width: 0, height: 0, margin });
  type Case = [name: string, box: Rect, cutouts: ReturnType<typeof rect>[], want: { dx: number; dy: number } | undefined];
  const cases: Case[] = [
    ['clear already', { x: 0, y: 0, width: 10, height: 10 }, [rect(50, 50, 20, 20)], { dx: 0, dy: 0 }],
    ['touching is not overlapping', { x: 40, y: 50, width: 10, height: 10 }, [rect(50, 50, 20, 20)], { dx: 0, dy: 0 }],
    ['out by the nearest side', { x: 45, y: 52, width: 10, height: 10 }, [rect(50, 50, 20, 20)], { dx: -5, dy: 0 }],
    ['the margin keeps more room', { x: 45, y: 52, width: 10, height: 10 }, [rect(50, 50, 20, 20, 3)], { dx: -8, dy: 0 }],
    ['never out of the bounds', { x: 0, y: 5, width: 10, height: 10 }, [rect(0, 0, 12, 30)], { dx: 12, dy: 0 }],
    ['circle: off along the shorter way', { x: 105, y: 95, width: 10, height: 10 }, [circle(100, 100, 10)], { dx: 5, dy: 0 }],
    ['circle: the nearest way out past its rim', { x: 92, y: 106, width: 10, height: 10 }, [circle(100, 100, 10)], { dx: 0, dy: 4 }],
    ['two cut-outs side by side: out past both', { x: 10, y: 10, width: 10, height: 10 },
      [rect(5, 0, 10, 40), rect(15, 0, 10, 40)], { dx: 15, dy: 0 }],
    ['nowhere to go inside the bounds', { x: 50, y: 50, width: 10, height: 10 }, [rect(0, 0, 200, 200)], undefined],
  ];
  it.each(cases)('%s', (_n, box, cutouts, want) => {
    const d = cutoutEscape(box, bounds, cutouts);
    if (want === undefined) return expect(d).toBeUndefined();
    expect(d!.dx).toBeCloseTo(want.dx, 6);
    expect(d!.dy).toBeCloseTo(want.dy, 6);
  });

  it('uses the rotated box of an object', () => {
    // 40 x 10 turned a quarter: its box is 10 wide and 40 high about the same centre.
    const o = makeObject({ src: '', x: 80, y: 95, width: 40, height: 10, rotation: 90 });
    const moved = moveOffCutouts(o, bounds, [rect(90, 75, 30, 10)]);
    const box = rotatedBounds(moved, moved.rotation);
    expect(box.y).toBeCloseTo(85, 6);
    expect(moved.x).toBe(o.x);
  });
});

describe('the guide check', () => {
  const g = guide({ role: 'outline', edgeBufferMM: 5, respectCutouts: true, cutouts: [{ type: 'circle', cx: 20, cy: 80, radius: 5 }] });
  const obj = (id: string, x: number, y: number, width: number, height: number, rotation = 0) =>
    makeObject({ id, name: id, src: '', x, y, width, height, rotation });
  const buf = mmToPx(5);

  it.each([
    ['inside the buffered box', obj('a', 100 + buf, 100 + buf, 20, 20), []],
    ['within half a pixel is inside', obj('a', 100 + buf - 0.4, 100 + buf, 20, 20), []],
    ['more than half a pixel out', obj('a', 100 + buf - 0.6, 100 + buf, 20, 20), ['left']],
    ['out on every side', obj('a', 90, 90, 120, 120), ['left', 'top', 'right', 'bottom', 'cutout']],
    ['out at the bottom right', obj('a', 180, 180, 30, 30), ['right', 'bottom']],
    ['over a cut-out', obj('a', 120, 170, 10, 10), ['cutout']],
    // 60 x 10 near the top fits flat, but a quarter turn about its centre crosses the top.
    ['a rotated box counts', obj('a', 120, 120, 60, 10, 90), ['top']],
  ])('%s', (_n, o, sides) => {
    const v = checkGuides([o], [g], AREA);
    expect(v.flatMap((x) => x.sides)).toEqual(sides);
  });

  it('before generation ignores buffers and cut-outs', () => {
    const objs = [obj('buffer', 101, 150, 10, 10), obj('hole', 120, 170, 10, 10), obj('out', 95, 150, 10, 10)];
    expect(checkGuides(objs, [g], AREA, { forGeneration: true })).toEqual([{ objectId: 'out', name: 'out', sides: ['left'] }]);
    expect(checkGuides(objs, [g], AREA).map((v) => v.objectId)).toEqual(['buffer', 'hole', 'out']);
  });

  it('no active guide, nothing to report', () => {
    expect(checkGuides([obj('a', -50, 0, 10, 10)], [guide()], AREA)).toEqual([]);
  });
});
