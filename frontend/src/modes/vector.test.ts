import { describe, expect, it } from 'vitest';
import { buildVectorConfig, clampVectorFeeds, resolveChannels } from './vector';

describe('buildVectorConfig', () => {
  it('merges stored mode settings only for the same mode, member by member', () => {
    const stored = {
      mode: 'fill-outline',
      general: { powerPercent: 40 },
      modeSettings: { fill: { fillAngleDegrees: 45 }, outline: { passes: 3 } },
    };
    const same = buildVectorConfig('fill-outline', stored);
    expect(same.laser).toMatchObject({ powerPercent: 40, feedRateMmMin: 5000 });
    expect(same.modeSettings).toMatchObject({ fill: { fillAngleDegrees: 45, fillSpacingMm: 0.1 }, outline: { passes: 3, enabled: true } });
    const other = buildVectorConfig('fill', stored);
    expect(other.modeSettings.fillAngleDegrees).toBe(0);
    expect(other.laser.powerPercent).toBe(40);
    expect(other.enabled).toBe(true);
  });

  it('names the order line-stroke cuts in, for new designs and for saved ones that carry the earlier word', () => {
    const stroke = (mode: 'line-stroke' | 'preserve-appearance', stored: unknown) => {
      const settings = buildVectorConfig(mode, stored).modeSettings;
      return (mode === 'line-stroke' ? settings : (settings.stroke as Record<string, unknown>)).pathSortingMode;
    };
    expect(stroke('line-stroke', undefined)).toBe('nearest-start');
    expect(stroke('line-stroke', { mode: 'line-stroke', modeSettings: { pathSortingMode: 'preserve-order', kerfWidthMm: 0.1 } })).toBe('nearest-start');
    expect(stroke('preserve-appearance', { mode: 'preserve-appearance', modeSettings: { stroke: { pathSortingMode: 'preserve-order' } } })).toBe('nearest-start');
    // A word the page never wrote goes on as it stands: the backend warns that it is not applied.
    expect(stroke('line-stroke', { mode: 'line-stroke', modeSettings: { pathSortingMode: 'shortest' } })).toBe('shortest');
  });

  it('seeds a new configuration from the older object settings', () => {
    const c = buildVectorConfig('fill', undefined, { laserPower: 30, rapidFeedRate: 8000, vectorFillPitchMicrons: 250 });
    expect(c.laser).toMatchObject({ powerPercent: 30, travelFeedRateMmMin: 8000, feedRateMmMin: 5000 });
    expect(c.modeSettings.fillSpacingMm).toBe(0.25);
  });
});

describe('clampVectorFeeds', () => {
  it('holds travel, cut and outline feeds within the controller maximum', () => {
    const c = buildVectorConfig('fill-outline', { mode: 'fill-outline', laser: { travelFeedRateMmMin: 30000, feedRateMmMin: 50 }, modeSettings: { outline: { feedRateMmMin: 9000 } } });
    const out = clampVectorFeeds(c, 6000);
    expect([out.laser.travelFeedRateMmMin, out.laser.feedRateMmMin]).toEqual([6000, 100]);
    expect((out.modeSettings.outline as { feedRateMmMin: number }).feedRateMmMin).toBe(6000);
    expect(clampVectorFeeds(c, 0)).toBe(c);
  });
});

describe('resolveChannels', () => {
  it('defaults text on and image off, both in the bitmap-compatible mode', () => {
    const ch = resolveChannels('vector-fill-true', { laserPower: 50 }, undefined);
    expect(ch.path).toMatchObject({ enabled: true, mode: 'vector-fill-true' });
    expect(ch.nonPathText).toMatchObject({ enabled: true, mode: 'vector-fill-legacy' });
    expect(ch.nonPathImage).toMatchObject({ enabled: false, mode: 'vector-fill-legacy' });
  });

  it('replaces a path mode on a non-path channel and reads an older nonPath channel', () => {
    const ch = resolveChannels('vector-outline-true', undefined, { nonPathText: { mode: 'vector-fill-true' } });
    expect(ch.nonPathText.mode).toBe('vector-fill-legacy');
    const old = resolveChannels('vector-outline-true', undefined, { nonPath: { enabled: false, mode: 'raster-dither' } });
    expect([old.nonPathText.enabled, old.nonPathImage.enabled, old.nonPathImage.mode]).toEqual([true, true, 'raster-dither']);
  });

  it('reads the stored path channel, always enabled, and older mode words on every channel', () => {
    const ch = resolveChannels('raster-grayscale', { laserPower: 50 }, {
      path: { enabled: false, mode: 'outline-true', settings: { laserPower: 20 } },
      nonPathText: { enabled: true, mode: 'FILL-TRUE' },
      nonPathImage: { enabled: true, mode: '' },
    });
    expect(ch.path).toEqual({ enabled: true, mode: 'vector-outline-true', settings: { laserPower: 20 } });
    expect(ch.nonPathText).toMatchObject({ mode: 'vector-fill-legacy', settings: { laserPower: 50 } });
    expect(ch.nonPathImage).toMatchObject({ enabled: true, mode: 'raster-grayscale' });
  });
});
