import { describe, expect, it } from 'vitest';
import { DesignStore } from './store';
import { mmToPx, rotatedBounds } from './model';
import type { Picture } from './imports';

const picture = (over: Partial<Picture> = {}): Picture => ({
  src: 'data:image/png;base64,AA==', width: 1000, height: 500, svgMarkup: '', sourceFormat: 'png', name: 'pic', ...over,
});

function storeWithOne() {
  const s = new DesignStore();
  const o = s.addPicture(picture())!;
  return { s, o };
}

describe('undo history of a large design', () => {
  // The test runner's heap figure (Node's; the page's own types know no `process`).
  const heapUsed = (): number => (globalThis as unknown as { process: { memoryUsage(): { heapUsed: number } } }).process.memoryUsage().heapUsed;
  it('shares unchanged SVG texts and pictures between steps: 300 moves of a 1 MB SVG stay small', () => {
    const s = new DesignStore();
    const big = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">' + '<path d="M0 0h1v1h-1z"/>'.repeat(40_000) + '</svg>';
    s.addPicture(picture({ svgMarkup: big, src: `data:image/svg+xml;base64,${'A'.repeat(big.length)}`, sourceFormat: 'svg' }));
    const before = heapUsed();
    for (let i = 0; i < 300; i++) s.moveSelection(i % 2 ? -1 : 1, 0);
    const grown = heapUsed() - before;
    // The design is 2 MB (markup and picture); copying it every step would be 600 MB.
    expect(grown).toBeLessThan(40 * 1024 * 1024);
    // Undo still gives every step back.
    const x = s.getState().objects[0].x;
    s.undo();
    expect(s.getState().objects[0].x).not.toBe(x);
    expect(s.getState().objects[0].svgMarkup).toBe(big);
  });
});

describe('placing', () => {
  it('places a 1000 x 500 picture at 48 x 24 mm centred on the 60 mm area and selects it', () => {
    const { s, o } = storeWithOne();
    expect(o.width).toBeCloseTo(mmToPx(48), 9);
    expect(o.height).toBeCloseTo(mmToPx(24), 9);
    expect(o.x).toBeCloseTo(mmToPx(6), 9);
    expect(s.getState().selection).toEqual([o.id]);
    expect(o.originalRatio).toBe(2);
  });

  it('skips a picture without size', () => {
    const s = new DesignStore();
    expect(s.addPicture(picture({ width: 0 }))).toBeUndefined();
    expect(s.getState().objects).toEqual([]);
  });

  it.each<[string, { rows: number; columns: number; gapX: number; gapY: number }]>([
    ['five columns of a 48 mm picture', { rows: 1, columns: 5, gapX: 0, gapY: 0 }],
    ['three rows with wide gaps', { rows: 3, columns: 1, gapX: 0, gapY: mmToPx(40) }],
  ])('step and repeat keeps every copy on the work area: %s', (_name, opts) => {
    const { s } = storeWithOne();
    s.stepAndRepeat(opts);
    const { objects, workArea } = s.getState();
    expect(objects).toHaveLength(opts.rows * opts.columns);
    for (const o of objects) {
      const b = rotatedBounds(o, o.rotation);
      expect(b.x).toBeGreaterThanOrEqual(-1e-9);
      expect(b.y).toBeGreaterThanOrEqual(-1e-9);
      expect(b.x + b.width).toBeLessThanOrEqual(mmToPx(workArea.widthMM) + 1e-9);
      expect(b.y + b.height).toBeLessThanOrEqual(mmToPx(workArea.heightMM) + 1e-9);
    }
  });

  it('a smaller work area pulls objects back inside', () => {
    const { s } = storeWithOne();
    s.setWorkArea({ widthMM: 30, heightMM: 30 }, 10);
    const [o] = s.getState().objects;
    expect(o.x + o.width).toBeLessThanOrEqual(mmToPx(30) + 1e-9);
    expect(s.getState().gridMM).toBe(10);
  });
});

