import { describe, expect, it } from 'vitest';
import {
  constrainRect,
  DEFAULT_WORK_AREA,
  fromUserMM,
  makeObject,
  mirrorSelection,
  mmToPx,
  newObjectId,
  nudgeDelta,
  objectLabel,
  placeImport,
  rotatedBounds,
  rotateSelection,
  snapRect,
  toUserMM,
  workAreaRect,
} from './model';
import { History } from './history';

const area = DEFAULT_WORK_AREA;
const full = workAreaRect(area);

describe('units and Y-up positions', () => {
  it.each([
    // box (px), expected user position (mm)
    [{ x: 0, y: 0, width: 10, height: 37.8 }, { xMM: 0, yMM: 50 }],
    [{ x: 37.8, y: full.height - 37.8, width: 37.8, height: 37.8 }, { xMM: 10, yMM: 0 }],
  ])('%o is at %o', (rect, want) => {
    const got = toUserMM(rect, area);
    expect(got.xMM).toBeCloseTo(want.xMM, 9);
    expect(got.yMM).toBeCloseTo(want.yMM, 9);
    const back = fromUserMM(got.xMM, got.yMM, rect.height, area);
    expect(back.x).toBeCloseTo(rect.x, 9);
    expect(back.y).toBeCloseTo(rect.y, 9);
  });

  it('makes ids of the documented shape', () => {
    expect(newObjectId(1234, () => 0.5)).toBe('img-1234-iiiii');
    expect(newObjectId()).toMatch(/^img-\d+-[0-9a-z]{5}$/);
  });
});

describe('rotatedBounds', () => {
  const r = { x: 10, y: 20, width: 40, height: 10 };
  it.each([
    [0, r],
    [360, r],
    [90, { x: 25, y: 5, width: 10, height: 40 }],
    [-90, { x: 25, y: 5, width: 10, height: 40 }],
    [180, r],
  ])('at %d degrees', (deg, want) => {
    const b = rotatedBounds(r, deg);
    for (const k of ['x', 'y', 'width', 'height'] as const) expect(b[k]).toBeCloseTo(want[k], 9);
  });

  it('grows a square by sqrt 2 at 45 degrees about the same centre', () => {
    const b = rotatedBounds({ x: 0, y: 0, width: 10, height: 10 }, 45);
    expect(b.width).toBeCloseTo(10 * Math.SQRT2, 9);
    expect(b.x + b.width / 2).toBeCloseTo(5, 9);
  });
});

describe('constrain and place', () => {
  it.each([
    ['dragged past the right edge stops there', { x: full.width - 5, y: 10, width: 20, height: 20 }, { x: full.width - 20, y: 10, width: 20, height: 20 }],
    ['dragged above the top stops there', { x: 5, y: -30, width: 20, height: 20 }, { x: 5, y: 0, width: 20, height: 20 }],
    ['larger than the bounds is shrunk to them', { x: -10, y: 0, width: full.width * 2, height: full.height }, { x: 0, y: 0, width: full.width, height: full.height / 2 }],
  ])('%s', (_name, rect, want) => {
    const got = constrainRect(rect, full);
    for (const k of ['x', 'y', 'width', 'height'] as const) expect(got[k]).toBeCloseTo(want[k], 9);
  });

  it('fits a 1000 by 500 picture to 48 by 24 mm, centred', () => {
    const b = placeImport(1000, 500, area, full)!;
    expect(b.width).toBeCloseTo(mmToPx(48), 9);
    expect(b.height).toBeCloseTo(mmToPx(24), 9);
    expect(b.x).toBeCloseTo(mmToPx(6), 9);
    expect(b.y).toBeCloseTo(mmToPx(18), 9);
  });

  it('skips a picture without size', () => {
    expect(placeImport(0, 10, area, full)).toBeUndefined();
  });
});

