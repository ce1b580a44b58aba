import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { MachineProfile, MachineProfileState } from '../backend';
import { machine } from '../frame/state';
import { MachineTab } from './MachineTab';
import { takeProfileState } from './profiles';

const builtin: MachineProfile = {
  id: 'xtool-s1', source: 'builtin', displayName: 'xTool S1', workArea: { widthMM: 498, heightMM: 319, gridSquareMM: 5 },
  controller: { family: 'gcode', dialect: 'generic', powerScale: { minS: 0, maxS: 1000 }, maxFeedRateMMMin: 24000, startMode: 'current_position', arcFittingEnabled: false },
  serial: {}, estimator: {}, behavior: {}, verification: { confidence: 'medium' },
};
const state = (over: Partial<MachineProfileState> = {}): MachineProfileState => ({
  schemaVersion: 3, defaultProfileId: 'xtool-s1', activeProfileId: 'xtool-s1', builtinProfiles: [builtin], builtinOverrideIds: [], customProfiles: [], ...over,
});

let calls: [string, unknown[]][] = [];
beforeEach(() => {
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) { this.open = true; };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) { this.open = false; };
  calls = [];
  window.quorvel = {
    call: async (name: string, ...args: unknown[]) => {
      calls.push([name, args]);
      if (name === 'SaveMachineProfile') return { state: state({ customProfiles: [{ ...(args[0] as MachineProfile), id: 'big-co2' }] }), savedProfileId: 'big-co2' };
      if (name === 'RevertBuiltInMachineProfile') return state();
      if (name === 'GetConnectionStatus') return { isConnected: false, controllerDialect: '' };
      return null;
    },
    on: () => () => {},
    clipboard: { readText: async () => '', writeText: async () => {} },
  };
});
afterEach(() => {
  cleanup();
  delete window.quorvel;
  machine.set({ profiles: null, setup: null, profileError: '' });
});

const change = (v: ReturnType<typeof render>, id: string, value: string) => fireEvent.change(v.getByTestId(id), { target: { value } });

describe('machine tab', () => {
  it('saves a new Ruida profile cleaned: absolute start, S 100, no arcs', async () => {
    takeProfileState(state());
    const v = render(<MachineTab />);
    fireEvent.click(v.getByTestId('profile-new'));
    change(v, 'profile-field-displayName', ' Big CO2 ');
    change(v, 'profile-field-family', 'ruida');
    expect(v.queryByTestId('profile-field-dialect')).toBeNull();
    expect(v.queryByTestId('profile-field-arcFitting')).toBeNull();
    await act(async () => void fireEvent.click(v.getByTestId('profile-save')));
    const sent = calls.find(([n]) => n === 'SaveMachineProfile')![1][0] as MachineProfile;
    expect(sent).toMatchObject({
      id: '', source: 'custom', displayName: 'Big CO2',
      controller: { family: 'ruida', dialect: 'ruida', powerScale: { minS: 0, maxS: 100 }, startMode: 'absolute', arcFittingEnabled: false },
      verification: { confidence: 'low' },
    });
    expect(v.getByTestId('profile-message').textContent).toBe('Saved Big CO2.');
    expect(v.getByTestId('profile-name').textContent).toBe('Big CO2');
  });

  it('a form problem is shown and nothing is sent', () => {
    takeProfileState(state());
    const v = render(<MachineTab />);
    fireEvent.click(v.getByTestId('profile-new'));
    change(v, 'profile-field-widthMM', 'wide');
    fireEvent.click(v.getByTestId('profile-save'));
    expect(v.getByTestId('profile-message').textContent).toBe('Width: "wide" is not a number.');
    expect(calls.some(([n]) => n === 'SaveMachineProfile')).toBe(false);
  });

  it('asks before reverting an edited built-in and sends nothing when cancelled', async () => {
    takeProfileState(state({ builtinOverrideIds: ['xtool-s1'] }));
    const v = render(<MachineTab />);
    fireEvent.click(v.getByTestId('profile-revert'));
    expect(v.getByTestId('confirm-title').textContent).toBe('Revert built-in changes?');
    expect(v.getByTestId('confirm-text').textContent).toBe('Discard local changes for "xTool S1" and restore the shipped built-in profile?');
    fireEvent.click(v.getByTestId('confirm-cancel'));
    expect(calls.some(([n]) => n === 'RevertBuiltInMachineProfile')).toBe(false);
    fireEvent.click(v.getByTestId('profile-revert'));
    await act(async () => void fireEvent.click(v.getByTestId('confirm-yes')));
    expect(calls.find(([n]) => n === 'RevertBuiltInMachineProfile')?.[1]).toEqual(['xtool-s1']);
    expect(machine.get().profiles?.builtinOverrideIds).toEqual([]);
  });

  it('asks before resetting with the reset text', () => {
    takeProfileState(state());
    const v = render(<MachineTab />);
    fireEvent.click(v.getByTestId('profile-reset'));
    expect(v.getByTestId('confirm-title').textContent).toBe('Reset machine profiles?');
    expect(v.getByTestId('confirm-yes').textContent).toBe('Reset Machine Profiles');
  });
});