describe('undo and redo', () => {
  type Step = [name: string, act: (s: DesignStore, id: string) => void, check: Record<string, unknown>];
  const steps: Step[] = [
    ['rotate', (s) => s.run('edit.rotateCW'), { rotation: 90 }],
    ['mirror', (s) => s.run('edit.flipHorizontal'), { scaleX: -1 }],
    ['flip vertically', (s) => s.run('edit.flipVertical'), { scaleY: -1 }],
    ['new SVG source and picture', (s, id) => s.updateObject(id, { svgMarkup: '<svg id="2"/>', src: 'data:image/svg+xml;base64,Mg==' }),
      { svgMarkup: '<svg id="2"/>', src: 'data:image/svg+xml;base64,Mg==' }],
    ['hide', (s, id) => s.updateObject(id, { hidden: true }), { hidden: true }],
  ];

  it.each(steps)('%s is undone and redone whole', (_n, act, check) => {
    const { s, o } = storeWithOne();
    const before = s.getState().objects[0];
    act(s, o.id);
    const after = s.getState().objects[0];
    expect(after).toMatchObject(check);
    s.run('edit.undo');
    expect(s.getState().objects[0]).toEqual(before);
    s.run('edit.redo');
    expect(s.getState().objects[0]).toEqual(after);
  });

  it('undo restores groups and selection; the first undo removes the import', () => {
    const s = new DesignStore();
    s.addPicture(picture());
    s.addPicture(picture());
    s.selectAll();
    s.group('Pair');
    expect(s.getState().groups).toHaveLength(1);
    s.undo();
    expect(s.getState().groups).toEqual([]);
    s.undo();
    s.undo();
    expect(s.getState().objects).toEqual([]);
    expect(s.getState().canUndo).toBe(false);
  });

  // [what is selected before the step, the step, selection after undo, after redo]
  it.each<[string, (ids: string[]) => string[], (s: DesignStore) => void, (ids: string[]) => string[], (ids: string[]) => string[]]>([
    ['a deleted object comes back selected', (ids) => [ids[0]], (s) => s.deleteSelection(), (ids) => [ids[0]], () => []],
    ['a deleted pair comes back selected', (ids) => ids, (s) => s.deleteSelection(), (ids) => ids, () => []],
    ['a rotation keeps the object chosen after the import', (ids) => [ids[0]], (s) => s.rotateSelection(90), (ids) => [ids[0]], (ids) => [ids[0]]],
  ])('%s', (_name, pick, step, afterUndo, afterRedo) => {
    const s = new DesignStore();
    const ids = [s.addPicture(picture())!.id, s.addPicture(picture())!.id];
    // Selecting is no step of its own: the import's step still holds the second object.
    s.select(pick(ids));
    step(s);
    s.undo();
    expect(s.getState().selection).toEqual(afterUndo(ids));
    expect(s.getState().objects.map((o) => o.id)).toEqual(ids);
    s.redo();
    expect(s.getState().selection).toEqual(afterRedo(ids));
  });

  it('a run of nudges is one step, a later one is another', () => {
    const { s, o } = storeWithOne();
    const x0 = o.x;
    s.nudge('ArrowRight', 1);
    s.nudge('ArrowRight', 1);
    s.nudge('ArrowUp', 1);
    expect(s.getState().objects[0].x).toBeCloseTo(x0 + mmToPx(2), 9);
    expect(s.getState().objects[0].y).toBeCloseTo(o.y - mmToPx(1), 9);
    s.undo();
    expect(s.getState().objects[0].x).toBe(x0);
  });
});

describe('channels stored by a job', () => {
  const channels = { path: { enabled: true, mode: 'raster-grayscale', settings: {} } };

  it('joins the current undo step, keeps channels already set and skips objects changed since the job read them', () => {
    const s = new DesignStore();
    const [a, b, c] = [s.addPicture(picture({ name: 'a' }))!, s.addPicture(picture({ name: 'b' }))!, s.addPicture(picture({ name: 'c' }))!];
    const own = { path: { enabled: true, mode: 'raster-dither', settings: { laserPower: 20 } } };
    s.updateObject(b.id, { processingChannels: own });
    const seenB = s.getState().objects[1];
    s.updateObject(c.id, { name: 'renamed' });
    s.storeChannels([a, seenB, c].map((object) => ({ object, channels })));
    expect(s.getState().objects.map((o) => o.processingChannels)).toEqual([channels, own, undefined]);
    // One undo takes back the rename, not the stored channels; a redo brings the channels back with it.
    s.undo();
    expect(s.getState().objects.map((o) => o.name)).toEqual(['a', 'b', 'c']);
    expect(s.getState().objects[0].processingChannels).toBeUndefined();
    s.redo();
    expect(s.getState().objects[0].processingChannels).toEqual(channels);
    expect(s.getState().canRedo).toBe(false);
  });
});

