// The page's project flows: the File menu's save, save as, open and recent items, the unsaved
// changes the auto-save follows, and new projects forgetting the description.
import { call } from '../backend';
import { designStore } from '../canvas/store';
import { onMenuAction } from '../frame/actions';
import { designResets } from '../frame/defaults';
import { askUnsaved, CLOSE_QUESTION, settleUnsaved, UPDATE_QUESTION, UPDATE_WHILE_STREAMING } from '../frame/leaving';
import { updateNow } from '../frame/UpdateBanner';
import { notify } from '../frame/notices';
import { projectStored } from '../frame/project';
import { activeView, projectChanges } from '../frame/state';
import { jobStore } from '../job/useJob';
import { getPref } from '../prefs/prefs';
import { ProjectFlows } from './flows';

export const projectFlows = new ProjectFlows({
  showSaveDialog: (name) => call('ShowProjectSaveDialog', name),
  showOpenDialog: () => call('ShowProjectOpenDialog'),
  saveProject: (data, path) => call('SaveProject', data, path),
  loadProject: (path) => call('LoadProject', path),
  confirm: (q) => window.confirm(q),
  notify: (kind, text) => void notify({ kind, text }),
  source: () => {
    const s = designStore.getState();
    return { objects: s.objects, groups: s.groups, processingGroups: s.processingGroups, settings: jobStore.getState().settings, workArea: s.workArea, gridMM: s.gridMM };
  },
  settings: () => jobStore.getState().settings,
  apply: (opened) => {
    jobStore.clear();
    designStore.load(opened);
    jobStore.updateSettings(opened.settings);
    activeView.set('canvas');
  },
  stored: (path, name) => projectStored(path, name),
  autoSaveEnabled: () => getPref('autoSaveEnabled'),
});

/** The window is closing with unsaved changes: save, discard or stay, then close it. */
export async function closeWindow(flows: ProjectFlows = projectFlows): Promise<boolean> {
  if (!(await settleUnsaved(CLOSE_QUESTION, { ask: askUnsaved, save: () => flows.save() }))) return false;
  await call('CloseWindow');
  return true;
}

/**
 * "Update now": the installer closes Quorvel, so it is refused while a job is being sent and
 * asks about unsaved changes first.
 */
export async function updateWhenSafe(flows: ProjectFlows = projectFlows): Promise<boolean> {
  const streaming = jobStore.getState().streaming || !!(await call('GetStreamingStatus').catch(() => null))?.isStreaming;
  if (streaming) {
    notify({ kind: 'error', text: UPDATE_WHILE_STREAMING, timeoutMs: 8000 });
    return false;
  }
  if (!(await settleUnsaved(UPDATE_QUESTION, { ask: askUnsaved, save: () => flows.save() }))) return false;
  updateNow();
  return true;
}

export function connectProjects(flows: ProjectFlows = projectFlows): () => void {
  const offs = [
    onMenuAction('file.saveProject', () => flows.save()),
    onMenuAction('file.saveProjectAs', () => flows.save(true)),
    onMenuAction('file.openProject', () => flows.open()),
    onMenuAction('file.openRecentProject', (r) => flows.open(r.path ?? '')),
    projectChanges.subscribe(() => flows.changed()),
    designResets.subscribe(() => {
      flows.cancelAutoSave();
      flows.description = '';
    }),
  ];
  return () => offs.forEach((off) => off());
}
