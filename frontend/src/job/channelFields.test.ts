import { describe, expect, it } from 'vitest';
import { changeChannel, channelViews, type ChannelChange, type ChannelKey } from './channelFields';
import { NON_PATH_CHANNEL_MESSAGE, type ProcessingMode } from '../modes/modes';
import { planJob, type JobObject } from './prepare';
import { DEFAULT_GLOBAL_SETTINGS } from './payload';
import { makeObject } from '../canvas/model';

const modes = (views: ReturnType<typeof channelViews>) => views.map((v) => [v.key, v.enabled, v.mode]);

describe('channel defaults', () => {
  it.each<[string, ProcessingMode, unknown, [string, boolean, string][]]>([
    ['path mode object: text on and picture off in the bitmap-compatible mode', 'vector-fill-true', undefined, [
      ['path', true, 'vector-fill-true'], ['nonPathText', true, 'vector-fill-legacy'], ['nonPathImage', false, 'vector-fill-legacy'],
    ]],
    ['bitmap object: its own mode for every channel', 'raster-dither', undefined, [
      ['path', true, 'raster-dither'], ['nonPathText', true, 'raster-dither'], ['nonPathImage', false, 'raster-dither'],
    ]],
    ['an older single non-path channel feeds both, enabled', 'vector-outline-true', { nonPath: { enabled: false, mode: 'raster-threshold' } }, [
      ['path', true, 'vector-outline-true'], ['nonPathText', true, 'raster-threshold'], ['nonPathImage', true, 'raster-threshold'],
    ]],
    ['stored channels, a stored path mode replaced on text', 'raster-grayscale', {
      path: { enabled: false, mode: 'vector-outline-true' }, nonPathText: { enabled: false, mode: 'vector-fill-true' }, nonPathImage: { enabled: true, mode: 'raster-dither' },
    }, [
      ['path', true, 'vector-outline-true'], ['nonPathText', false, 'vector-fill-legacy'], ['nonPathImage', true, 'raster-dither'],
    ]],
  ])('%s', (_n, mode, stored, expected) => {
    expect(modes(channelViews(mode, {}, stored))).toEqual(expected);
  });

  it("shows the object's settings under the channel's own", () => {
    const [path, text] = channelViews('raster-grayscale', { laserPower: 40, laserDPI: 300 }, { nonPathText: { enabled: true, mode: 'raster-grayscale', settings: { laserPower: 70 } } });
    expect(path.values).toMatchObject({ laserPower: 40, laserDPI: 300 });
    expect(text.values).toMatchObject({ laserPower: 70, laserDPI: 300 });
    expect([path.own, text.own]).toEqual([{}, { laserPower: 70 }]);
  });
});

