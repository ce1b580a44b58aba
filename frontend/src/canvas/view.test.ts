import { describe, expect, it } from 'vitest';
import { canvasToScreen, fitWorkArea, RULER_SIZE, rulerStep, rulerTicks, screenToCanvas } from './view';
import { mmToPx } from './model';

describe('view transform', () => {
  it.each([
    [{ zoom: 1, panX: 0, panY: 0 }, 10, 20],
    [{ zoom: 2.5, panX: 40, panY: -7 }, 100, 3],
  ])('screen and canvas pixels round-trip under %o', (v, x, y) => {
    const s = canvasToScreen(v, x, y);
    expect(s).toEqual({ x: v.panX + x * v.zoom, y: v.panY + y * v.zoom });
    const back = screenToCanvas(v, s.x, s.y);
    expect(back.x).toBeCloseTo(x, 9);
    expect(back.y).toBeCloseTo(y, 9);
  });

  it.each([
    ['square area in a wide viewport is limited by the height', { widthMM: 60, heightMM: 60 }, 1000, 600],
    ['wide area in a square viewport is limited by the width', { widthMM: 400, heightMM: 100 }, 800, 800],
  ])('fit: %s and centred inside the rulers', (_n, area, w, h) => {
    const v = fitWorkArea(area, w, h);
    const tl = canvasToScreen(v, 0, 0);
    const br = canvasToScreen(v, mmToPx(area.widthMM), mmToPx(area.heightMM));
    expect(tl.x).toBeGreaterThanOrEqual(RULER_SIZE);
    expect(tl.y).toBeGreaterThanOrEqual(RULER_SIZE);
    expect(br.x).toBeLessThanOrEqual(w);
    expect(br.y).toBeLessThanOrEqual(h);
    // Centred in the space right of and below the rulers; touching one pair of margins.
    expect(tl.x - RULER_SIZE).toBeCloseTo(w - br.x, 6);
    expect(tl.y - RULER_SIZE).toBeCloseTo(h - br.y, 6);
    expect(Math.min(tl.x - RULER_SIZE, tl.y - RULER_SIZE)).toBeCloseTo(24, 6);
  });
});

describe('rulers', () => {
  it.each([
    [1, 20],
    [4, 5],
    [0.1, 200],
  ])('at zoom %d the step is %d mm', (zoom, step) => {
    expect(rulerStep(zoom)).toBe(step);
  });

  it('labels X from the left edge and Y upward from the bottom edge', () => {
    const area = { widthMM: 60, heightMM: 60 };
    const v = { zoom: 1, panX: 0, panY: 0 };
    const xs = rulerTicks(v, area, 'x', mmToPx(60));
    expect(xs.map((t) => t.mm)).toEqual([0, 20, 40, 60]);
    const ys = rulerTicks(v, area, 'y', mmToPx(60));
    // The bottom edge (screen y = area height) reads 0, the top reads 60.
    const bottom = ys.find((t) => t.mm === 0)!;
    const top = ys.find((t) => t.mm === 60)!;
    expect(bottom.at).toBeCloseTo(mmToPx(60), 9);
    expect(top.at).toBeCloseTo(0, 9);
    expect(ys.map((t) => t.mm).sort((a, b) => a - b)).toEqual([0, 20, 40, 60]);
  });

  it('shows only the ticks on screen when panned and zoomed', () => {
    const area = { widthMM: 100, heightMM: 100 };
    const v = { zoom: 4, panX: -mmToPx(50) * 4, panY: 0 };
    const xs = rulerTicks(v, area, 'x', 400);
    expect(xs[0].mm).toBe(50);
    for (const t of xs) {
      expect(t.at).toBeGreaterThanOrEqual(0);
      expect(t.at).toBeLessThanOrEqual(400);
    }
  });
});
