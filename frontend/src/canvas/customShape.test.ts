import { afterEach, describe, expect, it } from 'vitest';
import { runAction } from '../frame/actions';
import { DEFAULT_SHAPE_STYLE } from './shapes';
import { DesignStore } from './store';
import {
  CustomShapeTool, MAX_POINTS, TOO_FEW_POINTS, TOO_MANY_POINTS, customShapeMarkup, stepCustomShape, type Pt, type Step,
} from './customShape';

const P = (x: number, y: number): Pt => ({ x, y });
const tri = [P(10, 10), P(50, 10), P(30, 40)];
const click = (x: number, y: number, zoom = 1): Step => ({ kind: 'click', at: P(x, y), zoom });

describe('stepCustomShape', () => {
  // [name, corners before, step, corners after, how it ended, note]
  it.each<[string, Pt[], Step, number, 'closed' | 'open' | 'cancelled' | undefined, string | undefined]>([
    ['a click adds a corner', [], click(5, 5), 1, undefined, undefined],
    ['a click on the last corner adds nothing', [P(5, 5)], click(9, 9), 1, undefined, undefined],
    ['the same click farther than 8 screen pixels adds one', [P(5, 5)], click(9, 9, 2), 2, undefined, undefined],
    ['a click on the first corner closes three corners', tri, click(13, 12), 3, 'closed', undefined],
    ['the reach shrinks with the zoom', tri, click(13, 12, 4), 4, undefined, undefined],
    ['two corners do not close on the first', [P(0, 0), P(50, 0)], click(2, 2), 3, undefined, undefined],
    ['Enter closes three corners', tri, { kind: 'enter' }, 3, 'closed', undefined],
    ['Enter makes a line of two', [P(0, 0), P(50, 0)], { kind: 'enter' }, 2, 'open', undefined],
    ['Enter with one corner makes nothing', [P(0, 0)], { kind: 'enter' }, 1, 'cancelled', TOO_FEW_POINTS],
    ['Escape drops the drawing', tri, { kind: 'escape' }, 3, 'cancelled', undefined],
    ['undo removes the last corner', tri, { kind: 'undo' }, 2, undefined, undefined],
    ['undo with no corner keeps drawing', [], { kind: 'undo' }, 0, undefined, undefined],
    ['past the most corners a click is refused', Array.from({ length: MAX_POINTS }, (_, i) => P(i * 20, 0)), click(5, 300), MAX_POINTS, undefined, TOO_MANY_POINTS],
  ])('%s', (_name, before, step, count, ended, note) => {
    const r = stepCustomShape(before, step);
    expect(r.points).toHaveLength(count);
    const how = r.done === undefined ? undefined : r.done === 'cancelled' ? 'cancelled' : r.done.closed ? 'closed' : 'open';
    expect(how).toBe(ended);
    expect(r.note).toBe(note);
  });
});