describe('moving and clipboard', () => {
  it('nudging past the edge stops at the edge', () => {
    const { s } = storeWithOne();
    for (let i = 0; i < 10; i++) s.nudge('ArrowLeft', 1, { shift: true });
    expect(s.getState().objects[0].x).toBe(0);
  });

  it('moves a rotated selection by its rotated box', () => {
    const { s } = storeWithOne();
    s.rotateSelection(90);
    s.moveSelection(-1000, -1000);
    const o = s.getState().objects[0];
    const box = rotatedBounds(o, o.rotation);
    expect(box.x).toBeCloseTo(0, 9);
    expect(box.y).toBeCloseTo(0, 9);
  });

  it('paste places copies 10 px further each time; cut removes and paste brings back', () => {
    const { s, o } = storeWithOne();
    s.copy();
    s.paste();
    s.paste();
    const objs = s.getState().objects;
    expect(objs).toHaveLength(3);
    expect(objs[1].x - o.x).toBeCloseTo(10, 9);
    expect(objs[2].x - o.x).toBeCloseTo(20, 9);
    expect(new Set(objs.map((x) => x.id)).size).toBe(3);
    expect(s.getState().selection).toEqual([objs[2].id]);
    s.cut();
    expect(s.getState().objects).toHaveLength(2);
    s.paste();
    expect(s.getState().objects).toHaveLength(3);
  });

  it('selecting a grouped object selects its group, which moves as one', () => {
    const s = new DesignStore();
    const a = s.addPicture(picture({ width: 100, height: 100 }))!;
    const b = s.addPicture(picture({ width: 100, height: 100 }))!;
    s.moveSelection(-20, 0);
    s.selectAll();
    s.group('Pair');
    s.clearSelection();
    s.select([a.id]);
    expect(s.getState().selection).toEqual([a.id, b.id]);
    s.nudge('ArrowDown', 1);
    const [ma, mb] = s.getState().objects;
    expect(ma.y - a.y).toBeCloseTo(mmToPx(1), 9);
    expect(mb.y - b.y).toBeCloseTo(mmToPx(1), 9);
  });

  it('the revision moves with design changes only', () => {
    const { s } = storeWithOne();
    const r = s.getState().revision;
    s.clearSelection();
    s.zoomBy(2);
    expect(s.getState().revision).toBe(r);
    s.selectAll();
    s.rotateSelection(90);
    expect(s.getState().revision).toBe(r + 1);
  });
});

describe('view and order', () => {
  it.each([
    ['the menu zooms about the canvas centre', undefined, { x: 400, y: 300 }],
    ['the wheel zooms about the pointer', { x: 100, y: 50 }, { x: 100, y: 50 }],
  ])('%s', (_n, about, fixed) => {
    const s = new DesignStore();
    s.setViewportSize(800, 600);
    s.setView({ zoom: 2, panX: 30, panY: 40 });
    const before = { x: (fixed.x - 30) / 2, y: (fixed.y - 40) / 2 };
    s.zoomBy(1.5, about);
    const v = s.getState().view;
    expect(v.zoom).toBe(3);
    // The canvas point under the fixed screen point stays under it.
    expect((fixed.x - v.panX) / v.zoom).toBeCloseTo(before.x, 9);
    expect((fixed.y - v.panY) / v.zoom).toBeCloseTo(before.y, 9);
    s.zoomBy(1000);
    expect(s.getState().view.zoom).toBe(40);
  });

  it('reorders objects in the drawing order, within its ends', () => {
    const s = new DesignStore();
    const a = s.addPicture(picture())!;
    const b = s.addPicture(picture())!;
    s.reorder(a.id, 1);
    expect(s.getState().objects.map((o) => o.id)).toEqual([b.id, a.id]);
    s.reorder(a.id, 5);
    expect(s.getState().objects.map((o) => o.id)).toEqual([b.id, a.id]);
    s.undo();
    expect(s.getState().objects.map((o) => o.id)).toEqual([a.id, b.id]);
  });
});
