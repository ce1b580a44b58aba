// Picture adjustments applied to RGBA pixels in place: shadows, highlights, contrast and
// brightness, gamma, saturation, in that order, each result held to 0..255.

import { DEFAULT_ADJUSTMENTS, type Adjustments } from '../canvas/model';

export function isDefaultAdjustments(a: Adjustments | undefined): boolean {
  if (!a) return true;
  return (Object.keys(DEFAULT_ADJUSTMENTS) as (keyof Adjustments)[]).every((k) => (a[k] ?? DEFAULT_ADJUSTMENTS[k]) === DEFAULT_ADJUSTMENTS[k]);
}

const clamp = (v: number) => (v < 0 ? 0 : v > 255 ? 255 : v);
const finite = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function applyAdjustments(data: Uint8ClampedArray, a: Adjustments): void {
  if (isDefaultAdjustments(a)) return;
  const s = finite(a.shadows, 0);
  const h = finite(a.highlights, 0);
  const k = 1 + finite(a.contrast, 0) / 100;
  const b = (finite(a.brightness, 0) / 100) * 255;
  const g = Math.min(3, Math.max(0.2, finite(a.gamma, 1)));
  const t = 1 + finite(a.saturation, 0) / 100;
  for (let i = 0; i + 3 < data.length; i += 4) {
    let r = data[i], gr = data[i + 1], bl = data[i + 2];
    const L = 0.2126 * r + 0.7152 * gr + 0.0722 * bl;
    if (s !== 0 && L < 140) {
      const d = (s / 100) * 90 * ((140 - L) / 140);
      r = clamp(r + d); gr = clamp(gr + d); bl = clamp(bl + d);
    }
    if (h !== 0 && L > 160) {
      const d = (h / 100) * 80 * ((L - 160) / 95);
      r = clamp(r + d); gr = clamp(gr + d); bl = clamp(bl + d);
    }
    r = clamp(r * k + 128 * (1 - k) + b);
    gr = clamp(gr * k + 128 * (1 - k) + b);
    bl = clamp(bl * k + 128 * (1 - k) + b);
    if (g !== 1) {
      r = clamp(255 * Math.pow(r / 255, 1 / g));
      gr = clamp(255 * Math.pow(gr / 255, 1 / g));
      bl = clamp(255 * Math.pow(bl / 255, 1 / g));
    }
    if (t !== 1) {
      const Y = 0.299 * r + 0.587 * gr + 0.114 * bl;
      r = clamp(Y + (r - Y) * t); gr = clamp(Y + (gr - Y) * t); bl = clamp(Y + (bl - Y) * t);
    }
    data[i] = r;
    data[i + 1] = gr;
    data[i + 2] = bl;
  }
}
