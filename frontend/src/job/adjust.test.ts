import { describe, expect, it } from 'vitest';
import { DEFAULT_ADJUSTMENTS, type Adjustments } from '../canvas/model';
import { applyAdjustments } from './adjust';

const px = (...rgb: number[]) => new Uint8ClampedArray([...rgb, 255]);
const run = (a: Partial<Adjustments>, pixel: Uint8ClampedArray) => {
  const copy = new Uint8ClampedArray(pixel);
  applyAdjustments(copy, { ...DEFAULT_ADJUSTMENTS, ...a });
  return [...copy];
};

describe('applyAdjustments', () => {
  it('leaves every pixel unchanged at the defaults', () => {
    const data = new Uint8ClampedArray(256 * 4).map((_, i) => (i * 37) % 256);
    const before = [...data];
    applyAdjustments(data, { ...DEFAULT_ADJUSTMENTS });
    expect([...data]).toEqual(before);
  });

  it.each<[string, Partial<Adjustments>, number[], number[]]>([
    // L = 0 < 140: + 100/100 * 90 * 140/140 = 90 to each channel.
    ['shadows lift a black pixel', { shadows: 100 }, [0, 0, 0], [90, 90, 90, 255]],
    ['shadows leave a light pixel', { shadows: 100 }, [200, 200, 200], [200, 200, 200, 255]],
    // L = 255 > 160: - 80 * 95/95 = -80.
    ['highlights darken white', { highlights: -100 }, [255, 255, 255], [175, 175, 175, 255]],
    // 100 * 2 + 128 * (1 - 2) = 72.
    ['contrast spreads around 128', { contrast: 100 }, [100, 100, 100], [72, 72, 72, 255]],
    ['contrast -100 flattens to 128', { contrast: -100 }, [0, 60, 255], [128, 128, 128, 255]],
    ['brightness adds a share of 255', { brightness: 20 }, [10, 10, 10], [61, 61, 61, 255]],
    ['brightness is clamped', { brightness: 100 }, [200, 0, 0], [255, 255, 255, 255]],
    // 255 * (64/255)^(1/2) = 127.75.
    ['gamma 2 brightens mid tones', { gamma: 2 }, [64, 64, 64], [128, 128, 128, 255]],
    // 255 * (128/255)^5 = 8.06.
    ['gamma is held to at least 0.2', { gamma: 0 }, [128, 128, 128], [8, 8, 8, 255]],
    // 255 * (64/255)^(1/3) = 160.8: gamma 10 acts as 3.
    ['gamma is held to at most 3', { gamma: 10 }, [64, 64, 64], [161, 161, 161, 255]],
    ['saturation -100 makes grey', { saturation: -100 }, [255, 0, 0], [76, 76, 76, 255]],
  ])('%s', (_name, a, rgb, want) => {
    expect(run(a, px(...rgb))).toEqual(want);
  });

  it('leaves alpha alone', () => {
    const d = new Uint8ClampedArray([10, 100, 200, 77]);
    applyAdjustments(d, { ...DEFAULT_ADJUSTMENTS, brightness: 50, contrast: 30, saturation: 40 });
    expect(d[3]).toBe(77);
  });
});
