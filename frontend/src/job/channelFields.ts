// The channel fields of a mixed SVG object: what each of its three channels (path geometry,
// text, embedded pictures) is burned with, and the record a change of a field stores on the
// object. Until the user changes a field or a job first splits the object, the object stores
// nothing and the channels follow the object's mode; then all three are stored as they were
// shown, and a channel's mode keeps following the object's until the user chooses one for it.

import { modeInfo, type ProcessingMode } from '../modes/modes';
import { clampInt, normalizeSettings, type ProcessingSettings } from '../modes/settings';
import { nonPathChannelMode, resolveChannels, type Channel } from '../modes/vector';
import type { ChannelRecord, ProcessingChannelsRecord } from '../canvas/model';
import { channelLabel } from './results';

export type ChannelKey = 'path' | 'nonPathText' | 'nonPathImage';

export const CHANNEL_KEYS: readonly ChannelKey[] = ['path', 'nonPathText', 'nonPathImage'];

/** The settings a channel can set for itself, with their accepted ranges. */
export const CHANNEL_SETTINGS = [
  { key: 'laserPower', label: 'Power %', min: 0, max: 100 },
  { key: 'cutFeedRate', label: 'Feed mm/min', min: 100, max: 13000 },
  { key: 'laserDPI', label: 'DPI', min: 50, max: 1200 },
  { key: 'lineThreshold', label: 'Threshold', min: 0, max: 255 },
] as const;

export type ChannelSettingKey = (typeof CHANNEL_SETTINGS)[number]['key'];

export interface ChannelView {
  key: ChannelKey;
  label: string;
  enabled: boolean;
  /** The path channel is always burned. */
  locked: boolean;
  mode: ProcessingMode;
  /** The channel's own settings over the object's, as the job resolves them. */
  values: Record<ChannelSettingKey, number>;
  /** Settings the channel sets itself (the rest come from the object). */
  own: Partial<Record<ChannelSettingKey, number>>;
}

type Block = Record<string, unknown>;

// The channels as stored: each channel's settings are only its own, never the object's copied in.
function stored(objectMode: ProcessingMode, channels: unknown): Record<ChannelKey, Channel> {
  return resolveChannels(objectMode, undefined, channels);
}

function ownSettings(settings: Block | undefined): Partial<Record<ChannelSettingKey, number>> {
  const out: Partial<Record<ChannelSettingKey, number>> = {};
  for (const f of CHANNEL_SETTINGS) {
    const v = settings?.[f.key];
    if (typeof v === 'number' && Number.isFinite(v)) out[f.key] = clampInt(v, f.min, f.max, v);
  }
  return out;
}

/** The three channels as the fields show them. */
export function channelViews(objectMode: ProcessingMode, objectSettings: Partial<ProcessingSettings>, channels: unknown): ChannelView[] {
  const ch = stored(objectMode, channels);
  return CHANNEL_KEYS.map((key) => {
    const c = ch[key];
    const merged = normalizeSettings({ ...objectSettings, ...c.settings } as Partial<Record<keyof ProcessingSettings, unknown>>);
    const values = Object.fromEntries(CHANNEL_SETTINGS.map((f) => [f.key, merged[f.key] as number])) as Record<ChannelSettingKey, number>;
    return { key, label: channelLabel(key), enabled: key === 'path' || c.enabled, locked: key === 'path', mode: c.mode, values, own: ownSettings(c.settings) };
  });
}

export type ChannelChange =
  | { enabled: boolean }
  | { mode: ProcessingMode }
  | { setting: ChannelSettingKey; value: number | undefined };

const record = (c: Channel, enabled: boolean): ChannelRecord => ({
  enabled,
  mode: c.mode,
  settings: { ...(c.settings ?? {}) },
  ...(c.follows ? { modeFollowsObject: true } : {}),
});

/** All three channels as an object stores them: the stored ones, else the defaults of its mode. */
export function channelRecords(objectMode: ProcessingMode, channels: unknown): ProcessingChannelsRecord {
  const ch = stored(objectMode, channels);
  return {
    path: record(ch.path, true),
    nonPathText: record(ch.nonPathText, ch.nonPathText.enabled),
    nonPathImage: record(ch.nonPathImage, ch.nonPathImage.enabled),
  };
}

/**
 * The channels after one change, as the object stores them, and the message when a path mode
 * chosen for text or pictures had to be replaced by its bitmap-compatible mode.
 */
export function changeChannel(
  objectMode: ProcessingMode,
  channels: unknown,
  key: ChannelKey,
  change: ChannelChange,
): { channels: ProcessingChannelsRecord; message?: string } {
  const out = channelRecords(objectMode, channels);
  const target = out[key]!;
  let message: string | undefined;
  if ('enabled' in change) {
    if (key !== 'path') target.enabled = change.enabled;
  } else if ('mode' in change) {
    // A mode the user chose stays, whatever the object's mode becomes.
    delete target.modeFollowsObject;
    if (key === 'path') {
      target.mode = modeInfo(change.mode).id;
    } else {
      const m = nonPathChannelMode(change.mode);
      target.mode = m.mode;
      message = m.message;
    }
  } else {
    const f = CHANNEL_SETTINGS.find((x) => x.key === change.setting)!;
    const settings = { ...target.settings };
    if (change.value === undefined || !Number.isFinite(change.value)) delete settings[f.key];
    else settings[f.key] = clampInt(change.value, f.min, f.max, f.min);
    target.settings = settings;
  }
  return { channels: out, message };
}
