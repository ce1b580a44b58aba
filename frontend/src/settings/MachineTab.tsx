// The settings dialog's machine tab: built-in and custom profiles with the default and the
// active one, the profile editor, and the store's actions (each asked first where it destroys).
import { useState } from 'react';
import { call, errorText, type MachineProfile, type MachineProfileState } from '../backend';
import { machine } from '../frame/state';
import { useStore } from '../frame/store';
import { fitSummary, storedCalibration } from '../calibration/calibration';
import { CalibrationDialog } from '../calibration/CalibrationDialog';
import { ConfirmDialog } from './ConfirmDialog';
import {
  FAMILIES, GCODE_DIALECTS, RESET_CONFIRMATION, TIMING_KEYS, arcFittingAllowed, asNewProfile, deleteConfirmation, formFromProfile,
  FEED_LABEL, feedText, isBuiltin, isOverridden, nameTaken, newProfile, profileFromForm, profileMessage, revertConfirmation, takeProfileState,
  type Confirmation, type ProfileForm,
} from './profiles';

const TIMING_LABELS: Record<(typeof TIMING_KEYS)[number], string> = {
  travelScale: 'Travel scale',
  engraveScale: 'Engrave scale',
  laserTogglePenaltyMs: 'Laser toggle penalty (ms)',
  scanTurnPenaltyMs: 'Scan turn penalty (ms)',
};

interface Editing {
  base: MachineProfile;
  form: ProfileForm;
}

