import { describe, expect, it } from 'vitest';
import type { MachineProfile, MachineProfileState } from '../backend';
import { asNewProfile, cleanProfile, deleteConfirmation, feedText, formFromProfile, nameTaken, newProfile, profileFromForm, profileMessage, profileProblem, revertConfirmation } from './profiles';

const base = (over: Partial<MachineProfile> = {}, controller: Record<string, unknown> = {}, verification: Record<string, unknown> = {}): MachineProfile => {
  const p = newProfile();
  return { ...p, ...over, controller: { ...p.controller, ...controller }, verification: { ...(p.verification as object), ...verification } };
};

describe('profile cleaning before save', () => {
  const cases: [string, MachineProfile, (p: MachineProfile) => void][] = [
    ['texts are trimmed', base({ id: '  my-laser ', displayName: '  My Laser\t', brand: ' Acme ', model: ' K1 ', variant: ' 10W ' }), (p) => {
      expect([p.id, p.displayName, p.brand, p.model, p.variant]).toEqual(['my-laser', 'My Laser', 'Acme', 'K1', '10W']);
    }],
    ['family upper-case Ruida reads as ruida', base({}, { family: ' Ruida ' }), (p) => expect(p.controller.family).toBe('ruida')],
    ['unknown family reads as gcode', base({}, { family: 'laser' }), (p) => expect(p.controller.family).toBe('gcode')],
    ['ruida gets absolute start, S 100 and no arcs', base({}, { family: 'ruida', dialect: 'grbl', startMode: 'current_position', powerScale: { minS: 0, maxS: 1000 }, arcFittingEnabled: true }), (p) => {
      expect(p.controller).toMatchObject({ family: 'ruida', dialect: 'ruida', startMode: 'absolute', powerScale: { minS: 0, maxS: 100 }, arcFittingEnabled: false });
    }],
    ['gcode dialect read case-insensitively', base({}, { dialect: 'Smoothieware', arcFittingEnabled: true }), (p) => {
      expect(p.controller).toMatchObject({ dialect: 'smoothie', arcFittingEnabled: true });
    }],
    ['arc fitting dropped for marlin and generic', base({}, { dialect: 'marlin', arcFittingEnabled: true }), (p) => expect(p.controller.arcFittingEnabled).toBe(false)],
    ['a gcode profile left with the ruida dialect becomes grbl', base({}, { family: 'gcode', dialect: 'ruida' }), (p) => expect(p.controller.dialect).toBe('grbl')],
    ['S values become whole numbers', base({}, { powerScale: { minS: 0.4, maxS: 254.6 } }), (p) => expect(p.controller.powerScale).toEqual({ minS: 0, maxS: 255 })],
    ['confidence lower-cased', base({}, {}, { confidence: ' HIGH ' }), (p) => expect(p.verification).toMatchObject({ confidence: 'high' })],
    ['confidence defaults to low', base({}, {}, { confidence: '' }), (p) => expect(p.verification).toMatchObject({ confidence: 'low' })],
    ['unknown confidence is low', base({}, {}, { confidence: 'certain' }), (p) => expect(p.verification).toMatchObject({ confidence: 'low' })],
    ['sources need a label and an address', base({}, {}, {
      sources: [{ label: ' Maker page ', url: ' https://example.com/a ' }, { label: 'no address', url: ' ' }, { label: '', url: 'https://example.com/b' }, 'junk'],
    }), (p) => expect((p.verification as { sources: unknown }).sources).toEqual([{ label: 'Maker page', url: 'https://example.com/a' }])],
    ['no source left removes the list', base({}, {}, { sources: [{ label: 'x', url: '' }] }), (p) => expect(p.verification).not.toHaveProperty('sources')],
    ['timing overrides keep only numbers, a 0 included', base({ estimator: { advancedTiming: { travelScale: 1.1, engraveScale: Number.NaN, laserTogglePenaltyMs: 0 }, calibration: { travelScale: 2 } } }), (p) => {
      expect(p.estimator).toEqual({ advancedTiming: { travelScale: 1.1, laserTogglePenaltyMs: 0 }, calibration: { travelScale: 2 } });
    }],
    ['no override left removes the record', base({ estimator: { advancedTiming: {} } }), (p) => expect(p.estimator).toEqual({})],
    ['members the editor does not show survive', base({ serial: { preferredPort: '/dev/ttyUSB0' }, behavior: { axisInvertX: true, notes: [' a ', ''] } }), (p) => {
      expect(p.serial).toEqual({ preferredPort: '/dev/ttyUSB0' });
      expect(p.behavior).toEqual({ axisInvertX: true, notes: ['a'] });
    }],
  ];
  it.each(cases)('%s', (_name, input, check) => {
    const before = JSON.stringify(input);
    check(cleanProfile(input));
    expect(JSON.stringify(input)).toBe(before);
  });

  it('starts a new profile as a custom G-code GRBL machine', () => {
    expect(newProfile()).toMatchObject({
      id: '', source: 'custom',
      workArea: { widthMM: 300, heightMM: 200, gridSquareMM: 5 },
      controller: { family: 'gcode', dialect: 'grbl', powerScale: { minS: 0, maxS: 1000 }, maxFeedRateMMMin: 12000, startMode: 'current_position', arcFittingEnabled: false },
    });
    expect(cleanProfile(newProfile())).toEqual(newProfile());
  });

  it('saves a copy as a new custom profile', () => {
    const p = asNewProfile(base({ id: 'xtool-s1', source: 'builtin', displayName: 'xTool S1' }));
    expect(p).toMatchObject({ id: '', source: 'custom', displayName: 'xTool S1 (copy)' });
  });
});

