import { describe, expect, it } from 'vitest';
import { adjustPixels } from './adjust';
import { DEFAULT_ADJUSTMENTS, type Adjustments } from './model';

const px = (...rgb: number[]) => new Uint8ClampedArray([...rgb, 200]);
const run = (rgb: number[], a: Partial<Adjustments>) => {
  const d = px(...rgb);
  adjustPixels(d, { ...DEFAULT_ADJUSTMENTS, ...a });
  return Array.from(d);
};

describe('adjustPixels', () => {
  it('leaves every pixel unchanged at the defaults', () => {
    const d = new Uint8ClampedArray(256 * 4);
    for (let i = 0; i < d.length; i++) d[i] = (i * 37) % 256;
    const before = Array.from(d);
    adjustPixels(d, DEFAULT_ADJUSTMENTS);
    expect(Array.from(d)).toEqual(before);
  });

  it.each([
    ['brightness +100 saturates', [10, 100, 200], { brightness: 100 }, [255, 255, 255, 200]],
    ['brightness -50 darkens by half of 255', [200, 200, 200], { brightness: -50 }, [73, 73, 73, 200]],
    ['contrast +100 doubles the distance from 128', [100, 128, 150], { contrast: 100 }, [72, 128, 172, 200]],
    ['contrast -100 flattens to 128', [0, 60, 255], { contrast: -100 }, [128, 128, 128, 200]],
    // L = 0: shadows +100 adds 90 to each channel.
    ['shadows lift black', [0, 0, 0], { shadows: 100 }, [90, 90, 90, 200]],
    ['shadows leave bright pixels', [200, 200, 200], { shadows: 100 }, [200, 200, 200, 200]],
    // L = 255: highlights -100 take 80 off.
    ['highlights pull white down', [255, 255, 255], { highlights: -100 }, [175, 175, 175, 200]],
    ['gamma 2 brightens mid grey', [64, 64, 64], { gamma: 2 }, [128, 128, 128, 200]],
    ['gamma is clamped at 3', [64, 64, 64], { gamma: 10 }, run([64, 64, 64], { gamma: 3 })],
    ['saturation -100 gives grey', [255, 0, 0], { saturation: -100 }, [76, 76, 76, 200]],
  ] as const)('%s', (_n, rgb, a, want) => {
    const got = run([...rgb], a);
    got.forEach((v, i) => expect(Math.abs(v - want[i])).toBeLessThanOrEqual(1));
  });
});
