import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { DesignStore } from './store';
import { makeObject, mmToPx } from './model';
import { AdjustMenu, CanvasSettingsMenu, ResetMenu } from './CanvasMenus';
import { clampPanel } from './FloatingPanel';
import { LayerPanel } from './LayerPanel';
import { canvasPrefs } from './prefs';
import { runAction } from '../frame/actions';
import { connectCanvasToFrame } from './wiring';

afterEach(cleanup);
beforeEach(() => localStorage.clear());

// 100 x 100 mm: 378 canvas pixels square.
const AREA = { widthMM: 100, heightMM: 100 };
const PNG = 'data:image/png;base64,AA==';

describe('template guide picked for deletion', () => {
  function store() {
    const s = new DesignStore(AREA);
    s.addObjects([makeObject({ id: 'a', src: PNG, x: 0, y: 0, width: 10, height: 10 })]);
    s.addGuide({ id: 'g1', x: 0, y: 0, width: 100, height: 100 });
    s.addGuide({ id: 'g2', x: 0, y: 0, width: 50, height: 50, allowDelete: false });
    return s;
  }

  it('Delete removes the picked guide, never the objects, and a protected guide stays with a word why', () => {
    const s = store();
    const off = connectCanvasToFrame(s);
    try {
      s.setTemplateEditor(true);
      s.selectGuide('g1');
      expect(s.getState().selection).toEqual([]);
      runAction('template.deleteGuide');
      expect(s.getState().guides.map((g) => g.id)).toEqual(['g2']);
      expect(s.getState().selectedGuide).toBeUndefined();
      expect(s.getState().objects).toHaveLength(1);
      s.selectGuide('g2');
      expect(s.deleteSelectedGuide()).toBe('protected');
      expect(s.getState().guides).toHaveLength(1);
    } finally {
      off();
    }
  });

  it.each<[string, (s: DesignStore) => void]>([
    ['the editor is off', (s) => s.setTemplateEditor(false)],
    ['an object was selected after the guide', (s) => s.select(['a'])],
    ['the guide was undone away', (s) => s.undo()],
  ])('nothing is picked once %s', (_name, step) => {
    const s = store();
    s.setTemplateEditor(true);
    s.addGuide({ id: 'g3', x: 0, y: 0, width: 20, height: 20 });
    s.selectGuide(_name.includes('undone') ? 'g3' : 'g1');
    step(s);
    expect(s.deleteSelectedGuide()).toBe('none');
    expect(s.getState().guides).toHaveLength(_name.includes('undone') ? 2 : 3);
  });
});

describe('resets of one object', () => {
  function stretched(x = 10, y = 20) {
    const s = new DesignStore(AREA);
    // A 1000 x 500 picture, stretched, turned and mirrored.
    s.addObjects([makeObject({ id: 'a', src: PNG, x, y, width: 100, height: 100, originalWidth: 1000, originalHeight: 500, rotation: 30, scaleX: -1 })]);
    s.select(['a']);
    render(<ResetMenu store={s} id="a" />);
    return s;
  }
  const obj = (s: DesignStore) => s.getState().objects[0];

  it.each<[string, string, Record<string, unknown>]>([
    ['aspect: height from the width and the picture ratio', 'reset-aspect', { width: 100, height: 50, y: 45 }],
    ['turn and mirroring', 'reset-transform', { rotation: 0, scaleX: 1, scaleY: 1, width: 100 }],
  ])('%s', (_name, button, want) => {
    const s = stretched();
    fireEvent.click(screen.getByTestId(button));
    for (const [k, v] of Object.entries(want)) expect(obj(s)[k as keyof ReturnType<typeof obj>]).toBeCloseTo(v as number, 6);
  });

  it('scale: the import size (80 % of the work area), about the centre', () => {
    const s = stretched(139, 139);
    fireEvent.click(screen.getByTestId('reset-scale'));
    const o = obj(s);
    expect([o.width, o.height, o.x, o.y, o.rotation]).toEqual([expect.closeTo(mmToPx(80), 9), expect.closeTo(mmToPx(40), 9), expect.closeTo(189 - mmToPx(40), 9), expect.closeTo(189 - mmToPx(20), 9), 30]);
  });

  it('position: centred in the bounds', () => {
    const s = stretched();
    fireEvent.click(screen.getByTestId('reset-position'));
    const o = obj(s);
    // The turned box's centre lies on the work area's centre.
    expect(o.x + o.width / 2).toBeCloseTo(189, 6);
    expect(o.y + o.height / 2).toBeCloseTo(189, 6);
  });
});

