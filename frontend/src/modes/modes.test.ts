import { describe, expect, it } from 'vitest';
import { effectiveMode, normalizeDitherAlgorithm, normalizeMode, normalizeRasterMode } from './modes';
import { normalizeSettings, resolveSettings } from './settings';

describe('normalizeMode', () => {
  // The same words the backend's mode normalisation is tested with, and the same answers.
  it.each([
    ['', 'threshold', 'vector-outline-legacy'],
    ['  ', 'dither', 'vector-outline-legacy'],
    ['shape', '', 'vector-fill-legacy'],
    ['Vector-Fill', '', 'vector-fill-legacy'],
    ['outline', 'dither', 'vector-outline-legacy'],
    ['fill-true', '', 'vector-fill-true'],
    [' OUTLINE-TRUE', '', 'vector-outline-true'],
    ['raster-photo', 'threshold', 'raster-grayscale'],
    ['raster-detail', '', 'raster-dither'],
    ['raster-threshold', '', 'raster-threshold'],
    ['Raster ', 'Atkinson', 'raster-dither'],
    ['Raster ', 'photo', 'raster-grayscale'],
    ['raster', 'threshold', 'raster-threshold'],
    ['raster', 'detail', 'raster-dither'],
    ['raster', '', 'raster-grayscale'],
    ['mystery', 'threshold', 'raster-threshold'],
    ['mystery', 'photo', 'raster-grayscale'],
    ['mystery', 'bayer', 'raster-dither'],
    ['mystery', '', 'vector-outline-legacy'],
    ['Vector-Preserve-True', '', 'vector-preserve-true'],
    ['vector-fill-outline-true', 'dither', 'vector-fill-outline-true'],
  ])('%j with raster %j is %s', (word, raster, want) => {
    expect(normalizeMode(word, raster)).toBe(want);
  });

  it('reads non-text as the default mode', () => {
    expect(normalizeMode(undefined)).toBe('vector-outline-legacy');
    expect(normalizeMode(42, 'threshold')).toBe('vector-outline-legacy');
  });

  it.each([
    ['photo', 'grayscale'],
    [' Detail', 'dither'],
    ['threshold', 'threshold'],
    ['nonsense', 'grayscale'],
  ])('raster mode %j is %s', (word, want) => expect(normalizeRasterMode(word)).toBe(want));

  it.each([
    ['ordered', 'bayer'],
    ['Ordered-Bayer', 'bayer'],
    ['atkinson', 'atkinson'],
    ['stucki', 'floyd-steinberg'],
  ])('dither %j is %s', (word, want) => expect(normalizeDitherAlgorithm(word)).toBe(want));

  it('replaces a true-vector mode for an object without SVG', () => {
    expect(effectiveMode('vector-fill-outline-true', false).mode).toBe('vector-fill-legacy');
    expect(effectiveMode('vector-outline-true', false).reason).toMatch(/bitmap-compatible/);
    expect(effectiveMode('vector-outline-true', true)).toEqual({ mode: 'vector-outline-true' });
    expect(effectiveMode('raster-dither', false)).toEqual({ mode: 'raster-dither' });
  });
});

describe('normalizeSettings', () => {
  it('fills defaults, rounds and clamps', () => {
    const s = normalizeSettings({ cutFeedRate: 20000.4, laserPower: -3, lineThreshold: 99.6, laserDPI: 'x' });
    expect(s.cutFeedRate).toBe(13000);
    expect(s.laserPower).toBe(0);
    expect(s.lineThreshold).toBe(100);
    expect(s.laserDPI).toBe(254);
    expect(s.vectorFillEdgeFeedRate).toBe(13000);
    expect(s.vectorFillEdgePower).toBe(0);
    expect(s.vectorSelectionSource).toBe('all-visible');
    expect(s.vectorFilterColor).toBe('#000000');
  });

  it.each([
    ['manual-selection', 'all-visible'],
    ['Color-Filter', 'color-filter'],
    ['luminance-threshold', 'luminance-threshold'],
  ])('selection source %j reads as %s', (src, want) => {
    expect(normalizeSettings({ vectorSelectionSource: src }).vectorSelectionSource).toBe(want);
  });

  it('keeps the two edge-pass flags equal', () => {
    const s = normalizeSettings({ vectorFillEdgePassEnabled: true });
    expect([s.vectorFillEdgePass, s.vectorFillEdgePassEnabled]).toEqual([true, true]);
  });
});

describe('resolveSettings', () => {
  it.each([
    ['custom spacing 1', 'raster-grayscale', { useCustomLineSpacing: true, lineSpacing: 1 }, 800],
    ['custom spacing 2000', 'raster-grayscale', { useCustomLineSpacing: true, lineSpacing: 2000 }, 50],
    ['DPI clamped', 'raster-threshold', { laserDPI: 2000 }, 1200],
    ['no resolution ignores spacing', 'vector-outline-legacy', { useCustomLineSpacing: true, lineSpacing: 1, laserDPI: 600 }, 254],
    ['true fill from DPI', 'vector-fill-true', { laserDPI: 254 }, 254],
  ] as const)('%s', (_name, mode, raw, dpi) => {
    expect(resolveSettings(mode, raw).dpi).toBe(dpi);
  });

  it('derives the true-fill pitch from the DPI or takes the given one', () => {
    expect(resolveSettings('vector-fill-true', { laserDPI: 254 }).vectorFillPitchMicrons).toBe(100);
    const given = resolveSettings('vector-fill-true', { laserDPI: 600 }, {}, 100);
    expect([given.vectorFillPitchMicrons, given.dpi]).toEqual([100, 254]);
    expect(resolveSettings('vector-fill-true', {}, {}, 10).vectorFillPitchMicrons).toBe(25);
    expect(resolveSettings('raster-dither', {}).vectorFillPitchMicrons).toBeUndefined();
  });

  it('applies the threshold only where the mode has one', () => {
    expect(resolveSettings('raster-threshold', { lineThreshold: 180 }).lineThreshold).toBe(180);
    expect(resolveSettings('vector-outline-true', { lineThreshold: 180 }).lineThreshold).toBe(0);
  });

  it('swaps a reversed power range, and pins it to the power without dynamic power', () => {
    const grey = resolveSettings('raster-grayscale', { laserPower: 70 }, { minLaserPower: 90, maxLaserPower: 20 });
    expect([grey.useDynamicPower, grey.minLaserPower, grey.maxLaserPower]).toEqual([true, 20, 90]);
    const dither = resolveSettings('raster-dither', { laserPower: 70 }, { minLaserPower: 90, maxLaserPower: 20 });
    expect([dither.useDynamicPower, dither.minLaserPower, dither.maxLaserPower]).toEqual([false, 70, 70]);
  });
});