describe('changing a channel', () => {
  const change = (key: ChannelKey, c: ChannelChange, stored?: unknown) => changeChannel('vector-fill-true', stored, key, c);

  it.each<[string, ChannelKey, ChannelChange, Record<string, unknown>, string | undefined]>([
    ['a path mode on text becomes its bitmap mode, with the message', 'nonPathText', { mode: 'vector-outline-true' }, { mode: 'vector-outline-legacy' }, NON_PATH_CHANNEL_MESSAGE],
    ['a path mode on pictures likewise', 'nonPathImage', { mode: 'vector-preserve-true' }, { mode: 'vector-fill-legacy' }, NON_PATH_CHANNEL_MESSAGE],
    ['a bitmap mode on text is kept', 'nonPathText', { mode: 'raster-dither' }, { mode: 'raster-dither' }, undefined],
    ['the path channel takes a path mode', 'path', { mode: 'vector-outline-true' }, { mode: 'vector-outline-true' }, undefined],
    ['the path channel cannot be switched off', 'path', { enabled: false }, { enabled: true }, undefined],
    ['pictures switched on', 'nonPathImage', { enabled: true }, { enabled: true }, undefined],
    ['a setting is clamped to its range', 'nonPathText', { setting: 'laserPower', value: 150 }, { settings: { laserPower: 100 } }, undefined],
  ])('%s', (_n, key, c, expected, message) => {
    const r = change(key, c);
    expect(r.channels[key]).toMatchObject(expected);
    expect(r.message).toBe(message);
  });

  it('the first change stores all three channels as shown, own settings only', () => {
    const r = change('nonPathText', { setting: 'laserDPI', value: 600 });
    expect(r.channels).toEqual({
      path: { enabled: true, mode: 'vector-fill-true', settings: {}, modeFollowsObject: true },
      nonPathText: { enabled: true, mode: 'vector-fill-legacy', settings: { laserDPI: 600 }, modeFollowsObject: true },
      nonPathImage: { enabled: false, mode: 'vector-fill-legacy', settings: {}, modeFollowsObject: true },
    });
    const back = change('nonPathText', { setting: 'laserDPI', value: undefined }, r.channels);
    expect(back.channels.nonPathText!.settings).toEqual({});
    // An older single entry is written out as the two channels it stood for.
    expect(change('path', { mode: 'raster-dither' }, { nonPath: { enabled: true, mode: 'raster-threshold' } }).channels).not.toHaveProperty('nonPath');
  });

  it('the job follows the stored channels', () => {
    const markup = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M0 0h5v5z"/><text y="9">A</text><image width="2" height="2" href="data:image/png;base64,AA=="/></svg>';
    let channels: unknown;
    for (const [key, c] of [['path', { mode: 'vector-outline-true' }], ['nonPathText', { enabled: false }], ['nonPathImage', { enabled: true }]] as const) {
      channels = changeChannel('raster-grayscale', channels, key, c).channels;
    }
    const o: JobObject = { ...makeObject({ src: '', x: 0, y: 0, width: 20, height: 20, svgMarkup: markup }), processingLocalMode: 'raster-grayscale', processingChannels: channels as JobObject['processingChannels'] };
    const plan = planJob({ objects: [o], area: { widthMM: 60, heightMM: 60 }, groups: [] }, DEFAULT_GLOBAL_SETTINGS);
    if (!('entries' in plan)) throw new Error('expected the mixed road');
    expect(plan.entries.map((e) => [e.channel, e.mode, e.svgMarkup !== undefined])).toEqual([
      ['path', 'vector-outline-true', true],
      ['nonPathImage', 'raster-grayscale', false],
    ]);
  });
});

describe('channel modes after the object mode changes', () => {
  const markup = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M0 0h5v5z"/><text y="9">A</text></svg>';
  const plan = (mode: ProcessingMode, channels: unknown) => {
    const o: JobObject = { ...makeObject({ src: '', x: 0, y: 0, width: 20, height: 20, svgMarkup: markup }), processingLocalMode: mode, processingChannels: channels as JobObject['processingChannels'] };
    const p = planJob({ objects: [o], area: { widthMM: 60, heightMM: 60 }, groups: [] }, DEFAULT_GLOBAL_SETTINGS);
    if (!('entries' in p)) throw new Error('expected the mixed road');
    return { entries: p.entries.map((e) => [e.channel, e.mode]), store: p.split[0]?.store };
  };

  // [name, the channels stored before, then the object's mode, the entries' modes]
  it.each<[string, () => unknown, ProcessingMode, [string, string][]]>([
    ['stored by the first generation: both follow', () => plan('raster-grayscale', undefined).store, 'raster-dither',
      [['path', 'raster-dither'], ['nonPathText', 'raster-dither']]],
    ['a text setting changed by the user: the modes still follow', () => changeChannel('raster-grayscale', undefined, 'nonPathText', { setting: 'laserPower', value: 40 }).channels,
      'raster-threshold', [['path', 'raster-threshold'], ['nonPathText', 'raster-threshold']]],
    ['a text mode the user chose stays, the path follows', () => changeChannel('raster-grayscale', undefined, 'nonPathText', { mode: 'raster-dither' }).channels,
      'raster-threshold', [['path', 'raster-threshold'], ['nonPathText', 'raster-dither']]],
    ['a path mode the user chose stays', () => changeChannel('raster-grayscale', undefined, 'path', { mode: 'vector-outline-true' }).channels,
      'raster-dither', [['path', 'vector-outline-true'], ['nonPathText', 'raster-dither']]],
    ['older stored channels without the mark stay as stored', () => ({ path: { enabled: true, mode: 'raster-grayscale' }, nonPathText: { enabled: true, mode: 'raster-grayscale' } }),
      'raster-dither', [['path', 'raster-grayscale'], ['nonPathText', 'raster-grayscale']]],
  ])('%s', (_n, before, mode, want) => {
    const stored = JSON.parse(JSON.stringify(before()));
    expect(plan(mode, stored).entries).toEqual(want);
  });
});