describe('profile checks before save', () => {
  it.each([
    ['a blank name', base({ displayName: '  ' }), 'Give the profile a name.'],
    ['no width', base({ workArea: { widthMM: 0, heightMM: 200, gridSquareMM: 5 } }), 'The work area must be wider and taller than 0 mm.'],
    ['no grid', base({ workArea: { widthMM: 10, heightMM: 200, gridSquareMM: 0 } }), 'The grid size must be above 0 mm.'],
    ['S range upside down', base({}, { powerScale: { minS: 500, maxS: 500 } }), 'The S maximum must be above the S minimum.'],
    ['a good profile', base(), ''],
  ])('%s', (_name, p, want) => expect(profileProblem(cleanProfile(p))).toBe(want));
});

describe('profile names', () => {
  const state = (custom: MachineProfile[]): MachineProfileState => ({
    schemaVersion: 3, defaultProfileId: 'b1', activeProfileId: 'b1', builtinOverrideIds: [],
    builtinProfiles: [base({ id: 'b1', source: 'builtin', displayName: 'xTool S1' })], customProfiles: custom,
  });
  const mine = base({ id: 'my-laser', displayName: 'My Laser' });
  // [name, profile saved, message]
  it.each<[string, MachineProfile, string]>([
    ['a new name', base({ id: '', displayName: 'Shop laser' }), ''],
    ['the same profile keeps its name', mine, ''],
    ['a second "My Laser"', base({ id: '', displayName: ' my laser ' }), 'A profile named "My Laser" already exists. Choose another name.'],
    ['a custom profile named like a built-in', base({ id: '', displayName: 'XTOOL S1' }), 'A built-in profile named "xTool S1" already exists. Choose another name.'],
  ])('%s', (_name, p, want) => expect(nameTaken(state([mine]), p)).toBe(want));

  // [store message, as shown]
  it.each([
    ['profile workArea.widthMM must be between 0 and 10000 (it is 20000)', 'Width must be between 0 and 10000 (it is 20000)'],
    ['profile controller.maxFeedRateMMMin must be between 0 and 1000000 (it is 1e+308)', 'Maximum feed must be between 0 and 1000000 (it is 1e+308)'],
    ['profile estimator.advancedTiming.travelScale must be between 0 and 1000 (it is 5000)', 'Travel scale must be between 0 and 1000 (it is 5000)'],
    ['failed to write profiles.json: disk full', 'failed to write profiles.json: disk full'],
  ])('names the field of "%s"', (text, want) => expect(profileMessage(text)).toBe(want));
});

