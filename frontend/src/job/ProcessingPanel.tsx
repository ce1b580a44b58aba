// The laser panel's mode and settings (those the mode uses, and those of every job: travel
// speed, dynamic power, strict vector mode), and the processing groups: add one from the shown
// settings, rename, delete, choose one to edit, and put the selected objects in or out of one.

import { useState } from 'react';
import { Plus, Trash } from 'lucide-react';
import { designStore, useDesign, type DesignStore } from '../canvas/store';
import { groupIdOf } from '../canvas/processing';
import { MMField } from '../canvas/MMField';
import { MODES, modeInfo, type ProcessingMode } from '../modes/modes';
import { limitField, type LimitedField } from '../modes/settings';
import { applyPanelEdit, panelTarget, panelValues, type PanelEdit } from './groups';
import { jobStore, useJob } from './useJob';
import { setPref } from '../prefs/prefs';

// What the threshold does in a mode: one cut-off, the picture's own grey level (0 black, 255
// white, as an image editor shows it), in every mode that reads it.
const THRESHOLD_CUT = 'Pixels whose grey level (0 black – 255 white, as an image editor shows it) is at or below this burn';

export function thresholdHelp(mode: ProcessingMode): string {
  if (mode === 'raster-grayscale' || mode === 'raster-dither') {
    return 'Not used by grey levels or dithering: the picture\'s tones set the burn. Threshold, edge trace and scanline fill cut at one grey level.';
  }
  return `${THRESHOLD_CUT}; the same cut-off in Bitmap Threshold, Bitmap Edge Trace and Bitmap Fill.`;
}

// Modes that fill shapes, where an edge pass can trace their outline afterwards.
const FILL_MODES = new Set<ProcessingMode>(['vector-fill-true', 'vector-fill-legacy']);

function GroupName({ name, onCommit }: { name: string; onCommit: (name: string) => void }) {
  const [text, setText] = useState(name);
  const [shown, setShown] = useState(name);
  if (shown !== name) {
    setShown(name);
    setText(name);
  }
  const commit = () => (text.trim() === '' ? setText(name) : onCommit(text));
  return (
    <input
      className="input input-ghost input-xs min-w-0 flex-1"
      value={text}
      aria-label="Group name"
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') setText(name);
      }}
    />
  );
}