describe('nudge and snap', () => {
  it.each([
    ['ArrowUp', {}, 0, -mmToPx(1)],
    ['ArrowRight', { shift: true }, mmToPx(10), 0],
    ['ArrowLeft', { alt: true }, -mmToPx(0.1), 0],
  ] as const)('%s %o', (key, mods, dx, dy) => {
    const d = nudgeDelta(key, 1, mods);
    expect(d.dx).toBeCloseTo(dx, 9);
    expect(d.dy).toBeCloseTo(dy, 9);
  });

  const opts = { enabled: true, edges: true, center: true, grid: true, gridMM: 5, zoom: 1 };
  it.each([
    ['left edge to the work-area edge', { x: 3, y: 100, width: 20, height: 20 }, opts, 0, [0]],
    ['centre to the centre line', { x: full.width / 2 - 10 + 2, y: 100, width: 20, height: 20 }, { ...opts, grid: false }, full.width / 2 - 10, [full.width / 2]],
    ['right edge to a grid line', { x: mmToPx(10) - 10 + 1, y: 100, width: 10, height: 10 }, { ...opts, center: false }, mmToPx(10) - 10, [mmToPx(10)]],
    ['nothing when too far at high zoom', { x: 3, y: 100, width: 20, height: 20 }, { ...opts, grid: false, zoom: 4 }, 3, []],
    ['nothing when disabled', { x: 1, y: 1, width: 20, height: 20 }, { ...opts, enabled: false }, 1, []],
  ])('%s', (_name, rect, o, wantX, guides) => {
    const s = snapRect(rect, area, o);
    expect(s.x).toBeCloseTo(wantX, 9);
    expect(s.guidesX).toEqual(guides);
  });
});

describe('selection transforms', () => {
  const a = makeObject({ id: 'a', src: 'a', x: 0, y: 0, width: 10, height: 10 });
  const b = makeObject({ id: 'b', src: 'b', x: 30, y: 0, width: 10, height: 10 });

  it('rotating a pair orbits each centre about the selection centre', () => {
    const [ra, rb] = rotateSelection([a, b], 90);
    expect(ra.rotation).toBe(90);
    // Selection centre (20, 5); a's centre (5, 5) goes to (20, -10).
    expect(ra.x + 5).toBeCloseTo(20, 9);
    expect(ra.y + 5).toBeCloseTo(-10, 9);
    expect(rb.y + 5).toBeCloseTo(20, 9);
  });

  it('mirroring a pair swaps their places and flips each', () => {
    const [ma, mb] = mirrorSelection([a, b], 'horizontal');
    expect(ma.scaleX).toBe(-1);
    expect(ma.x).toBeCloseTo(30, 9);
    expect(mb.x).toBeCloseTo(0, 9);
    expect(mirrorSelection([a], 'vertical')[0].scaleY).toBe(-1);
  });
});

describe('History', () => {
  const obj = makeObject({ id: 'o', src: 'data:x', x: 0, y: 0, width: 10, height: 10, svgMarkup: '<svg/>' });

  it('undo and redo restore rotation, mirroring, SVG source and the picture', () => {
    const h = new History();
    h.record({ objects: [obj], selection: [] });
    h.record({ objects: [{ ...obj, rotation: 45, scaleX: -1, svgMarkup: '<svg id="b"/>' }], selection: ['o'] });
    const back = h.undo()!;
    expect(back.objects[0]).toEqual(obj);
    const fwd = h.redo()!;
    expect(fwd.objects[0]).toMatchObject({ rotation: 45, scaleX: -1, svgMarkup: '<svg id="b"/>', src: 'data:x' });
    expect(fwd.selection).toEqual(['o']);
  });

  it('a new step after undo drops the redo steps', () => {
    const h = new History();
    h.record({ objects: [], selection: [] });
    h.record({ objects: [obj], selection: [] });
    h.undo();
    h.record({ objects: [{ ...obj, x: 5 }], selection: [] });
    expect(h.canRedo()).toBe(false);
    expect(h.size).toBe(2);
  });

  it('keeps only the newest 300 of 301 steps', () => {
    const h = new History();
    for (let i = 0; i < 301; i++) h.record({ objects: [{ ...obj, x: i }], selection: [] });
    expect(h.size).toBe(300);
    let last;
    while (h.canUndo()) last = h.undo();
    expect(last!.objects[0].x).toBe(1);
  });

  it('a snapshot is not changed by later edits of the recorded objects', () => {
    const h = new History();
    const o = { ...obj, adjustments: { ...obj.adjustments } };
    h.record({ objects: [o], selection: [] });
    o.adjustments.gamma = 2;
    h.record({ objects: [o], selection: [] });
    expect(h.undo()!.objects[0].adjustments.gamma).toBe(1);
  });
});

describe('object labels in messages and lists', () => {
  it.each([
    ['its name', { name: 'Logo', sourceFormat: 'svg' }, 'Logo'],
    ['its kind when it has no name, never its id', { name: ' ', sourceFormat: 'png' }, 'PNG object'],
    ['an image when even the kind is missing', { name: '' }, 'IMAGE object'],
  ])('%s', (_n, o, want) => expect(objectLabel(o)).toBe(want));
});