export function MachineTab() {
  const m = useStore(machine);
  const state = m.profiles;
  const [selectedId, setSelectedId] = useState('');
  const [editing, setEditing] = useState<Editing | null>(null);
  const [message, setMessage] = useState('');
  const [ask, setAsk] = useState<{ c: Confirmation; run: () => Promise<void> } | null>(null);
  const [calibrating, setCalibrating] = useState(false);

  const run = async (what: string, op: () => Promise<MachineProfileState>, done?: (s: MachineProfileState) => void) => {
    setMessage('');
    try {
      const s = await op();
      takeProfileState(s);
      done?.(s);
      return true;
    } catch (e) {
      const text = `${what} failed: ${profileMessage(errorText(e))}`;
      setMessage(text);
      machine.update((x) => ({ ...x, profileError: errorText(e) }));
      return false;
    }
  };
  const reload = () => run('Loading the profiles', () => call('InitializeMachineProfiles', { defaultPreset: '', customPresets: [], controllerMode: 'gcode', controllerDialect: 'grbl' }));

  if (!state) {
    return (
      <div className="flex flex-col gap-2 text-sm" data-testid="settings-machine">
        <p data-testid="profile-error">{m.profileError ? `Machine profiles unavailable: ${m.profileError}` : 'Loading machine profiles…'}</p>
        <button className="btn btn-sm w-fit" onClick={() => void reload()}>Try again</button>
      </div>
    );
  }

  const all = [...state.builtinProfiles, ...state.customProfiles];
  const selected = all.find((p) => p.id === selectedId) ?? all.find((p) => p.id === state.activeProfileId);
  const confirm = (c: Confirmation, op: () => Promise<void>) => setAsk({ c, run: op });

  const save = async (asNew: boolean) => {
    if (!editing) return;
    const base = asNew ? asNewProfile(editing.base) : editing.base;
    const form = asNew ? { ...editing.form, displayName: base.displayName } : editing.form;
    const p = profileFromForm(base, form);
    if (typeof p === 'string') return setMessage(p);
    const taken = nameTaken(state, p);
    if (taken) return setMessage(taken);
    let savedId = '';
    const ok = await run('Saving the profile', async () => {
      const r = await call('SaveMachineProfile', p);
      savedId = r.savedProfileId;
      return r.state;
    });
    if (ok) {
      setEditing(null);
      setSelectedId(savedId);
      setMessage(`Saved ${p.displayName}.`);
    }
  };

  const row = (p: MachineProfile, builtin: boolean) => (
    <li key={`${builtin ? 'b' : 'c'}:${p.id}`}>
      <button
        className={`btn btn-ghost btn-sm w-full justify-between ${selected?.id === p.id ? 'btn-active' : ''}`}
        onClick={() => { setSelectedId(p.id); setEditing(null); setMessage(''); }}
        data-profile-id={p.id}
      >
        <span className="truncate">{p.displayName}</span>
        <span className="flex gap-1">
          {p.id === state.activeProfileId && <span className="badge badge-primary badge-xs">Active</span>}
          {p.id === state.defaultProfileId && <span className="badge badge-outline badge-xs">Default</span>}
          {builtin && isOverridden(state, p.id) && <span className="badge badge-warning badge-xs">Edited</span>}
        </span>
      </button>
    </li>
  );

  const f = editing?.form;
  const setForm = (patch: Partial<ProfileForm>) => editing && setEditing({ ...editing, form: { ...editing.form, ...patch } });
  const text = (key: 'displayName' | 'widthMM' | 'heightMM' | 'gridSquareMM' | 'minS' | 'maxS' | 'maxFeedRateMMMin', label: string, disabled = false) => (
    <label className="flex items-center justify-between gap-2 text-sm">
      {label}
      <input
        className="input input-sm w-40"
        inputMode={key === 'displayName' ? 'text' : 'decimal'}
        placeholder={key === 'maxFeedRateMMMin' ? 'unknown' : undefined}
        disabled={disabled}
        value={f![key]}
        onChange={(e) => setForm({ [key]: e.target.value })}
        data-testid={`profile-field-${key}`}
      />
    </label>
  );

  return (
    <div className="grid grid-cols-[16rem_1fr] gap-4" data-testid="settings-machine">
      <div className="flex flex-col gap-2">
        <h4 className="text-xs font-semibold uppercase opacity-60">Built-in</h4>
        <ul className="max-h-60 overflow-auto" data-testid="builtin-profiles">{state.builtinProfiles.map((p) => row(p, true))}</ul>
        <h4 className="text-xs font-semibold uppercase opacity-60">Custom</h4>
        <ul className="max-h-40 overflow-auto" data-testid="custom-profiles">
          {state.customProfiles.length === 0 && <li className="text-xs opacity-60">No custom profiles yet.</li>}
          {state.customProfiles.map((p) => row(p, false))}
        </ul>
        <button className="btn btn-sm" data-testid="profile-new" onClick={() => { const p = newProfile(); setEditing({ base: p, form: formFromProfile(p) }); setMessage(''); }}>
          New Profile
        </button>
        <button className="btn btn-sm btn-outline btn-error" data-testid="profile-reset" onClick={() => confirm(RESET_CONFIRMATION, async () => {
          if (await run('Resetting the profiles', () => call('ResetMachineProfiles'))) setSelectedId('');
        })}>
          Reset All
        </button>
      </div>

      {!editing && selected && (
        <div className="flex flex-col gap-2 text-sm" data-testid="profile-details">
          <h4 className="text-base font-semibold" data-testid="profile-name">{selected.displayName}</h4>
          <p>
            {selected.workArea.widthMM} x {selected.workArea.heightMM} mm, grid {selected.workArea.gridSquareMM} mm ·{' '}
            {selected.controller.family === 'ruida' ? 'Ruida' : `G-code, ${GCODE_DIALECTS.find((d) => d.id === selected.controller.dialect)?.label ?? selected.controller.dialect}`}
            {' · '}S {selected.controller.powerScale?.minS ?? 0} to {selected.controller.powerScale?.maxS ?? 0}
            {' · '}<span data-testid="profile-max-feed">maximum feed {feedText(selected.controller.maxFeedRateMMMin)}</span>
          </p>
          <p data-testid="profile-fit">Timing: {fitSummary(storedCalibration(selected))}</p>
          <div className="flex flex-wrap gap-2">
            <button className="btn btn-sm btn-primary" disabled={selected.id === state.activeProfileId} data-testid="profile-use"
              onClick={() => void run('Choosing the profile', () => call('SetActiveMachineProfile', selected.id))}>
              Use this machine
            </button>
            <button className="btn btn-sm" disabled={selected.id === state.defaultProfileId} data-testid="profile-default"
              onClick={() => void run('Setting the default', () => call('SetDefaultMachineProfile', selected.id))}>
              Set as Default
            </button>
            <button className="btn btn-sm" data-testid="profile-edit" onClick={() => setEditing({ base: selected, form: formFromProfile(selected) })}>Edit</button>
            {isBuiltin(state, selected.id) && isOverridden(state, selected.id) && (
              <button className="btn btn-sm" data-testid="profile-revert" onClick={() => confirm(revertConfirmation(selected.displayName), async () => {
                await run('Reverting the profile', () => call('RevertBuiltInMachineProfile', selected.id));
              })}>
                Revert
              </button>
            )}
            {!isBuiltin(state, selected.id) && (
              <button className="btn btn-sm btn-error" data-testid="profile-delete" onClick={() => confirm(deleteConfirmation(selected.displayName), async () => {
                if (await run('Deleting the profile', () => call('DeleteMachineProfile', selected.id))) setSelectedId('');
              })}>
                Delete
              </button>
            )}
            <button className="btn btn-sm btn-outline" data-testid="profile-calibrate" disabled={selected.id !== state.activeProfileId}
              title={selected.id !== state.activeProfileId ? 'Use this machine first: the calibration times the active profile.' : ''}
              onClick={() => setCalibrating(true)}>
              Timing calibration…
            </button>
          </div>
        </div>
      )}

      {editing && f && (
        <div className="flex flex-col gap-2" data-testid="profile-editor">
          {text('displayName', 'Name')}
          {text('widthMM', 'Work area width (mm)')}
          {text('heightMM', 'Work area height (mm)')}
          {text('gridSquareMM', 'Grid size (mm)')}
          <label className="flex items-center justify-between gap-2 text-sm">
            Controller
            <select className="select select-sm w-40" value={f.family} data-testid="profile-field-family" onChange={(e) => setForm({ family: e.target.value as ProfileForm['family'] })}>
              {FAMILIES.map((x) => <option key={x.id} value={x.id}>{x.label}</option>)}
            </select>
          </label>
          {f.family === 'gcode' && (
            <label className="flex items-center justify-between gap-2 text-sm">
              Dialect
              <select className="select select-sm w-40" value={f.dialect} data-testid="profile-field-dialect" onChange={(e) => setForm({ dialect: e.target.value as ProfileForm['dialect'] })}>
                {GCODE_DIALECTS.map((x) => <option key={x.id} value={x.id}>{x.label}</option>)}
              </select>
            </label>
          )}
          {text('minS', 'S minimum', f.family === 'ruida')}
          {text('maxS', 'S maximum', f.family === 'ruida')}
          {text('maxFeedRateMMMin', FEED_LABEL)}
          <label className="flex items-center justify-between gap-2 text-sm">
            Start mode
            <select className="select select-sm w-40" value={f.family === 'ruida' ? 'absolute' : f.startMode} disabled={f.family === 'ruida'}
              data-testid="profile-field-startMode" onChange={(e) => setForm({ startMode: e.target.value })}>
              <option value="current_position">Current position</option>
              <option value="absolute">Absolute</option>
            </select>
          </label>
          {arcFittingAllowed(f.family, f.dialect) && (
            <label className="flex items-center justify-between gap-2 text-sm">
              Arc fitting (G2/G3)
              <input type="checkbox" className="toggle toggle-sm" checked={f.arcFittingEnabled} data-testid="profile-field-arcFitting"
                onChange={(e) => setForm({ arcFittingEnabled: e.target.checked })} />
            </label>
          )}
          <h4 className="mt-2 text-xs font-semibold uppercase opacity-60">Estimator timing overrides (blank: none)</h4>
          {TIMING_KEYS.map((k) => (
            <label key={k} className="flex items-center justify-between gap-2 text-sm">
              {TIMING_LABELS[k]}
              <input className="input input-sm w-40" inputMode="decimal" value={f.timing[k]} data-testid={`profile-field-${k}`}
                onChange={(e) => setForm({ timing: { ...f.timing, [k]: e.target.value } })} />
            </label>
          ))}
          <div className="mt-2 flex gap-2">
            <button className="btn btn-sm btn-primary" data-testid="profile-save" onClick={() => void save(false)}>Save</button>
            {editing.base.id !== '' && <button className="btn btn-sm" data-testid="profile-save-new" onClick={() => void save(true)}>Save as New</button>}
            <button className="btn btn-sm" onClick={() => { setEditing(null); setMessage(''); }}>Cancel</button>
          </div>
        </div>
      )}

      {message && <p className="col-span-2 text-sm" role="status" data-testid="profile-message">{message}</p>}
      <ConfirmDialog
        ask={ask?.c ?? null}
        onAnswer={(yes) => {
          const a = ask;
          setAsk(null);
          if (yes && a) void a.run();
        }}
      />
      <CalibrationDialog open={calibrating} onClose={() => setCalibrating(false)} />
    </div>
  );
}