describe('canvas settings', () => {
  it('switch snapping and its targets, the nudge step, rulers and crosshair', () => {
    const crosshair = canvasPrefs().showRulerCrosshair;
    render(<CanvasSettingsMenu />);
    expect(screen.queryByTestId('pref-snap.grid')).toBeNull();
    fireEvent.click(screen.getByTestId('pref-snap.enabled'));
    fireEvent.click(screen.getByTestId('pref-snap.grid'));
    fireEvent.change(screen.getByTestId('pref-nudgeStepMM'), { target: { value: '0.5' } });
    fireEvent.click(screen.getByTestId('pref-precision.showRulerCrosshair'));
    const p = canvasPrefs();
    expect(p).toMatchObject({ nudgeStepMM: 0.5, snap: { enabled: true, grid: false, edges: true } });
    expect(p.showRulerCrosshair).toBe(!crosshair);
    expect([...screen.getByTestId('pref-nudgeStepMM').querySelectorAll('option')].map((o) => o.textContent)).toEqual(['0.1 mm', '0.5 mm', '1 mm', '5 mm']);
  });

  it('a nudge moves by the chosen step', () => {
    render(<CanvasSettingsMenu />);
    fireEvent.change(screen.getByTestId('pref-nudgeStepMM'), { target: { value: '5' } });
    const s = new DesignStore(AREA);
    s.addObjects([makeObject({ id: 'a', src: PNG, x: 100, y: 100, width: 10, height: 10 })]);
    s.nudge('ArrowRight', canvasPrefs().nudgeStepMM);
    expect(s.getState().objects[0].x).toBeCloseTo(100 + mmToPx(5), 9);
  });
});

describe('picture adjustments', () => {
  it('a slider changes the object, a drag is one undo step, and reset puts every value back', () => {
    // A standing clock keeps the drag inside the coalescing window on a busy machine.
    vi.useFakeTimers({ toFake: ['Date'] });
    onTestFinished(() => void vi.useRealTimers());
    const s = new DesignStore(AREA);
    s.addObjects([makeObject({ id: 'a', src: PNG, x: 0, y: 0, width: 10, height: 10 })]);
    const { rerender } = render(<AdjustMenu store={s} object={s.getState().objects[0]} />);
    for (const v of ['10', '20', '35']) {
      fireEvent.change(screen.getByTestId('adjust-contrast'), { target: { value: v } });
      rerender(<AdjustMenu store={s} object={s.getState().objects[0]} />);
    }
    fireEvent.change(screen.getByTestId('adjust-gamma'), { target: { value: '1.5' } });
    rerender(<AdjustMenu store={s} object={s.getState().objects[0]} />);
    expect(s.getState().objects[0].adjustments).toMatchObject({ contrast: 35, gamma: 1.5, brightness: 0 });
    s.undo();
    expect(s.getState().objects[0].adjustments).toMatchObject({ contrast: 35, gamma: 1 });
    s.undo();
    expect(s.getState().objects[0].adjustments.contrast).toBe(0);
    s.redo();
    s.redo();
    rerender(<AdjustMenu store={s} object={s.getState().objects[0]} />);
    fireEvent.click(screen.getByTestId('adjust-reset'));
    expect(s.getState().objects[0].adjustments).toEqual({ brightness: 0, contrast: 0, highlights: 0, shadows: 0, saturation: 0, gamma: 1 });
  });
});

describe('layer panel groups', () => {
  it('renames a group in place; an empty name keeps the old one', () => {
    const s = new DesignStore(AREA);
    s.addObjects([makeObject({ id: 'a', src: PNG, x: 0, y: 0, width: 10, height: 10 }), makeObject({ id: 'b', src: PNG, x: 20, y: 0, width: 10, height: 10 })]);
    s.select(['a', 'b']);
    act(() => void s.group('Pair'));
    render(<LayerPanel store={s} />);
    const field = screen.getByTestId('group-name') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '  Coasters ' } });
    fireEvent.blur(field);
    expect(s.getState().groups.map((g) => g.name)).toEqual(['Coasters']);
    const again = screen.getByTestId('group-name') as HTMLInputElement;
    fireEvent.change(again, { target: { value: '   ' } });
    fireEvent.blur(again);
    expect(s.getState().groups.map((g) => g.name)).toEqual(['Coasters']);
    expect((screen.getByTestId('group-name') as HTMLInputElement).value).toBe('Coasters');
  });
});

describe('floating panel place', () => {
  it.each<[string, { left: number; top: number }, { left: number; top: number }]>([
    ['inside stays', { left: 100, top: 50 }, { left: 100, top: 50 }],
    ['past the right edge comes back whole', { left: 900, top: 50 }, { left: 800 - 250, top: 50 }],
    ['above or left of the canvas is held at 0', { left: -20, top: -5 }, { left: 0, top: 0 }],
    ['below keeps the title bar in view', { left: 10, top: 990 }, { left: 10, top: 600 - 32 }],
  ])('%s', (_name, pos, want) => {
    expect(clampPanel(pos, { width: 250, height: 400 }, { width: 800, height: 600 })).toEqual(want);
  });
});
