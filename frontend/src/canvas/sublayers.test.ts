import { describe, expect, it, vi } from 'vitest';
import { applySublayerEdits, editSublayer, listSublayers, normalizeEdit, resetSublayers, unitsPerMM, type SublayerEdits } from './sublayers';
import { DesignStore } from './store';
import { svgPicture } from './imports';
import { decodeDataUrlText } from './svg';
import { planJob } from '../job/prepare';
import { DEFAULT_GLOBAL_SETTINGS } from '../job/payload';
import type { SublayerEdit } from './model';

const NS = 'xmlns="http://www.w3.org/2000/svg"';
// A rect at the root, one in a scaled group, a circle in a rotated group, a curve, a rect with a
// transform of its own, and a path that only a <use> draws.
const DRAWING =
  `<svg ${NS} viewBox="0 0 100 50">` +
  '<rect data-qv-node="a" x="10" y="10" width="10" height="10"/>' +
  '<g transform="scale(2)"><rect data-qv-node="b" x="10" y="10" width="10" height="10"/></g>' +
  '<g transform="rotate(90)"><circle data-qv-node="c" cx="0" cy="0" r="5"/></g>' +
  '<path data-qv-node="d" d="M0 0 C 0 10 10 10 10 0"/>' +
  '<rect data-qv-node="e" transform="translate(50 0)" width="10" height="10"/>' +
  '<defs><path id="p" data-qv-node="f" d="M0 0h1"/></defs><use data-qv-node="g" href="#p"/>' +
  '</svg>';

const render = (edits: SublayerEdits) => {
  const r = applySublayerEdits(DRAWING, edits);
  if (!r.ok) throw new Error(r.message);
  return new DOMParser().parseFromString(r.markup, 'image/svg+xml');
};
const node = (doc: Document, id: string) => doc.querySelector(`[data-qv-node="${id}"]`)!;

describe('applying sub-layer edits', () => {
  // Expected wrapper transforms worked out by hand: offsets in root units, scale about the box centre.
  it.each<[string, string, SublayerEdit, string]>([
    ['offset at the root', 'a', { tx: 5, ty: -3 }, 'matrix(1 0 0 1 5 -3)'],
    ['scale about the box centre', 'a', { scale: 2 }, 'matrix(2 0 0 2 -15 -15)'],
    ['offset and scale together', 'a', { tx: 1, ty: 2, scale: 0.5 }, 'matrix(0.5 0 0 0.5 8.5 9.5)'],
    ['offset inside a scaled group moves by root units', 'b', { tx: 10 }, 'matrix(1 0 0 1 5 0)'],
    ['scale inside a scaled group keeps the local centre', 'b', { scale: 3 }, 'matrix(3 0 0 3 -30 -30)'],
    ['offset inside a rotated group still moves along root X', 'c', { tx: 10 }, 'matrix(1 0 0 1 0 -10)'],
    ['a curve scales about its true extent, not its control points', 'd', { scale: 2 }, 'matrix(2 0 0 2 -5 -3.75)'],
    ["an element's own transform places its centre", 'e', { scale: 2 }, 'matrix(2 0 0 2 -55 -5)'],
  ])('%s', (_name, id, edit, transform) => {
    const doc = render({ [id]: edit });
    const wrapper = node(doc, id).parentElement!;
    expect(wrapper.localName).toBe('g');
    expect(wrapper.getAttribute('data-qv-edit')).toBe(id);
    expect(wrapper.getAttribute('transform')).toBe(transform);
  });

  it('hides an element inside definitions and leaves the rest drawn', () => {
    const doc = render({ a: { hidden: true, tx: 4 } });
    const wrapper = node(doc, 'a').parentElement!;
    expect(wrapper.localName).toBe('defs');
    expect(wrapper.getAttribute('data-qv-hidden')).toBe('a');
    expect(node(doc, 'b').parentElement!.localName).toBe('g');
    expect(doc.querySelectorAll('[data-qv-edit]')).toHaveLength(0);
  });

  it('fades an element without moving it', () => {
    const wrapper = node(render({ c: { opacity: 0.25 } }), 'c').parentElement!;
    expect(wrapper.getAttribute('opacity')).toBe('0.25');
    expect(wrapper.hasAttribute('transform')).toBe(false);
    // The element's own ancestry is kept inside the wrapper.
    expect(wrapper.parentElement!.getAttribute('transform')).toBe('rotate(90)');
  });

  it('ignores default edits, unknown node ids and elements inside definitions', () => {
    const doc = render({ a: { opacity: 1, scale: 1, tx: 0 }, zz: { hidden: true }, f: { hidden: true } });
    expect(doc.querySelectorAll('[data-qv-edit], [data-qv-hidden]')).toHaveLength(0);
    expect(node(doc, 'f').parentElement!.localName).toBe('defs');
    expect(node(doc, 'f').parentElement!.hasAttribute('data-qv-hidden')).toBe(false);
  });

  it.each([
    ['broken markup', `<svg ${NS}><rect></svg`, /could not be read/],
    ['not SVG', '<html><body/></html>', /not an SVG document/],
  ])('refuses %s with a clear message', (_n, markup, message) => {
    const r = applySublayerEdits(markup, { a: { hidden: true } });
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.message).toMatch(message);
  });
});

