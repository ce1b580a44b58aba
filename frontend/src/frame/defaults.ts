// What the frame itself does for some actions; a screen that registers the same name later
// takes over (see actions.ts).
//
// "file.newProject" asks before discarding unsaved changes, resets the project, the job flags
// and the view, and bumps `designResets`: the canvas clears its objects, groups and selection
// when it changes.
import { call } from '../backend';
import { getPref, setPref } from '../prefs/prefs';
import { onAction } from './actions';
import { createStore } from './store';
import { importDialogOperation } from './machine';
import { UNTITLED_PROJECT, activeView, jobFlags, machine, project } from './state';

export const DISCARD_QUESTION = 'You have unsaved changes. Discard and create a new project?';

/** Counts "new project" resets; the canvas and the job screens clear themselves on a change. */
export const designResets = createStore(0);

export function newProject(confirm: (question: string) => boolean = (q) => window.confirm(q)): boolean {
  if (project.get().unsaved && !confirm(DISCARD_QUESTION)) return false;
  project.set({ name: UNTITLED_PROJECT, path: '', unsaved: false });
  jobFlags.set({ generated: false, stale: false });
  activeView.set('canvas');
  designResets.update((n) => n + 1);
  return true;
}

export function registerFrameActions(): () => void {
  const offs = [
    onAction('file.openImage', () => call(importDialogOperation(machine.get().setup))),
    onAction('file.newProject', () => {
      newProject();
    }),
    onAction('view.toggleGrid', () => setPref('showGrid', !getPref('showGrid'))),
  ];
  return () => offs.forEach((off) => off());
}
