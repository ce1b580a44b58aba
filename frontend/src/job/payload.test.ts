import { describe, expect, it } from 'vitest';
import { makeObject, PX_PER_MM } from '../canvas/model';
import type { ProcessingMode } from '../modes/modes';
import {
  buildJob,
  chooseRoad,
  DEFAULT_GLOBAL_SETTINGS,
  MIXING_WARNING,
  placementOf,
  rasterSize,
} from './payload';

const area = { widthMM: 60, heightMM: 60 };

describe('placementOf', () => {
  it('puts an object at the top-left at offsetYMM = 60 - h / 3.78', () => {
    const p = placementOf(makeObject({ src: '', x: 0, y: 0, width: 50, height: 40 }), area);
    expect(p.offsetXMM).toBe(0);
    expect(p.offsetYMM).toBeCloseTo(60 - 40 / PX_PER_MM, 9);
    expect(p.widthMM).toBeCloseTo(50 / PX_PER_MM, 9);
  });

  it('swaps width and height about the centre at 90 degrees', () => {
    const p = placementOf(makeObject({ src: '', x: 100, y: 100, width: 60, height: 20, rotation: 90 }), area);
    expect(p.currentWidth).toBeCloseTo(20, 9);
    expect(p.currentHeight).toBeCloseTo(60, 9);
    expect(p.offsetXMM).toBeCloseTo(120 / PX_PER_MM, 9);
    expect(p.offsetYMM).toBeCloseTo((60 * PX_PER_MM - 140) / PX_PER_MM, 9);
  });
});

describe('rasterSize', () => {
  it.each([
    [25.4, 10, 100, { ok: true, width: 100, height: 40 }],
    [0, 0, 300, { ok: true, width: 1, height: 1 }],
    [10, 10, 0, { ok: true, width: 38, height: 38 }],
  ])('%d x %d mm at %d DPI', (w, h, dpi, want) => {
    expect(rasterSize('a', w, h, dpi)).toEqual(want);
  });

  it('refuses a bitmap past the bound, naming the object and what to change', () => {
    const r = rasterSize('logo.png', 1000, 1000, 1000);
    expect(r.ok).toBe(false);
    if (!r.ok) {
      expect(r.message).toContain('"logo.png"');
      expect(r.message).toMatch(/smaller or lower its DPI/);
    }
  });
});

describe('buildJob', () => {
  const obj = makeObject({ id: 'img-1', name: 'a.png', src: '', x: 0, y: 0, width: 37.8, height: 37.8, originalWidth: 200, originalHeight: 100 });

  it('sends a rasterised entry and the global settings with the first object\'s mode', () => {
    const job = buildJob([{ object: obj, mode: 'raster-grayscale', effectiveMode: 'raster-grayscale', pngDataUrl: 'data:image/png;base64,AA', settings: { rasterMode: 'grayscale' } }], area, DEFAULT_GLOBAL_SETTINGS);
    expect(job.images[0]).toMatchObject({
      sourceType: 'raster', svgMarkup: '', imageBase64: 'data:image/png;base64,AA', sourceImageId: 'img-1',
      originalAspectRatio: 2, gridAreaHeightMM: 60, processingModeOverride: 'raster-grayscale',
    });
    expect(job.images[0].offsetYMM).toBeCloseTo(50, 9);
    expect(job.laserSettings).toMatchObject({ imageProcessingType: 'raster-grayscale', rasterMode: 'grayscale', vectorFillStrategy: 'smart-grouped', framingEnabled: 0 });
  });

  it('sends vector markup with an empty bitmap', () => {
    const job = buildJob([{ object: obj, mode: 'vector-outline-true', effectiveMode: 'vector-outline-true', svgMarkup: '<svg/>', settings: {} }], area, DEFAULT_GLOBAL_SETTINGS);
    expect(job.images[0]).toMatchObject({ sourceType: 'svg-vector', svgMarkup: '<svg/>', imageBase64: '' });
    expect(job.laserSettings.rasterMode).toBe('');
  });

  it.each([
    [{ enabled: true, power: 80, feed: 2000, dryRun: false }, 50],
    [{ enabled: true, power: 20, feed: 2000, dryRun: false }, 20],
    [{ enabled: true, power: 80, feed: 2000, dryRun: true }, 0],
  ])('framing %o uses power %d', (framing, power) => {
    const s = buildJob([], area, { ...DEFAULT_GLOBAL_SETTINGS, useDynamicPower: true }, framing).laserSettings;
    expect(s).toMatchObject({ laserPower: power, cutFeedRate: 2000, useDynamicPower: 0, framingEnabled: 1, framingOuterOnly: 1 });
  });

  const picture = { object: obj, pngDataUrl: 'data:image/png;base64,AA', settings: {} };
  it.each([
    ['grey levels', 'raster-grayscale', undefined, { passes: 3, airAssist: true }],
    ['dithering', 'raster-dither', undefined, { passes: 3, airAssist: true }],
    ['bitmap outline', 'vector-outline-legacy', undefined, { passes: 3, airAssist: true }],
    ['framing traces once without air', 'raster-threshold', { enabled: true, power: 5, feed: 3000, dryRun: false }, { passes: 1, airAssist: false }],
  ] as const)('passes and air assist: %s', (_name, mode, framing, want) => {
    const g = { ...DEFAULT_GLOBAL_SETTINGS, passes: 3, airAssist: true };
    const s = buildJob([{ ...picture, mode, effectiveMode: mode }], area, g, framing).laserSettings;
    expect({ passes: s.passes, airAssist: s.airAssist }).toEqual(want);
  });

  it('sends one pass without air by default', () => {
    const s = buildJob([{ ...picture, mode: 'raster-grayscale', effectiveMode: 'raster-grayscale' }], area, DEFAULT_GLOBAL_SETTINGS).laserSettings;
    expect(s).toMatchObject({ passes: 1, airAssist: false });
  });
});

describe('chooseRoad', () => {
  it.each([
    [['vector-fill-true', 'raster-grayscale'], { warning: MIXING_WARNING }],
    [['vector-fill-true', 'vector-outline-true'], { road: 'vector' }],
    [['raster-grayscale'], { road: 'mixed' }],
    [[], { road: 'mixed' }],
  ] as [ProcessingMode[], unknown][])('%o', (modes, want) => {
    expect(chooseRoad(modes)).toEqual(want);
  });
});
