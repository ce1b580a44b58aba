// Page state that the screens share. Each is a store (see store.ts): read with `.get()` or
// `useStore(x)`, change with `.set()`/`.update()`.
//
//   activeView      "canvas" or "preview"
//   project         name, path and the unsaved flag (the window title follows it)
//   jobFlags        generated / stale of the job hand-off (Export menu items follow `generated`)
//   machine         the profile state, the setup taken from it, and the last profile error
//   calibration     the estimator calibration versions ('' when unknown)
//   updateBanner    the update banner's state, fed by the update events
import type { CalibrationMetadata, MachineProfileState } from '../backend';
import type { MachineSetup } from './machine';
import { createStore } from './store';

export type ActiveView = 'canvas' | 'preview';

export const UNTITLED_PROJECT = 'Untitled Project';

export interface ProjectState {
  name: string;
  path: string;
  unsaved: boolean;
}

export interface JobFlags {
  generated: boolean;
  stale: boolean;
}

export interface MachineState {
  profiles: MachineProfileState | null;
  setup: MachineSetup | null;
  /** Shown in the machine settings when initialising or changing the profiles failed. */
  profileError: string;
}

export type UpdateBanner =
  | { phase: 'hidden' }
  /** A newer version exists; `canInstall` only when the backend has a download for this platform. */
  | { phase: 'available'; version: string; releaseNotesUrl: string; canInstall: boolean }
  | { phase: 'downloading'; percent: number }
  | { phase: 'installing'; percent: 100 }
  | { phase: 'error'; message: string; percent: 0 };

export const activeView = createStore<ActiveView>('canvas');
export const project = createStore<ProjectState>({ name: UNTITLED_PROJECT, path: '', unsaved: false });
export const jobFlags = createStore<JobFlags>({ generated: false, stale: false });
export const machine = createStore<MachineState>({ profiles: null, setup: null, profileError: '' });
export const calibration = createStore<CalibrationMetadata>({ modelVersion: '', benchmarkVersion: '' });
export const updateBanner = createStore<UpdateBanner>({ phase: 'hidden' });
/** True while the update banner must stay hidden (dismissed less than a day ago). */
export const updateBannerSuppressed = createStore<boolean>(false);

/** Counts the changes that marked the project unsaved (auto-save follows it). */
export const projectChanges = createStore(0);

/** Marks the project changed; screens call this after any edit of the design. */
export function markUnsaved(): void {
  project.update((p) => (p.unsaved ? p : { ...p, unsaved: true }));
  projectChanges.update((n) => n + 1);
}