describe('edit values', () => {
  it.each<[string, unknown, SublayerEdit | undefined]>([
    ['all defaults', { hidden: false, opacity: 1, tx: 0, ty: 0, scale: 1 }, undefined],
    ['opacity below zero', { opacity: -2 }, { opacity: 0 }],
    ['opacity above one', { opacity: 3 }, undefined],
    ['scale out of range', { scale: 1e6 }, { scale: 100 }],
    ['zero or negative scale', { scale: 0, tx: 2 }, { tx: 2 }],
    ['non-numbers', { tx: NaN, ty: '3', scale: Infinity, hidden: 'yes' }, undefined],
    ['not an object', 'hidden', undefined],
  ])('%s', (_n, raw, expected) => {
    expect(normalizeEdit(raw)).toEqual(expected);
  });
});

describe('the sub-layer list', () => {
  it('lists drawable elements outside definitions with type, label and depth', () => {
    const svg =
      `<svg ${NS} viewBox="0 0 10 10"><g id="layer"><path data-qv-node="n1" id="outline" d="M0 0h1"/>` +
      '<text data-qv-node="n2">Hello   world</text></g><image data-qv-node="n3" width="1" height="1"/>' +
      '<defs><rect data-qv-node="n5" width="1" height="1"/></defs></svg>';
    expect(listSublayers(svg)).toEqual([
      { nodeId: 'n1', type: 'path', label: 'outline', depth: 1 },
      { nodeId: 'n2', type: 'text', label: 'Hello world', depth: 1 },
      { nodeId: 'n3', type: 'image', label: '', depth: 0 },
    ]);
    expect(listSublayers('<svg')).toBeUndefined();
  });
});

