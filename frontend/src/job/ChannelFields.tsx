// The channels of the selected mixed SVG object (paths with text or embedded pictures): for
// each, whether it is burned, its processing mode and the settings it sets itself.

import { useMemo, useState } from 'react';
import { RotateCcw } from 'lucide-react';
import { designStore, useDesign, type DesignStore } from '../canvas/store';
import { MODES, type ProcessingMode } from '../modes/modes';
import { channelsPresent } from './channels';
import { CHANNEL_SETTINGS, changeChannel, channelViews, type ChannelChange, type ChannelKey } from './channelFields';
import { chooseMode, svgOf, type Design } from './prepare';
import { useJob } from './useJob';

const CONTENT_OF: Record<ChannelKey, 'path' | 'text' | 'image'> = { path: 'path', nonPathText: 'text', nonPathImage: 'image' };

export function ChannelFields({ design, store = designStore }: { design: Design; store?: DesignStore }) {
  const { selection } = useDesign(store);
  const { settings } = useJob();
  const [message, setMessage] = useState<{ id: string; key: ChannelKey; text: string }>();
  const o = selection.length === 1 ? design.objects.find((x) => x.id === selection[0]) : undefined;
  const markup = o ? svgOf(o) : '';
  const present = useMemo(() => (markup !== '' ? channelsPresent(markup) : null), [markup]);
  if (!o || !present || !(present.text || present.image)) return null;

  const choice = chooseMode(o, design.groups, settings);
  const views = channelViews(choice.requested, choice.settings, o.processingChannels);
  const apply = (key: ChannelKey, change: ChannelChange) => {
    const r = changeChannel(choice.requested, o.processingChannels, key, change);
    store.updateObject(o.id, { processingChannels: r.channels });
    setMessage(r.message ? { id: o.id, key, text: r.message } : undefined);
  };

  return (
    <section className="flex flex-col gap-2 border-b border-base-300 p-3 text-sm" data-testid="channel-fields" aria-label="Channels">
      <div className="flex items-center gap-2 font-semibold">
        <span className="flex-1">Channels of {o.name || 'this SVG'}</span>
        <button
          type="button"
          className="btn btn-ghost btn-xs"
          title="Back to the object's mode and settings"
          disabled={o.processingChannels === undefined}
          onClick={() => {
            store.updateObject(o.id, { processingChannels: undefined });
            setMessage(undefined);
          }}
        >
          <RotateCcw className="h-3 w-3" aria-hidden="true" /> Reset
        </button>
      </div>
      {views.map((v) => {
        const has = present[CONTENT_OF[v.key]];
        return (
          <fieldset key={v.key} className={`flex flex-col gap-1 rounded-box bg-base-200 p-2 ${has ? '' : 'opacity-60'}`} data-testid={`channel-${v.key}`}>
            <label className="flex items-center gap-2">
              <input
                type="checkbox"
                className="checkbox checkbox-xs"
                checked={v.enabled}
                disabled={v.locked}
                aria-label={`Burn ${v.label}`}
                onChange={(e) => apply(v.key, { enabled: e.target.checked })}
              />
              <span className="flex-1 font-medium">{v.label}</span>
              {!has && <span className="text-xs opacity-70">none in this drawing</span>}
            </label>
            <select
              className="select select-bordered select-xs"
              value={v.mode}
              aria-label={`${v.label} mode`}
              onChange={(e) => apply(v.key, { mode: e.target.value as ProcessingMode })}
            >
              {MODES.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label}
                </option>
              ))}
            </select>
            {message && message.id === o.id && message.key === v.key && (
              <p className="text-xs text-warning" role="status" data-testid={`channel-message-${v.key}`}>
                {message.text}
              </p>
            )}
            <div className="grid grid-cols-2 gap-1">
              {CHANNEL_SETTINGS.map((f) => (
                <label key={f.key} className="flex flex-col text-xs">
                  <span className={v.own[f.key] !== undefined ? 'font-semibold' : 'opacity-70'}>{f.label}</span>
                  <input
                    type="number"
                    className="input input-bordered input-xs"
                    min={f.min}
                    max={f.max}
                    value={v.values[f.key]}
                    aria-label={`${v.label} ${f.label}`}
                    onChange={(e) => {
                      const n = Number(e.target.value);
                      if (e.target.value.trim() !== '' && Number.isFinite(n)) apply(v.key, { setting: f.key, value: n });
                    }}
                  />
                </label>
              ))}
            </div>
          </fieldset>
        );
      })}
    </section>
  );
}
