import { describe, expect, it } from 'vitest';
import { makeObject, PX_PER_MM } from '../canvas/model';
import type { EntryPlan } from './prepare';
import { Rasterizer, type PaintJob } from './rasterize';

const area = { widthMM: 100, heightMM: 100 };

function entry(fields: Parameters<typeof makeObject>[0], dpi = 254): EntryPlan {
  return { object: makeObject(fields), mode: 'raster-grayscale', effectiveMode: 'raster-grayscale', channel: '', settings: {}, dpi };
}

describe('Rasterizer', () => {
  it('draws a rotated bitmap into its rotated box at the DPI, the picture keeping its own size', async () => {
    const jobs: PaintJob[] = [];
    const r = new Rasterizer(async (job) => (jobs.push(job), 'data:image/png;base64,AA'));
    // 20 x 10 mm turned a quarter: the box is 10 x 20 mm, at 254 DPI 100 x 200 pixels.
    const out = await r.rasterize(entry({ src: 'data:image/png;base64,QQ', x: 0, y: 0, width: 20 * PX_PER_MM, height: 10 * PX_PER_MM, rotation: 90, scaleX: -1 }), area);
    expect(out).toEqual({ ok: true, dataUrl: 'data:image/png;base64,AA' });
    expect(jobs[0]).toMatchObject({ width: 100, height: 200, framed: false, rotation: 90, scaleX: -1, url: 'data:image/png;base64,QQ' });
    expect(jobs[0].objectWidth).toBeCloseTo(200, 9);
    expect(jobs[0].objectHeight).toBeCloseTo(100, 9);
  });

  it('refuses past the bound without drawing, and reports a failed drawing', async () => {
    let drawn = 0;
    const r = new Rasterizer(async () => {
      drawn++;
      throw new Error('the picture could not be loaded');
    });
    const big = await r.rasterize(entry({ name: 'wall.png', src: 'x', x: 0, y: 0, width: 3000 * PX_PER_MM, height: 3000 * PX_PER_MM }, 1200), area);
    expect(big).toMatchObject({ ok: false, bound: true });
    expect(drawn).toBe(0);
    const bad = await r.rasterize(entry({ src: 'x', x: 0, y: 0, width: 10, height: 10 }), area);
    expect(bad).toEqual({ ok: false, bound: false, message: 'the picture could not be loaded' });
  });
});
