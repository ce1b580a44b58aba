// The settings dialog: appearance (themes and grid), machine profiles, and general settings with
// the system information and "Reset All Settings".
import { useEffect, useState } from 'react';
import { Settings } from 'lucide-react';
import { call } from '../backend';
import { useModalDialog, ownClose } from '../frame/modal';
import { notify } from '../frame/notices';
import { jobStore, useJob } from '../job/useJob';
import { getPref, removePref, setPref, usePref, type PrefKey, type PreviewQuality, type ThemeName } from '../prefs/prefs';
import { MachineTab } from './MachineTab';
import { resetAllSettings, storedPreferenceCount, systemInfo } from './general';

type Tab = 'appearance' | 'machine' | 'general';

function ThemeSelect({ pref, label }: { pref: 'theme' | 'canvasTheme' | 'workAreaTheme'; label: string }) {
  const [value, set] = usePref(pref);
  return (
    <label className="flex items-center justify-between gap-2 text-sm">
      {label}
      <select className="select select-sm w-32" value={value} onChange={(e) => set(e.target.value as ThemeName)} data-testid={`setting-${pref}`}>
        <option value="light">Light</option>
        <option value="dark">Dark</option>
      </select>
    </label>
  );
}

function Toggle({ pref, label }: { pref: PrefKey; label: string }) {
  const [value, set] = usePref(pref);
  return (
    <label className="flex items-center justify-between gap-2 text-sm">
      {label}
      <input type="checkbox" className="toggle toggle-sm" checked={value === true} onChange={(e) => (set as (v: boolean) => void)(e.target.checked)} data-testid={`setting-${pref}`} />
    </label>
  );
}

function AppearanceTab() {
  return (
    <div className="flex max-w-md flex-col gap-3" data-testid="settings-appearance">
      <ThemeSelect pref="theme" label="Interface theme" />
      <ThemeSelect pref="canvasTheme" label="Canvas theme" />
      <ThemeSelect pref="workAreaTheme" label="Work area theme" />
      <button
        className="btn btn-sm w-fit"
        data-testid="settings-sync-themes"
        onClick={() => {
          const t = getPref('theme');
          setPref('canvasTheme', t);
          setPref('workAreaTheme', t);
        }}
      >
        Synchronize All Themes
      </button>
      <Toggle pref="showGrid" label="Show grid" />
      <Toggle pref="gridContrast" label="High-contrast grid" />
    </div>
  );
}

function GeneralTab({ open }: { open: boolean }) {
  const job = useJob();
  const [version, setVersion] = useState('…');
  const [, bump] = useState(0);
  useEffect(() => {
    if (!open) return;
    let live = true;
    call('GetVersion').then((v) => live && setVersion(v || 'unknown'), () => live && setVersion('unknown'));
    return () => {
      live = false;
    };
  }, [open]);
  const info = systemInfo();
  return (
    <div className="flex max-w-md flex-col gap-3" data-testid="settings-general">
      <Toggle pref="reduceMotion" label="Reduce motion" />
      <Toggle pref="autoSaveEnabled" label="Auto-save projects (once saved)" />
      <label className="flex items-center justify-between gap-2 text-sm">
        Preview quality (all modes)
        <select className="select select-sm w-32" value={job.settings.previewQuality} data-testid="setting-previewQuality"
          onChange={(e) => jobStore.updateSettings({ previewQuality: e.target.value as PreviewQuality })}>
          {['low', 'medium', 'high', 'ultra'].map((q) => <option key={q} value={q}>{q[0].toUpperCase() + q.slice(1)}</option>)}
        </select>
      </label>
      <label className="flex items-center justify-between gap-2 text-sm">
        Always use the SVG preview when available
        <input type="checkbox" className="toggle toggle-sm" checked={job.alwaysVectorPreview} data-testid="setting-alwaysVectorPreview"
          onChange={(e) => jobStore.setAlwaysVectorPreview(e.target.checked)} />
      </label>
      <h4 className="mt-2 text-xs font-semibold uppercase opacity-60">System information</h4>
      <dl className="grid grid-cols-2 gap-1 text-sm" data-testid="system-info">
        <dt>Version</dt><dd data-testid="system-version">{version}</dd>
        <dt>Screen</dt><dd>{info.screen}</dd>
        <dt>Pixel ratio</dt><dd>{info.pixelRatio}</dd>
        <dt>Stored preferences</dt><dd data-testid="system-pref-count">{storedPreferenceCount()}</dd>
      </dl>
      <button
        className="btn btn-sm btn-outline btn-error w-fit"
        data-testid="settings-reset-all"
        onClick={() => {
          if (!window.confirm('Reset all settings? Themes return to dark, the grid contrast and auto-save go off, and the preview quality returns to medium.')) return;
          resetAllSettings({ removePref, setPref, setPreviewQuality: (q) => jobStore.updateSettings({ previewQuality: q }) });
          bump((n) => n + 1);
          notify({ kind: 'success', text: 'All settings were reset.' });
        }}
      >
        Reset All Settings
      </button>
    </div>
  );
}

export function SettingsDialog({ open, onClose, initialTab = 'appearance' }: { open: boolean; onClose: () => void; initialTab?: Tab }) {
  const ref = useModalDialog(open);
  const [tab, setTab] = useState<Tab>(initialTab);
  useEffect(() => {
    if (open) setTab(initialTab);
  }, [open, initialTab]);
  const tabButton = (t: Tab, label: string) => (
    <button role="tab" className={`tab ${tab === t ? 'tab-active' : ''}`} aria-selected={tab === t} onClick={() => setTab(t)} data-testid={`settings-tab-${t}`}>
      {label}
    </button>
  );
  return (
    <dialog ref={ref} className="modal" onClose={ownClose(onClose)} data-testid="settings-dialog">
      <div className="modal-box max-w-4xl">
        <h3 className="text-lg font-semibold">Settings</h3>
        <div role="tablist" className="tabs tabs-border mt-2">
          {tabButton('appearance', 'Appearance')}
          {tabButton('machine', 'Machine')}
          {tabButton('general', 'General')}
        </div>
        <div className="mt-4 min-h-80">
          {open && tab === 'appearance' && <AppearanceTab />}
          {open && tab === 'machine' && <MachineTab />}
          {open && tab === 'general' && <GeneralTab open={open} />}
        </div>
        <div className="modal-action">
          <button className="btn btn-sm" onClick={onClose} data-testid="settings-close">Close</button>
        </div>
      </div>
    </dialog>
  );
}

/** The top bar's button that opens the settings. */
export function SettingsButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button className="btn btn-ghost btn-sm btn-square" aria-label="Settings" title="Settings" data-testid="open-settings" onClick={() => setOpen(true)}>
        <Settings className="h-4 w-4" />
      </button>
      <SettingsDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}
