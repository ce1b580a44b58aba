// Picture adjustments, applied per pixel to the displayed and the rasterised picture. Every
// intermediate result is clamped to 0..255; with all values at their defaults nothing changes.

import { DEFAULT_ADJUSTMENTS, type Adjustments } from './model';

const clamp = (v: number) => (v < 0 ? 0 : v > 255 ? 255 : v);

export function isDefaultAdjustments(a: Adjustments): boolean {
  return (Object.keys(DEFAULT_ADJUSTMENTS) as (keyof Adjustments)[]).every((k) => a[k] === DEFAULT_ADJUSTMENTS[k]);
}

/** Adjusts RGBA pixels in place (alpha untouched). */
export function adjustPixels(data: Uint8ClampedArray, a: Adjustments): void {
  if (isDefaultAdjustments(a)) return;
  const k = 1 + a.contrast / 100;
  const gamma = Math.min(3, Math.max(0.2, a.gamma));
  const invGamma = 1 / gamma;
  const sat = 1 + a.saturation / 100;
  const c = [0, 0, 0];
  for (let i = 0; i < data.length; i += 4) {
    c[0] = data[i];
    c[1] = data[i + 1];
    c[2] = data[i + 2];
    const L = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    const shadow = a.shadows !== 0 && L < 140 ? (a.shadows / 100) * 90 * ((140 - L) / 140) : 0;
    const highlight = a.highlights !== 0 && L > 160 ? (a.highlights / 100) * 80 * ((L - 160) / 95) : 0;
    for (let j = 0; j < 3; j++) {
      let v = clamp(c[j] + shadow);
      v = clamp(v + highlight);
      v = clamp(v * k + 128 * (1 - k) + (a.brightness / 100) * 255);
      if (gamma !== 1) v = clamp(255 * Math.pow(v / 255, invGamma));
      c[j] = v;
    }
    if (a.saturation !== 0) {
      const Y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
      for (let j = 0; j < 3; j++) c[j] = clamp(Y + (c[j] - Y) * sat);
    }
    data[i] = c[0];
    data[i + 1] = c[1];
    data[i + 2] = c[2];
  }
}
