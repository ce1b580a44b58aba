import { describe, expect, it } from 'vitest';
import { DesignStore } from './store';
import { rotatedBounds } from './model';
import type { Picture } from './imports';
import { newCutout } from './TemplateEditor';

const picture = (over: Partial<Picture> = {}): Picture => ({
  src: 'data:image/png;base64,AA==', width: 1000, height: 500, svgMarkup: '', sourceFormat: 'png', name: 'pic', ...over,
});

// 100 x 100 mm (378 px square) with one guide at 100..200 px.
function storeWith(guide: Record<string, unknown>) {
  const s = new DesignStore({ widthMM: 100, heightMM: 100 });
  s.addGuide({ id: 'g', x: 100, y: 100, width: 100, height: 100, ...guide });
  return s;
}

const box = (s: DesignStore, i = 0) => {
  const o = s.getState().objects[i];
  const { x, y, width, height } = rotatedBounds(o, o.rotation);
  return { x, y, width, height };
};

describe('placing inside guides', () => {
  it('an import fits the outline, centred', () => {
    const s = storeWith({ role: 'outline' });
    s.addPicture(picture());
    expect(box(s)).toEqual({ x: 100, y: 125, width: 100, height: 50 });
  });

  it('with image bounds an import and a single paste take the guide box exactly', () => {
    const s = storeWith({ role: 'imageBounds' });
    const o = s.addPicture(picture())!;
    expect(box(s)).toEqual({ x: 100, y: 100, width: 100, height: 100 });
    s.updateObject(o.id, { width: 40, height: 20 });
    s.copy();
    s.paste();
    expect(box(s, 1)).toEqual({ x: 100, y: 100, width: 100, height: 100 });
  });

  it('a pasted pair keeps its layout and only stays in the bounds', () => {
    const s = storeWith({ role: 'imageBounds' });
    const a = s.addPicture(picture())!;
    s.updateObject(a.id, { x: 100, y: 100, width: 20, height: 20 });
    const b = s.addPicture(picture())!;
    s.updateObject(b.id, { x: 150, y: 150, width: 20, height: 20 });
    s.selectAll();
    s.copy();
    s.paste();
    const pasted = s.getState().objects.slice(2);
    expect(pasted.map((o) => [o.x, o.y, o.width])).toEqual([[110, 110, 20], [160, 160, 20]]);
  });

  it('a drag past the guide stops at its buffered edge', () => {
    const s = storeWith({ role: 'outline', edgeBufferMM: 0 });
    const o = s.addPicture(picture())!;
    s.updateObject(o.id, { x: 120, y: 120, width: 20, height: 20 });
    s.moveSelection(500, 0);
    expect(box(s).x + box(s).width).toBeCloseTo(200, 9);
  });

  it('a move onto a respected cut-out ends beside it; unrespected cut-outs are ignored', () => {
    const cutouts = [{ type: 'rect', x: 40, y: 0, width: 20, height: 100 }];
    for (const [respectCutouts, wantX] of [[true, 160], [false, 145]] as const) {
      const s = storeWith({ role: 'outline', respectCutouts, cutouts });
      const o = s.addPicture(picture())!;
      s.updateObject(o.id, { x: 100, y: 140, width: 20, height: 20 });
      expect(s.getState().objects[0].x).toBe(100);
      s.moveSelection(45, 0);
      expect(s.getState().objects[0].x).toBeCloseTo(wantX, 9);
    }
  });

  it('a guide change alone moves no object', () => {
    const s = new DesignStore({ widthMM: 100, heightMM: 100 });
    const o = s.addPicture(picture())!;
    s.addGuide({ role: 'outline', x: 300, y: 300, width: 50, height: 50 });
    expect(s.getState().objects[0]).toEqual(o);
  });
});

describe('editing guides', () => {
  it('guide steps are undone and redone with the design', () => {
    const s = storeWith({ role: 'outline' });
    s.updateGuide('g', { edgeBufferMM: 3, locked: false });
    s.undo();
    expect(s.getState().guides[0]).toMatchObject({ locked: true });
    expect(s.getState().guides[0].edgeBufferMM).toBeUndefined();
    s.undo();
    expect(s.getState().guides).toEqual([]);
    s.redo();
    s.redo();
    expect(s.getState().guides[0]).toMatchObject({ edgeBufferMM: 3, locked: false });
  });

  it('a guide that refuses deletion stays', () => {
    const s = storeWith({ allowDelete: false });
    expect(s.removeGuide('g')).toBe(false);
    s.updateGuide('g', { allowDelete: true });
    expect(s.removeGuide('g')).toBe(true);
    expect(s.getState().guides).toEqual([]);
  });

  it('centres the selection in the guide and matches its size keeping proportions', () => {
    const s = new DesignStore({ widthMM: 100, heightMM: 100 });
    const o = s.addPicture(picture())!;
    s.updateObject(o.id, { x: 0, y: 0, width: 40, height: 20 });
    s.addGuide({ role: 'outline', x: 100, y: 100, width: 100, height: 100, edgeBufferMM: 0 });
    s.centreInGuide();
    expect(box(s)).toEqual({ x: 130, y: 140, width: 40, height: 20 });
    s.matchGuideSize();
    expect(box(s)).toEqual({ x: 100, y: 125, width: 100, height: 50 });
  });
});

describe('objects outside a guide', () => {
  it('stay put when only renamed or hidden, and come inside when moved', () => {
    const s = new DesignStore({ widthMM: 100, heightMM: 100 });
    const o = s.addPicture(picture())!;
    s.addGuide({ role: 'outline', x: 300, y: 300, width: 50, height: 50 });
    s.updateObject(o.id, { name: 'renamed', hidden: true });
    expect(s.getState().objects[0]).toMatchObject({ x: o.x, width: o.width, name: 'renamed' });
    s.updateObject(o.id, { x: o.x + 1 });
    expect(box(s)).toMatchObject({ x: 300, width: 50 });
  });
});

describe('cut-outs from the editor', () => {
  it('a new round hole sits in the middle of its guide and pushes objects off it', () => {
    const s = storeWith({ role: 'outline' });
    const g = s.getState().guides[0];
    s.updateGuide('g', { cutouts: [newCutout(g, 'circle')], respectCutouts: true });
    expect(s.getState().guides[0].cutouts[0]).toMatchObject({ type: 'circle', cx: 50, cy: 50, radius: 10 });
    const o = s.addPicture(picture())!;
    s.updateObject(o.id, { x: 145, y: 145, width: 10, height: 10 });
    const b = box(s);
    // Off the hole of radius 10 about (150, 150) along the shortest way.
    expect(b.x >= 160 - 1e-6 || b.x + b.width <= 140 + 1e-6 || b.y >= 160 - 1e-6 || b.y + b.height <= 140 + 1e-6).toBe(true);
  });
});