describe('customShapeMarkup', () => {
  // [name, corners, closed, style, box, the drawn element]
  it.each([
    ['closed, border 2: grown by half the border', tri, true, DEFAULT_SHAPE_STYLE, { x: 9, y: 9, width: 42, height: 32 },
      '<polygon points="1,1 41,1 21,31" fill="#3b82f6" stroke="#000000" stroke-width="2" stroke-linejoin="round"/>'],
    ['closed without border: the corners\' bounds', tri, true, { ...DEFAULT_SHAPE_STYLE, border: false }, { x: 10, y: 10, width: 40, height: 30 },
      '<polygon points="0,0 40,0 20,30" fill="#3b82f6" stroke="none" stroke-width="0" stroke-linejoin="round"/>'],
    ['an open line is stroked, never filled', [P(0, 0), P(30, 0)], false, { ...DEFAULT_SHAPE_STYLE, borderWidth: 4 }, { x: -2, y: -2, width: 34, height: 4 },
      '<polyline points="2,2 32,2" fill="none" stroke="#000000" stroke-width="4" stroke-linejoin="round" stroke-linecap="round"/>'],
    ['a flat closed shape keeps a pixel of height', [P(0, 5), P(10, 5), P(20, 5)], true, { ...DEFAULT_SHAPE_STYLE, border: false }, { x: 0, y: 5, width: 20, height: 1 },
      '<polygon points="0,0 10,0 20,0" fill="#3b82f6" stroke="none" stroke-width="0" stroke-linejoin="round"/>'],
  ])('%s', (_name, points, closed, style, box, element) => {
    const r = customShapeMarkup(points, closed, style)!;
    expect(r.box).toEqual(box);
    expect(r.markup).toContain(`viewBox="0 0 ${box.width} ${box.height}" width="${box.width}" height="${box.height}"`);
    expect(r.markup).toContain(element);
  });

  it('needs two corners for a line and three for a closed shape', () => {
    expect(customShapeMarkup([P(0, 0)], false)).toBeUndefined();
    expect(customShapeMarkup([P(0, 0), P(5, 5)], true)).toBeUndefined();
  });
});

describe('CustomShapeTool', () => {
  let tool: CustomShapeTool | undefined;
  afterEach(() => tool?.cancel());

  const drawing = () => {
    const store = new DesignStore();
    tool = new CustomShapeTool(store);
    tool.start(DEFAULT_SHAPE_STYLE);
    return { store, tool };
  };
  const key = (k: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, cancelable: true }));

  it('adds the closed shape where it was drawn as one undo step', () => {
    const { store, tool: t } = drawing();
    for (const p of tri) t.click(p, 1);
    t.click(P(11, 11), 1);
    expect(t.getState().active).toBe(false);
    const [o] = store.getState().objects;
    expect(o).toMatchObject({ x: 9, y: 9, width: 42, height: 32, name: 'Custom' });
    expect(o.svgMarkup).toContain('<polygon');
    expect(store.getState().selection).toEqual([o.id]);
    store.undo();
    expect(store.getState().objects).toEqual([]);
  });

  it('takes undo for its last corner while drawing, and gives it back after', () => {
    const { store, tool: t } = drawing();
    store.addPictureAt({ src: 'data:image/png;base64,AA==', width: 10, height: 10, svgMarkup: '', sourceFormat: 'png', name: 'pic' }, { x: 100, y: 100, width: 10, height: 10 });
    t.click(P(10, 10), 1);
    t.click(P(50, 10), 1);
    expect(runAction('edit.undo')).toBe(true);
    expect(t.getState().points).toEqual([P(10, 10)]);
    expect(store.getState().objects).toHaveLength(1);
    key('Escape');
    expect(t.getState()).toEqual({ active: false, points: [] });
    expect(store.getState().objects).toHaveLength(1);
  });

  it.each([
    ['Enter', 'open line of two', [P(10, 10), P(50, 10)], 1],
    ['Enter', 'one corner is nothing', [P(10, 10)], 0],
    ['Escape', 'dropped', tri, 0],
  ] as const)('%s: %s', (k, _name, points, objects) => {
    const { store, tool: t } = drawing();
    for (const p of points) t.click(p, 1);
    key(k);
    expect(t.getState().active).toBe(false);
    expect(store.getState().objects).toHaveLength(objects);
  });

  it('keeps corners inside the placement bounds', () => {
    const { store, tool: t } = drawing();
    const b = store.bounds();
    t.click(P(b.x - 50, b.y - 50), 1);
    expect(t.getState().points).toEqual([P(b.x, b.y)]);
  });

  it('draws a template outline while the template editor is on', () => {
    const { store, tool: t } = drawing();
    store.setTemplateEditor(true);
    for (const p of tri) t.click(p, 1);
    t.finish();
    expect(store.getState().objects).toEqual([]);
    expect(store.getState().guides).toHaveLength(1);
  });
});
