// The page's project flows: the File menu's save, save as, open and recent items, the unsaved
// changes the auto-save follows, and new projects forgetting the description.
import { call } from '../backend';
import { designStore } from '../canvas/store';
import { onMenuAction } from '../frame/actions';
import { designResets } from '../frame/defaults';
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
