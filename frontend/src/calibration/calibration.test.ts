import { describe, expect, it } from 'vitest';
import type { MachineProfile } from '../backend';
import { calibrationRefusal, rateFit } from './calibration';

describe('fit rating', () => {
  it.each([
    ['both at the close limits', 0.12, 0.25, 'Close benchmark fit'],
    ['mean just over the close limit', 0.1201, 0.2, 'Mixed benchmark fit'],
    ['largest just over the close limit', 0.1, 0.2501, 'Mixed benchmark fit'],
    ['both at the mixed limits', 0.3, 0.6, 'Mixed benchmark fit'],
    ['mean over the mixed limit', 0.3001, 0.5, 'Weak benchmark fit'],
    ['largest over the mixed limit', 0.2, 0.6001, 'Weak benchmark fit'],
    ['close mean with a weak largest', 0.05, 0.95, 'Weak benchmark fit'],
  ])('%s', (_name, mean, max, want) => {
    expect(rateFit({ fitMeanAbsoluteErrorSeconds: mean, fitMaxAbsoluteErrorSeconds: max, measurementCount: 6 })).toBe(want);
  });

  it.each([
    ['no calibration', undefined, 'Benchmark fit pending'],
    ['a record without numbers', { modelVersion: 'm' }, 'Benchmark fit pending'],
    // Errors of exactly 0 are not stored: measurements without errors are a perfect fit.
    ['measurements with errors left out', { measurementCount: 6 }, 'Close benchmark fit'],
    ['only the largest error stored', { fitMaxAbsoluteErrorSeconds: 0.5 }, 'Mixed benchmark fit'],
  ])('%s', (_name, c, want) => expect(rateFit(c)).toBe(want));
});

const profile = (family: string, dialect: string): MachineProfile => ({
  id: 'p', displayName: 'P', workArea: { widthMM: 100, heightMM: 100, gridSquareMM: 5 }, controller: { family, dialect },
});

describe('which machines can be calibrated', () => {
  it.each([
    ['grbl profile', profile('gcode', 'grbl'), '', false],
    ['generic profile, not connected', profile('gcode', 'generic'), '', true],
    ['generic profile, controller reports grbl', profile('gcode', 'generic'), 'grbl', false],
    ['grbl profile, controller reports generic', profile('gcode', 'grbl'), 'generic', true],
    ['ruida profile', profile('ruida', 'ruida'), '', true],
    ['no profile', undefined, '', true],
  ])('%s', (_name, p, reported, refused) => {
    expect(calibrationRefusal(p, reported) !== '').toBe(refused);
  });
});
