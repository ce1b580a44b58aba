// The page's one job store and its wiring to the frame: notices, the shared generated and
// stale flags (the Export menu follows them), the Export menu actions, new-project resets and
// the backend's stream events. Screens read the state with useJob().

import { useEffect, useSyncExternalStore } from 'react';
import { on } from '../backend';
import { designStore } from '../canvas/store';
import { onMenuAction, type MenuActionType } from '../frame/actions';
import { designResets } from '../frame/defaults';
import { notify } from '../frame/notices';
import { activeView, jobFlags, machine, markUnsaved, project } from '../frame/state';
import type { Design } from './prepare';
import { JobStore, type JobState } from './store';

export const jobStore = new JobStore({
  machine: () => {
    const s = machine.get().setup;
    return s ? { dialect: s.dialect, arcFitting: s.arcFitting, maxS: s.maxS } : undefined;
  },
  notify: (kind, text, ms) => void notify({ kind, text, timeoutMs: ms }),
  confirm: async (_title, text) => window.confirm(text),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  flagsChanged: (generated, stale) => jobFlags.set({ generated, stale }),
  generated: () => activeView.set('preview'),
  storeChannels: (writes) => designStore.storeChannels(writes),
});

export function useJob(): JobState {
  return useSyncExternalStore(jobStore.subscribe, jobStore.getState);
}

const EXPORTS: [MenuActionType, (name: string) => Promise<void>][] = [
  ['export.gcode', (name) => jobStore.exportGCode(name)],
  ['export.previewSvg', (name) => jobStore.exportPreviewSvg(name)],
  ['export.previewPng', (name) => jobStore.exportPreviewPng(name)],
];

/** A change of the laser settings (the preview quality aside) is an unsaved change of the project. */
export function connectJobToProject(store: JobStore): () => void {
  const key = (s: JobState) => {
    const { previewQuality: _q, ...settings } = s.settings;
    return JSON.stringify(settings);
  };
  let seen = key(store.getState());
  return store.subscribe(() => {
    const now = key(store.getState());
    if (now !== seen) markUnsaved();
    seen = now;
  });
}

/** Keeps the store in step with the design, the frame and the backend while mounted. */
export function useJobWiring(design: Design): void {
  useEffect(() => {
    const offs = [
      on('stream-progress', (p) => jobStore.streamProgress(Number(p))),
      on('stream-status', (s) => jobStore.streamStatus(String(s))),
      ...EXPORTS.map(([type, run]) => onMenuAction(type, () => run(project.get().name))),
      designResets.subscribe(() => jobStore.clear()),
      machine.subscribe(() => jobStore.machineChanged()),
      connectJobToProject(jobStore),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  useEffect(() => jobStore.designChanged(design), [design]);
}
