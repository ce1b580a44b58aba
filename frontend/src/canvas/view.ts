// Geometry of the canvas view: screen pixels against canvas pixels (zoom and pan), fitting the
// work area, and ruler ticks labelled in millimetres with Y counted up from the bottom edge.

import { mmToPx, type WorkArea } from './model';

/** Screen pixels taken by each ruler along the top and left edges. */
export const RULER_SIZE = 22;

export interface ViewTransform {
  zoom: number;
  panX: number;
  panY: number;
}

export function screenToCanvas(v: ViewTransform, sx: number, sy: number): { x: number; y: number } {
  return { x: (sx - v.panX) / v.zoom, y: (sy - v.panY) / v.zoom };
}

export function canvasToScreen(v: ViewTransform, x: number, y: number): { x: number; y: number } {
  return { x: v.panX + x * v.zoom, y: v.panY + y * v.zoom };
}

/** Zoom and pan that show the whole work area centred in a viewport, inside the rulers. */
export function fitWorkArea(area: WorkArea, viewportW: number, viewportH: number, margin = 24): ViewTransform {
  const w = mmToPx(area.widthMM), h = mmToPx(area.heightMM);
  const availW = Math.max(1, viewportW - RULER_SIZE - 2 * margin);
  const availH = Math.max(1, viewportH - RULER_SIZE - 2 * margin);
  const zoom = Math.min(availW / w, availH / h);
  return {
    zoom,
    panX: RULER_SIZE + margin + (availW - w * zoom) / 2,
    panY: RULER_SIZE + margin + (availH - h * zoom) / 2,
  };
}

const STEPS_MM = [0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000];

/** Smallest tick step in mm whose labels stand at least `minScreenPx` apart. */
export function rulerStep(zoom: number, minScreenPx = 50): number {
  for (const s of STEPS_MM) if (mmToPx(s) * zoom >= minScreenPx) return s;
  return STEPS_MM[STEPS_MM.length - 1];
}

export interface Tick {
  /** Screen coordinate along the ruler. */
  at: number;
  /** Millimetres shown. */
  mm: number;
}

/**
 * Labelled ticks of one ruler within the visible screen span. The horizontal ruler counts X from
 * the left edge; the vertical one counts Y up from the bottom edge of the work area.
 */
export function rulerTicks(
  v: ViewTransform,
  area: WorkArea,
  axis: 'x' | 'y',
  spanPx: number,
  minScreenPx = 50,
): Tick[] {
  const step = rulerStep(v.zoom, minScreenPx);
  const pan = axis === 'x' ? v.panX : v.panY;
  const pxPerMM = mmToPx(1) * v.zoom;
  // Screen coordinate -> mm from the top-left corner.
  const from = (0 - pan) / pxPerMM, to = (spanPx - pan) / pxPerMM;
  const ticks: Tick[] = [];
  if (axis === 'x') {
    for (let i = Math.ceil(from / step); i * step <= to; i++) {
      ticks.push({ at: pan + i * step * pxPerMM, mm: round(i * step) });
    }
  } else {
    // Y up: mm = height - fromTop; ticks sit on whole steps of the shown value.
    const h = area.heightMM;
    for (let i = Math.ceil((h - to) / step); i * step <= h - from; i++) {
      ticks.push({ at: pan + (h - i * step) * pxPerMM, mm: round(i * step) });
    }
  }
  return ticks;
}

function round(v: number): number {
  return Math.round(v * 1000) / 1000;
}
