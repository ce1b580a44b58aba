// The project's identity after a save or an open: the name and path shown in the title, the
// unsaved flag cleared, and the project put first in the recent lists (the page's own and the
// native menu's).
//
// Use: after a successful save or open, `projectStored(path, name)`.
import { call } from '../backend';
import { getPref, setPref, withRecentProject } from '../prefs/prefs';
import { project } from './state';

export function projectStored(path: string, name: string, now: number = Date.now()): void {
  project.set({ name, path, unsaved: false });
  setPref('recentProjects', withRecentProject(getPref('recentProjects'), { path, name, timestamp: now }));
  // The menu's list is a convenience; a failure to update it changes nothing for the user.
  call('AddRecentProject', path, name).catch(() => {});
}