export function ProcessingPanel({ store = designStore }: { store?: DesignStore }) {
  const { objects, selection, processingGroups } = useDesign(store);
  const { settings: global } = useJob();
  const [chosen, setChosen] = useState<string | undefined>(undefined);
  const [note, setNote] = useState<string | undefined>(undefined);
  const target = panelTarget(selection, processingGroups, chosen);
  const values = panelValues(target, objects, processingGroups, global);
  const info = modeInfo(values.mode);
  const edit = (e: PanelEdit) => applyPanelEdit(target, e, { design: store, global, updateGlobal: (p) => jobStore.updateSettings(p) });
  // A number out of range is stored as the value the job will use, and the note says so.
  const editLimited = (key: LimitedField, typed: number) => {
    const r = limitField(key, typed);
    setNote(r.note);
    edit({ [key]: r.value });
  };
  // Settings of every job, whatever the panel edits.
  const editGlobal = (key: 'rapidFeedRate' | 'minLaserPower' | 'maxLaserPower' | 'passes', typed: number) => {
    const r = limitField(key, typed);
    setNote(r.note);
    jobStore.updateSettings({ [key]: r.value });
  };
  const selected = objects.filter((o) => selection.includes(o.id));
  const sharedGroup = selected.length > 0 && selected.every((o) => groupIdOf(o) === values.groupId) ? values.groupId : undefined;

  const heading =
    target.kind === 'objects'
      ? selected.length === 1 ? 'Selected object' : `${selected.length} selected objects`
      : target.kind === 'group' ? `Group: ${target.group.name}` : 'All objects without their own settings';

  return (
    <fieldset className="flex flex-col gap-2 border-t border-base-300 pt-2" data-testid="processing-panel">
      <legend className="text-xs font-semibold" data-testid="processing-target">{heading}</legend>
      <label className="flex items-center gap-2 text-xs">
        <span className="opacity-70">Mode</span>
        <select
          className="select select-bordered select-xs flex-1"
          value={values.mode}
          data-testid="processing-mode"
          onChange={(e) => edit({ mode: e.target.value as ProcessingMode })}
        >
          {MODES.map((m) => (
            <option key={m.id} value={m.id}>{m.label}</option>
          ))}
        </select>
      </label>
      <div className="flex flex-wrap gap-2">
        <MMField label="Power %" step={1} value={values.settings.laserPower} onCommit={(v) => editLimited('laserPower', v)} testId="processing-power" />
        <MMField label="Speed mm/min" step={100} value={values.settings.cutFeedRate} onCommit={(v) => editLimited('cutFeedRate', v)} testId="processing-speed" />
        {info.resolution && (
          <MMField label="DPI" step={1} value={values.settings.laserDPI} onCommit={(v) => editLimited('laserDPI', v)} testId="processing-dpi" />
        )}
      </div>
      <details className="text-xs" data-testid="processing-more">
        <summary className="cursor-pointer opacity-70" data-testid="processing-more-toggle">More settings</summary>
        <div className="mt-1 flex flex-wrap gap-2">
          {info.threshold && (
            <div className="flex w-full flex-col gap-0.5">
              <MMField label="Threshold" step={1} value={values.settings.lineThreshold} onCommit={(v) => editLimited('lineThreshold', v)} testId="processing-threshold" />
              <span className="opacity-60" data-testid="processing-threshold-help">{thresholdHelp(values.mode)}</span>
            </div>
          )}
          {info.resolution && (
            <>
              <label className="flex items-center gap-1">
                <input type="checkbox" className="checkbox checkbox-xs" checked={values.settings.useCustomLineSpacing === true}
                  onChange={(e) => edit({ useCustomLineSpacing: e.target.checked })} data-testid="processing-custom-spacing" />
                Custom line spacing
              </label>
              {values.settings.useCustomLineSpacing && (
                <MMField label="Line spacing" step={1} value={values.settings.lineSpacing} onCommit={(v) => editLimited('lineSpacing', v)} testId="processing-line-spacing" />
              )}
            </>
          )}
          {info.trueFillPitch && (
            <MMField label="Fill pitch µm" step={5} value={values.settings.vectorFillPitchMicrons} onCommit={(v) => editLimited('vectorFillPitchMicrons', v)} testId="processing-fill-pitch" />
          )}
          {values.mode === 'raster-dither' && (
            <label className="flex items-center gap-1">
              Dither
              <select className="select select-bordered select-xs" value={values.settings.ditherAlgorithm ?? 'floyd-steinberg'}
                onChange={(e) => edit({ ditherAlgorithm: e.target.value as PanelEdit['ditherAlgorithm'] })} data-testid="processing-dither">
                <option value="floyd-steinberg">Floyd–Steinberg</option>
                <option value="atkinson">Atkinson</option>
                <option value="bayer">Bayer (ordered)</option>
              </select>
            </label>
          )}
          {FILL_MODES.has(values.mode) && (
            <div className="flex w-full flex-wrap items-center gap-2">
              <label className="flex items-center gap-1">
                <input type="checkbox" className="checkbox checkbox-xs" checked={values.settings.vectorFillEdgePass === true}
                  onChange={(e) => edit({ vectorFillEdgePass: e.target.checked })} data-testid="processing-edge-pass" />
                Edge pass
              </label>
              {values.settings.vectorFillEdgePass && (
                <>
                  <MMField label="Edge power %" step={1} value={values.settings.vectorFillEdgePower} onCommit={(v) => editLimited('vectorFillEdgePower', v)} testId="processing-edge-power" />
                  <MMField label="Edge speed" step={100} value={values.settings.vectorFillEdgeFeedRate} onCommit={(v) => editLimited('vectorFillEdgeFeedRate', v)} testId="processing-edge-speed" />
                  <MMField label="Edge passes" step={1} value={values.settings.vectorFillEdgePasses} onCommit={(v) => editLimited('vectorFillEdgePasses', v)} testId="processing-edge-passes" />
                </>
              )}
            </div>
          )}
        </div>
        <p className="mt-2 font-semibold opacity-70">Every job</p>
        <div className="mt-1 flex flex-wrap items-center gap-2">
          <MMField label="Travel mm/min" step={100} value={global.rapidFeedRate} onCommit={(v) => editGlobal('rapidFeedRate', v)} testId="processing-travel" />
          <label className="flex items-center gap-1">
            <input type="checkbox" className="checkbox checkbox-xs" checked={global.useDynamicPower || values.mode === 'raster-grayscale'}
              disabled={values.mode === 'raster-grayscale'} onChange={(e) => jobStore.updateSettings({ useDynamicPower: e.target.checked })} data-testid="processing-dynamic" />
            Dynamic power
          </label>
          {(global.useDynamicPower || values.mode === 'raster-grayscale') && (
            <>
              <MMField label="Min %" step={1} value={global.minLaserPower} onCommit={(v) => editGlobal('minLaserPower', v)} testId="processing-min-power" />
              <MMField label="Max %" step={1} value={global.maxLaserPower} onCommit={(v) => editGlobal('maxLaserPower', v)} testId="processing-max-power" />
            </>
          )}
          <MMField label="Passes" step={1} value={global.passes} onCommit={(v) => editGlobal('passes', v)} testId="processing-passes" />
          <label className="flex items-center gap-1">
            <input type="checkbox" className="checkbox checkbox-xs" checked={global.airAssist}
              onChange={(e) => jobStore.updateSettings({ airAssist: e.target.checked })} data-testid="processing-air" />
            Air assist
          </label>
          <label className="flex items-center gap-1" title="Stop a job instead of burning a path-mode object as a bitmap">
            <input type="checkbox" className="checkbox checkbox-xs" checked={global.strictVectorMode}
              onChange={(e) => { setPref('strictVectorMode', e.target.checked); jobStore.updateSettings({ strictVectorMode: e.target.checked }); }} data-testid="processing-strict" />
            Strict vector mode
          </label>
        </div>
      </details>
      {note && (
        <p className="text-xs text-warning" data-testid="processing-note">
          {note}
        </p>
      )}

      {target.kind === 'objects' && (
        <label className="flex items-center gap-2 text-xs">
          <span className="opacity-70">Group</span>
          <select
            className="select select-bordered select-xs flex-1"
            value={sharedGroup ?? ''}
            data-testid="processing-assign"
            onChange={(e) => store.assignProcessingGroup(target.ids, e.target.value === '' ? undefined : e.target.value)}
          >
            <option value="">Own settings</option>
            {processingGroups.map((g) => (
              <option key={g.id} value={g.id}>{g.name}</option>
            ))}
            {values.groupMissing && sharedGroup !== undefined && <option value={sharedGroup}>Deleted group</option>}
          </select>
        </label>
      )}
      {values.groupMissing && (
        <p className="text-xs text-warning" data-testid="processing-group-missing">
          This object's processing group was deleted. Choose a group or its own settings.
        </p>
      )}

      <div className="flex items-center justify-between text-xs">
        <span className="font-semibold">Processing groups</span>
        <button
          type="button"
          className="btn btn-ghost btn-xs"
          data-testid="processing-group-add"
          title="Add a group with the settings shown"
          onClick={() => setChosen(store.addProcessingGroup(values.mode, values.settings).id)}
        >
          <Plus size={14} /> Add
        </button>
      </div>
      <ul className="flex flex-col gap-1" data-testid="processing-groups">
        {processingGroups.map((g) => {
          const members = objects.filter((o) => groupIdOf(o) === g.id).length;
          const active = target.kind === 'group' && target.group.id === g.id;
          return (
            <li key={g.id} className={`flex items-center gap-1 rounded px-1 ${active ? 'bg-base-300' : ''}`} data-testid={`processing-group-${g.id}`}>
              <button
                type="button"
                className="h-3 w-3 shrink-0 rounded-full"
                style={{ backgroundColor: g.uiColor }}
                title={active ? 'Stop editing this group' : 'Edit this group (with no object selected)'}
                aria-pressed={active}
                onClick={() => setChosen(chosen === g.id ? undefined : g.id)}
              />
              <GroupName name={g.name} onCommit={(name) => store.renameProcessingGroup(g.id, name)} />
              <span className="text-xs opacity-60" title="Objects in this group">{members}</span>
              <button
                type="button"
                className="btn btn-ghost btn-xs btn-square"
                title="Delete group"
                aria-label={`Delete ${g.name}`}
                onClick={() => {
                  if (chosen === g.id) setChosen(undefined);
                  store.deleteProcessingGroup(g.id);
                }}
              >
                <Trash size={12} />
              </button>
            </li>
          );
        })}
      </ul>
    </fieldset>
  );
}
