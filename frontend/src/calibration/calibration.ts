// The timing calibration as the page sees it: which machines can run it, the rating of a
// finished fit, and the shapes of the request, reply and status event.
import type { CalibrationRecord, MachineProfile } from '../backend';
import { normalizeDialect } from '../machine/dialect';

// The request, reply and status shapes belong to the backend contract.
export type { BenchmarkMeasurement, CalibrationRecord, CalibrationRequest, CalibrationRunResult, CalibrationStatus } from '../backend';

export type FitRating = 'Close benchmark fit' | 'Mixed benchmark fit' | 'Weak benchmark fit' | 'Benchmark fit pending';

export const CLOSE_FIT = { mean: 0.12, max: 0.25 };
export const MIXED_FIT = { mean: 0.3, max: 0.6 };

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/**
 * The fit's rating from its mean and largest absolute error in seconds. A stored calibration
 * leaves out errors of exactly 0, so a record with measurements but no error reads as a perfect
 * fit; without measurements and errors the fit is still pending.
 */
export function rateFit(c: CalibrationRecord | null | undefined): FitRating {
  if (!c) return 'Benchmark fit pending';
  let mean = num(c.fitMeanAbsoluteErrorSeconds);
  let max = num(c.fitMaxAbsoluteErrorSeconds);
  if (mean === undefined && max === undefined) {
    if (!((num(c.measurementCount) ?? 0) > 0)) return 'Benchmark fit pending';
  }
  mean ??= 0;
  max ??= 0;
  if (mean <= CLOSE_FIT.mean && max <= CLOSE_FIT.max) return 'Close benchmark fit';
  if (mean <= MIXED_FIT.mean && max <= MIXED_FIT.max) return 'Mixed benchmark fit';
  return 'Weak benchmark fit';
}

/** The calibration stored in a profile, when it has one. */
export function storedCalibration(p: MachineProfile | undefined): CalibrationRecord | undefined {
  const e = p?.estimator;
  if (!e || typeof e !== 'object') return undefined;
  const c = (e as Record<string, unknown>).calibration;
  return c && typeof c === 'object' ? (c as CalibrationRecord) : undefined;
}

export const LASER_ON_WARNING =
  'The calibration runs six benchmark jobs on the machine with the laser really on: it burns the material under the head. ' +
  'Place scrap material under the head (the jobs burn within about 18 by 10 mm beside its current position), focus the laser, ' +
  'keep the lid closed and stay at the machine until the run has finished.';

export const CONFIRM_TEXT = 'Material is in place and the laser is focused';

/**
 * Why the machine cannot be calibrated, or '' when it can. `controllerDialect` is the dialect
 * the connected controller reports ('' when not connected or unknown); it decides over the
 * profile's.
 */
export function calibrationRefusal(profile: MachineProfile | undefined, controllerDialect = ''): string {
  if (!profile) return 'No machine profile is active.';
  const family = typeof profile.controller?.family === 'string' ? profile.controller.family.trim().toLowerCase() : '';
  if (family === 'ruida') return 'Timing calibration is for G-code machines only; Ruida controllers are not timed.';
  const reported = controllerDialect.trim();
  const dialect = normalizeDialect(reported !== '' ? reported : profile.controller?.dialect);
  if (dialect === 'generic') {
    return 'Timing calibration needs a controller that reports when its motion has finished (GRBL, Marlin or Smoothieware). A generic controller cannot be timed: choose its real dialect in the machine profile first.';
  }
  return '';
}

const fmtSeconds = (v: number | undefined) => `${(v ?? 0).toFixed(2)} s`;

/** One line on the fit: rating and the two errors. */
export function fitSummary(c: CalibrationRecord | null | undefined): string {
  const rating = rateFit(c);
  if (rating === 'Benchmark fit pending' || !c) return rating;
  return `${rating}: mean error ${fmtSeconds(num(c.fitMeanAbsoluteErrorSeconds))}, largest ${fmtSeconds(num(c.fitMaxAbsoluteErrorSeconds))}`;
}