describe('sub-layer edits on the design', () => {
  const mixed =
    `<svg ${NS} viewBox="0 0 40 20"><rect width="20" height="20"/><text x="22" y="15">Hi</text></svg>`;

  function storeWithSvg(markup = mixed) {
    const s = new DesignStore();
    const p = svgPicture(markup, 'svg', 'logo');
    if (!p.ok) throw new Error(p.message);
    const o = s.addPicture(p.picture)!;
    const ids = listSublayers(o.svgMarkup)!.map((l) => l.nodeId);
    return { s, id: o.id, ids };
  }
  const obj = (s: DesignStore) => s.getState().objects[0];

  it('renders the edit into the markup and the picture, and undo brings both back', () => {
    const { s, id, ids } = storeWithSvg();
    const before = obj(s);
    expect(editSublayer(s, id, ids[0], { tx: 3 })).toBeUndefined();
    const after = obj(s);
    expect(after.svgSublayerEdits).toEqual({ [ids[0]]: { tx: 3 } });
    expect(after.svgMarkupRendered).toContain('data-qv-edit');
    expect(decodeDataUrlText(after.src)).toContain('matrix(1 0 0 1 3 0)');
    expect(after.svgMarkup).toBe(before.svgMarkup);
    s.undo();
    expect(obj(s)).toEqual(before);
    s.redo();
    expect(obj(s).svgMarkupRendered).toBe(after.svgMarkupRendered);
  });

  it('merges changes of one element, resets one element and then all', () => {
    const { s, id, ids } = storeWithSvg();
    editSublayer(s, id, ids[0], { tx: 3 });
    editSublayer(s, id, ids[0], { scale: 2 });
    editSublayer(s, id, ids[1], { opacity: 0.5 });
    expect(obj(s).svgSublayerEdits).toEqual({ [ids[0]]: { tx: 3, scale: 2 }, [ids[1]]: { opacity: 0.5 } });
    editSublayer(s, id, ids[0], null);
    expect(obj(s).svgSublayerEdits).toEqual({ [ids[1]]: { opacity: 0.5 } });
    resetSublayers(s, id);
    expect(obj(s).svgSublayerEdits).toBeUndefined();
    expect(obj(s).svgMarkupRendered).toBeUndefined();
    expect(decodeDataUrlText(obj(s).src)).not.toContain('data-qv-edit');
    const steps = s.getState().revision;
    resetSublayers(s, id);
    expect(s.getState().revision).toBe(steps);
  });

  it('a slider drag with one coalescing key is one undo step', () => {
    // The clock stands still: the drag's edits are within the coalescing window however busy the machine is.
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      const { s, id, ids } = storeWithSvg();
      for (const v of [0.9, 0.8, 0.7]) editSublayer(s, id, ids[0], { opacity: v }, `opacity:${ids[0]}`);
      s.undo();
      expect(obj(s).svgSublayerEdits).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });

  it('leaves the object unchanged and says why when its markup cannot be read', () => {
    const { s, id } = storeWithSvg();
    s.updateObject(id, { svgMarkup: `<svg ${NS}><rect data-qv-node="n1"></svg` });
    const before = obj(s);
    const steps = s.getState().revision;
    expect(editSublayer(s, id, 'n1', { hidden: true })).toMatch(/could not be read/);
    expect(obj(s)).toBe(before);
    expect(s.getState().revision).toBe(steps);
  });

  it('copies, pastes and step-and-repeat keep the edits', () => {
    const { s, id, ids } = storeWithSvg();
    editSublayer(s, id, ids[1], { hidden: true });
    s.copy();
    s.paste();
    s.select([id]);
    s.stepAndRepeat({ rows: 1, columns: 2, gapX: 0, gapY: 0 });
    const objects = s.getState().objects;
    expect(objects).toHaveLength(3);
    for (const o of objects) {
      expect(o.svgSublayerEdits).toEqual({ [ids[1]]: { hidden: true } });
      expect(o.svgMarkupRendered).toBe(objects[0].svgMarkupRendered);
    }
  });

  it('the job burns the rendered markup: a hidden text leaves a plain path object', () => {
    const { s, id, ids } = storeWithSvg();
    const design = () => ({ objects: [...s.getState().objects], area: s.getState().workArea, groups: [] });
    const g = { ...DEFAULT_GLOBAL_SETTINGS, mode: 'raster-grayscale' as const };
    const split = planJob(design(), g);
    expect('entries' in split && split.entries.map((e) => e.channel)).toEqual(['path', 'nonPathText']);
    editSublayer(s, id, ids[1], { hidden: true });
    const whole = planJob(design(), g);
    expect('entries' in whole && whole.entries.map((e) => e.channel)).toEqual(['']);
  });

  it('converts millimetres on the canvas into root units', () => {
    const { s } = storeWithSvg();
    const o = obj(s);
    const k = unitsPerMM(o)!;
    // The drawing fills the object's box: its 40 by 20 units span the box's millimetres.
    expect(k.x * (o.width / 3.78)).toBeCloseTo(40, 9);
    expect(k.y * (o.height / 3.78)).toBeCloseTo(20, 9);
  });
});
