import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { MachineProfile, MachineProfileState } from '../backend';
import { machine } from '../frame/state';
import { takeProfileState } from '../settings/profiles';
import { CalibrationDialog } from './CalibrationDialog';

const grbl: MachineProfile = { id: 'g', displayName: 'Garage GRBL', workArea: { widthMM: 400, heightMM: 400, gridSquareMM: 5 }, controller: { family: 'gcode', dialect: 'grbl' } };
const state = (p: MachineProfile): MachineProfileState => ({ schemaVersion: 3, defaultProfileId: p.id, activeProfileId: p.id, builtinProfiles: [], builtinOverrideIds: [], customProfiles: [p] });

function fakeBackend(run: () => Promise<unknown>) {
  const calls: string[] = [];
  const listeners = new Map<string, Set<(...v: unknown[]) => void>>();
  window.quorvel = {
    call: async (name: string) => {
      calls.push(name);
      if (name === 'GetConnectionStatus') return { isConnected: true, controllerDialect: 'grbl' };
      if (name === 'GetMachineProfileCalibrationNotice') throw 'unknown operation GetMachineProfileCalibrationNotice';
      if (name === 'RunMachineProfileCalibration') return run();
      if (name === 'InitializeMachineProfiles') return state({ ...grbl, displayName: 'Garage GRBL (calibrated)' });
      return null;
    },
    on: (event: string, fn: (...v: unknown[]) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(fn);
      return () => set.delete(fn);
    },
    clipboard: { readText: async () => '', writeText: async () => {} },
  };
  const emit = (event: string, v: unknown) => listeners.get(event)?.forEach((fn) => fn(v));
  const count = (event: string) => listeners.get(event)?.size ?? 0;
  return { calls, emit, count };
}

beforeEach(() => {
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) { this.open = true; };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) { this.open = false; };
  takeProfileState(state(grbl));
});
afterEach(() => {
  cleanup();
  delete window.quorvel;
  machine.set({ profiles: null, setup: null, profileError: '' });
});

describe('calibration dialog', () => {
  it('starts only after the confirmation, shows each status message and the rated fit, reloads the profiles, and drops its listener on close', async () => {
    let finish: (v: unknown) => void = () => {};
    const b = fakeBackend(() => new Promise((r) => (finish = r)));
    const v = render(<CalibrationDialog open onClose={() => {}} />);
    await act(async () => {});
    expect(v.getByTestId('calibration-warning').textContent).toMatch(/laser really on/);
    const startButton = v.getByTestId('calibration-start') as HTMLButtonElement;
    expect(startButton.disabled).toBe(true);
    fireEvent.click(v.getByTestId('calibration-confirm'));
    fireEvent.click(startButton);
    await act(async () => {});
    expect(b.calls).toContain('RunMachineProfileCalibration');
    act(() => b.emit('machine-profile-calibration:status', { benchmarkId: 'travel-loop', phase: 'benchmark_started', message: 'Running travel-loop (1/6)' }));
    act(() => b.emit('machine-profile-calibration:status', { benchmarkId: 'travel-loop', phase: 'completion_confirmed', message: 'travel-loop finished' }));
    expect(v.getByTestId('calibration-status').textContent).toBe('Running travel-loop (1/6)travel-loop finished');
    await act(async () => finish({
      startedProfileId: 'g', savedProfileId: 'g', activeProfileChanged: false,
      calibration: { fitMeanAbsoluteErrorSeconds: 0.2, fitMaxAbsoluteErrorSeconds: 0.5, measurementCount: 6, travelScale: 1.02 },
      benchmarks: [{ id: 'travel-loop', elapsedSeconds: 3.1, estimatedSeconds: 2.9, predictedSeconds: 3.0 }],
    }));
    expect(v.getByTestId('calibration-result').textContent).toContain('Mixed benchmark fit: mean error 0.20 s, largest 0.50 s');
    expect(b.calls.at(-1)).toBe('InitializeMachineProfiles');
    expect(machine.get().profiles?.customProfiles[0].displayName).toBe('Garage GRBL (calibrated)');
    expect(b.count('machine-profile-calibration:status')).toBe(1);
    v.rerender(<CalibrationDialog open={false} onClose={() => {}} />);
    expect(b.count('machine-profile-calibration:status')).toBe(0);
  });

  it('shows why a run failed', async () => {
    fakeBackend(() => Promise.reject('completion cannot be confirmed on a generic controller'));
    const v = render(<CalibrationDialog open onClose={() => {}} />);
    await act(async () => {});
    fireEvent.click(v.getByTestId('calibration-confirm'));
    await act(async () => void fireEvent.click(v.getByTestId('calibration-start')));
    expect(v.getByTestId('calibration-error').textContent).toBe('Calibration failed: completion cannot be confirmed on a generic controller');
  });

  it.each([
    ['stopped between two benchmarks', 'calibration stopped by user'],
    ['stopped during a benchmark', 'run benchmark hatch-fill: streaming stopped by user'],
  ])('a run %s reads as a stop, not a failure', async (_name, why) => {
    let fail: (e: unknown) => void = () => {};
    const b = fakeBackend(() => new Promise((_r, reject) => (fail = reject)));
    const v = render(<CalibrationDialog open onClose={() => {}} />);
    await act(async () => {});
    fireEvent.click(v.getByTestId('calibration-confirm'));
    await act(async () => void fireEvent.click(v.getByTestId('calibration-start')));
    act(() => b.emit('machine-profile-calibration:status', { benchmarkId: 'hatch-fill', phase: 'benchmark_started', message: 'Running calibration benchmark: hatch-fill' }));
    await act(async () => fail(why));
    expect(v.queryByTestId('calibration-error')).toBeNull();
    expect(v.queryByTestId('calibration-running')).toBeNull();
    expect(v.getByTestId('calibration-stopped').textContent).toBe('Calibration stopped by user. Nothing was saved; the machine keeps its earlier timing.');
    expect(v.getByTestId('calibration-status').textContent).toBe('Running calibration benchmark: hatch-fillStopped by user.');
  });

  it('refuses a generic controller without offering to start', async () => {
    takeProfileState(state({ ...grbl, controller: { family: 'gcode', dialect: 'generic' } }));
    const b = fakeBackend(async () => ({}));
    b.calls.length = 0;
    window.quorvel!.call = async (name: string) => (name === 'GetConnectionStatus' ? { isConnected: false, controllerDialect: '' } : null);
    const v = render(<CalibrationDialog open onClose={() => {}} />);
    await act(async () => {});
    expect(v.getByTestId('calibration-refusal').textContent).toMatch(/generic controller cannot be timed/);
    expect(v.queryByTestId('calibration-start')).toBeNull();
  });
});
