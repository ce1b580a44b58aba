import { describe, expect, it } from 'vitest';
import { makeObject, rotatedBounds, type CanvasObject, type Rect } from './model';
import {
  alignDelta,
  clampMove,
  constrainObject,
  copyObjects,
  expandToGroups,
  groupObjects,
  pasteClip,
  selectedGroup,
  stepAndRepeat,
  ungroupObjects,
} from './edit';

const bounds: Rect = { x: 0, y: 0, width: 100, height: 100 };
const obj = (id: string, x: number, y: number, w = 10, h = 10, extra: Partial<CanvasObject> = {}) =>
  makeObject({ id, src: `data:${id}`, x, y, width: w, height: h, ...extra });

function expectRect(got: Rect, want: Rect) {
  for (const k of ['x', 'y', 'width', 'height'] as const) expect(got[k]).toBeCloseTo(want[k], 9);
}

describe('constrainObject', () => {
  it.each([
    ['inside stays put', obj('a', 10, 10), { x: 10, y: 10, width: 10, height: 10 }],
    ['past the right edge moves back', obj('a', 95, 10), { x: 90, y: 10, width: 10, height: 10 }],
    // A 40 x 10 bar turned 90 degrees occupies 10 x 40 about its centre (20, 5): its rotated box
    // pokes 15 px above the top, so the object itself moves down by 15.
    ['a rotated bar is kept by its rotated box', obj('a', 0, 0, 40, 10, { rotation: 90 }), { x: 0, y: 15, width: 40, height: 10 }],
    ['larger than the bounds shrinks about its centre and fits', obj('a', -50, 0, 200, 50), { x: 0, y: 12.5, width: 100, height: 25 }],
  ])('%s', (_n, o, want) => {
    const got = constrainObject(o, bounds);
    expectRect(got, want);
    const box = rotatedBounds(got, got.rotation);
    expect(box.x).toBeGreaterThanOrEqual(-1e-9);
    expect(box.y + box.height).toBeLessThanOrEqual(100 + 1e-9);
  });

  it('a 45 degree square too big for the bounds ends inside them', () => {
    const got = constrainObject(obj('a', 0, 0, 90, 90, { rotation: 45 }), bounds);
    expectRect(rotatedBounds(got, 45), bounds);
  });
});

describe('clampMove', () => {
  const pair = [obj('a', 10, 10), obj('b', 60, 40)];
  it.each([
    ['free move', 5, 5, 5, 5],
    ['stops the pair at the right edge', 50, 0, 30, 0],
    ['stops the pair at the top', 0, -20, 0, -10],
  ])('%s', (_n, dx, dy, wx, wy) => {
    expect(clampMove(pair, dx, dy, bounds)).toEqual({ dx: wx, dy: wy });
  });
});

describe('groups', () => {
  const objs = [obj('a', 0, 0), obj('b', 20, 0), obj('c', 40, 0)];

  it('groups two or more, selects whole groups, ungroups and dissolves groups left with one member', () => {
    expect(groupObjects(objs, [], ['a'], 'solo').group).toBeUndefined();
    const g = groupObjects(objs, [], ['a', 'b'], 'Pair', 'g1');
    expect(g.groups).toEqual([{ id: 'g1', name: 'Pair' }]);
    expect(expandToGroups(g.objects, ['b'])).toEqual(['a', 'b']);
    expect(selectedGroup(g.objects, ['a', 'b'], g.groups)?.id).toBe('g1');
    expect(selectedGroup(g.objects, ['a', 'b', 'c'], g.groups)).toBeUndefined();
    // Taking one member out leaves a group of one, which is no group.
    const u = ungroupObjects(g.objects, g.groups, ['a']);
    expect(u.groups).toEqual([]);
    expect(u.objects[0].groupId).toBeUndefined();
  });

  it('regrouping moves members out of their old group', () => {
    const g1 = groupObjects(objs, [], ['a', 'b'], 'One', 'g1');
    const g2 = groupObjects(g1.objects, g1.groups, ['b', 'c'], 'Two', 'g2');
    expect(g2.groups.map((g) => g.id)).toEqual(['g2']);
  });
});

describe('clipboard', () => {
  const rotated = obj('a', 10, 20, 10, 10, { rotation: 30, scaleX: -1, name: 'logo', svgMarkup: '<svg/>' });
  const ids = (() => {
    let n = 0;
    return () => `new-${n++}`;
  })();

  it('pastes with new ids, offset 10 px per paste, every field kept', () => {
    const clip = copyObjects([rotated], ['a'], [])!;
    const box = rotatedBounds(rotated, 30);
    for (const [i, off] of [[0, 10], [1, 20], [2, 30]]) {
      const [p] = pasteClip(clip, i, ids).objects;
      expect(p.id).not.toBe('a');
      expect(p.x).toBeCloseTo(box.x + (rotated.x - box.x) + off, 9);
      expect(p.y).toBeCloseTo(rotated.y + off, 9);
      expect(p).toMatchObject({ rotation: 30, scaleX: -1, svgMarkup: '<svg/>', name: 'logo' });
    }
  });

  it('a copied group pastes as a new group with " copy" names', () => {
    const g = groupObjects([rotated, obj('b', 50, 50, 10, 10, { name: 'b' })], [], ['a', 'b'], 'Pair', 'g1');
    const clip = copyObjects(g.objects, ['a', 'b'], g.groups)!;
    const r = pasteClip(clip, 0, ids, () => 'g2');
    expect(r.group).toEqual({ id: 'g2', name: 'Pair' });
    expect(r.objects.map((o) => [o.name, o.groupId])).toEqual([['logo copy', 'g2'], ['b copy', 'g2']]);
  });

  it('the clip does not change when the original is edited later', () => {
    const o = obj('a', 0, 0);
    const clip = copyObjects([o], ['a'], [])!;
    o.adjustments.gamma = 2;
    expect(clip.objects[0].adjustments.gamma).toBe(1);
  });
});

describe('step and repeat', () => {
  it('tiles the selection box with gaps and names cells by row and column', () => {
    const sel = [obj('a', 0, 0, 10, 10, { name: 'tag' }), obj('b', 10, 0, 10, 5)];
    const copies = stepAndRepeat(sel, { rows: 2, columns: 3, gapX: 5, gapY: 2 }, (() => { let n = 0; return () => `c${n++}`; })());
    expect(copies).toHaveLength(2 * (2 * 3 - 1));
    const tags = copies.filter((c) => c.name.startsWith('tag'));
    expect(tags.map((c) => [c.name, c.x, c.y])).toEqual([
      ['tag (1, 2)', 25, 0],
      ['tag (1, 3)', 50, 0],
      ['tag (2, 1)', 0, 12],
      ['tag (2, 2)', 25, 12],
      ['tag (2, 3)', 50, 12],
    ]);
    expect(copies.find((c) => c.id === 'c1')?.name).toBe('');
  });
});

describe('alignDelta', () => {
  const box = { x: 10, y: 10, width: 20, height: 10 };
  it.each([
    ['center', 30, 35],
    ['topLeft', -10, -10],
    ['bottomRight', 70, 80],
  ] as const)('%s', (where, dx, dy) => {
    expect(alignDelta(box, bounds, where)).toEqual({ dx, dy });
  });
});
