import { describe, expect, it } from 'vitest';
import { inSlices, LONGEST_SLICE_MS, runWhole, sliceClock } from './slices';

describe('work in slices', () => {
  // Each step of the work takes 30 ms; a turn of the page takes what `turns` says.
  function run(turns: number[]) {
    let t = 0;
    const steps: number[] = [];
    function* work(): Generator<void, string> {
      for (let i = 0; i < 40; i++) {
        t += 30;
        yield;
      }
      return 'done';
    }
    const clock = sliceClock(100, () => t, async () => {
      steps.push(t);
      t += turns.shift() ?? 0;
    });
    return { result: inSlices(work(), clock), steps, now: () => t };
  }

  it('lets the page run once a slice has taken its time, and ends with the work\'s result', async () => {
    const { result, steps } = run([]);
    expect(await result).toBe('done');
    // 30 ms steps against a 100 ms slice: a turn after every fourth step.
    expect(steps).toEqual([120, 240, 360, 480, 600, 720, 840, 960, 1080, 1200]);
  });

  it('grows its slices as long as the page\'s turns take, up to a bound', async () => {
    const { result, steps } = run([250, 1000]);
    await result;
    // After a 250 ms turn the slice is 250 ms (nine steps); after a 1000 ms one, the longest.
    expect(steps.slice(0, 3)).toEqual([120, 370 + 270, 1640 + Math.ceil(LONGEST_SLICE_MS / 30) * 30]);
  });

  it('runs the whole work at once when asked', () => {
    function* work(): Generator<void, number> {
      yield;
      yield;
      return 7;
    }
    expect(runWhole(work())).toBe(7);
  });
});