describe('confirmation texts', () => {
  it('quotes the profile name', () => {
    expect(deleteConfirmation('My Laser')).toEqual({ title: 'Delete machine profile?', text: 'Delete "My Laser" from this machine? This cannot be undone.', button: 'Delete Profile' });
    expect(revertConfirmation('xTool S1')).toEqual({ title: 'Revert built-in changes?', text: 'Discard local changes for "xTool S1" and restore the shipped built-in profile?', button: 'Revert Changes' });
  });
});

describe('profile editor form', () => {
  const edit = (patch: Partial<import('./profiles').ProfileForm>, base = newProfile()) => profileFromForm(base, { ...formFromProfile(base), ...patch });

  it('reads the fields back into the profile', () => {
    const p = edit({ displayName: ' Shop laser ', widthMM: '420.5', heightMM: '300', maxS: '255', dialect: 'marlin', timing: { travelScale: '1.2', engraveScale: '', laserTogglePenaltyMs: '0', scanTurnPenaltyMs: ' ' } });
    expect(p).toMatchObject({
      displayName: 'Shop laser',
      workArea: { widthMM: 420.5, heightMM: 300, gridSquareMM: 5 },
      controller: { family: 'gcode', dialect: 'marlin', powerScale: { minS: 0, maxS: 255 } },
      estimator: { advancedTiming: { travelScale: 1.2, laserTogglePenaltyMs: 0 } },
    });
  });

  it('a Ruida family overrides what the G-code fields say', () => {
    expect(edit({ family: 'ruida', maxS: '1000', startMode: 'current_position', arcFittingEnabled: true })).toMatchObject({
      controller: { family: 'ruida', dialect: 'ruida', powerScale: { maxS: 100 }, startMode: 'absolute', arcFittingEnabled: false },
    });
  });

  it.each([
    ['a width that is not a number', { widthMM: '30O' }, 'Width: "30O" is not a number.'],
    ['an empty width', { widthMM: '' }, 'The work area must be wider and taller than 0 mm.'],
    ['a negative penalty', { timing: { travelScale: '', engraveScale: '', laserTogglePenaltyMs: '-3', scanTurnPenaltyMs: '' } }, 'Laser toggle penalty must not be negative.'],
    ['a negative feed', { maxFeedRateMMMin: '-1' }, 'Maximum feed (mm/min) must be at least 100 mm/min (it is -1). Leave it blank when it is not known.'],
    ['a feed of 0', { maxFeedRateMMMin: '0' }, 'Maximum feed (mm/min) must be at least 100 mm/min (it is 0). Leave it blank when it is not known.'],
    ['a feed below 1, which reads as the default feed', { maxFeedRateMMMin: '0.5' }, 'Maximum feed (mm/min) must be at least 100 mm/min (it is 0.5). Leave it blank when it is not known.'],
    ['a feed just below the floor', { maxFeedRateMMMin: '99.9' }, 'Maximum feed (mm/min) must be at least 100 mm/min (it is 99.9). Leave it blank when it is not known.'],
    ['a width past what a machine has', { widthMM: '20000' }, 'Width must be at most 10000 mm.'],
    ['an S maximum past what a controller has', { maxS: '5000000' }, 'S maximum must be at most 1000000.'],
  ])('refuses %s', (_name, patch, message) => expect(edit(patch)).toBe(message));

  it('a blank maximum feed is an unknown one, shown as such', () => {
    const p = edit({ maxFeedRateMMMin: ' ' }) as MachineProfile;
    expect(p.controller.maxFeedRateMMMin).toBe(0);
    expect(formFromProfile(p).maxFeedRateMMMin).toBe('');
    expect([feedText(0), feedText(undefined), feedText(6000)]).toEqual(['unknown', 'unknown', '6000 mm/min']);
  });

  it('round-trips a profile through the form unchanged', () => {
    const p = cleanProfile({ ...newProfile(), id: 'mine', displayName: 'Mine', estimator: { advancedTiming: { scanTurnPenaltyMs: 4 }, calibration: { travelScale: 1.1 } } });
    expect(profileFromForm(p, formFromProfile(p))).toEqual(p);
  });
});
