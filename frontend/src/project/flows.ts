// Saving and opening projects, and auto-save.
//
// Use: `const projects = new ProjectFlows(deps)`; `projects.save()` (Save), `projects.save(true)`
// (Save As), `projects.open()` / `projects.open(path)` (a recent project), and
// `projects.changed()` after every change that marks the project unsaved: with auto-save on and
// a path known, the project is saved to that path 2 s after the last change.

import { errorText } from '../backend';
import { project, UNTITLED_PROJECT } from '../frame/state';
import { createStore } from '../frame/store';
import type { GlobalSettings } from '../job/payload';
import { buildProject, readProject, workAreaNotice, type OpenedProject, type ProjectRecord, type ProjectSource, type ToPng } from './record';

export const LOAD_QUESTION = 'You have unsaved changes. Are you sure you want to load a different project?';
export const AUTO_SAVE_DELAY_MS = 2000;

export type NoticeKind = 'info' | 'success' | 'warning' | 'error';

export interface ProjectDeps {
  showSaveDialog(defaultName: string): Promise<string>;
  showOpenDialog(): Promise<string>;
  saveProject(data: ProjectRecord, path: string): Promise<{ success?: boolean; path?: string }>;
  loadProject(path: string): Promise<unknown>;
  confirm(question: string): boolean;
  notify(kind: NoticeKind, text: string): void;
  /** The design and settings to save (name and description come from the project). */
  source(): Omit<ProjectSource, 'name' | 'description'>;
  settings(): GlobalSettings;
  /** Clears the canvas, the preview and the estimate and puts the opened project in place. */
  apply(opened: OpenedProject): void;
  /** Records the stored project: name, path, unsaved cleared, recent lists. */
  stored(path: string, name: string): void;
  autoSaveEnabled(): boolean;
  toPng?: ToPng;
  setTimer?(fn: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
}

/** The last path element without its extension. */
export function projectBaseName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? '';
  const dot = last.lastIndexOf('.');
  return dot > 0 ? last.slice(0, dot) : last;
}

/** The project's description (the side panel edits it; saved with the project). */
export const projectDescription = createStore('');

export class ProjectFlows {
  get description(): string {
    return projectDescription.get();
  }

  set description(text: string) {
    projectDescription.set(text);
  }

  private timer: unknown;
  private changes = 0;
  private saving = false;
  private opening = false;

  constructor(private deps: ProjectDeps) {}

  /** A change that marks the project unsaved; schedules the auto-save when it applies. */
  changed(): void {
    if (this.opening) return;
    this.changes++;
    this.schedule();
  }

  private schedule(): void {
    this.cancelAutoSave();
    if (!this.deps.autoSaveEnabled() || !project.get().path) return;
    const set = this.deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.timer = set(() => {
      this.timer = undefined;
      void this.save(false, true);
    }, AUTO_SAVE_DELAY_MS);
  }

  cancelAutoSave(): void {
    if (this.timer === undefined) return;
    (this.deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)))(this.timer);
    this.timer = undefined;
  }

  /** Saves to the project's path, asking for one first when there is none or for Save As. */
  async save(asNew = false, auto = false): Promise<boolean> {
    if (this.saving) {
      // A save is running; its end schedules another if changes came in meanwhile.
      if (auto) this.changes++;
      return false;
    }
    const d = this.deps;
    let path = asNew ? '' : project.get().path;
    if (!path) {
      if (auto) return false;
      path = (await d.showSaveDialog(project.get().name || UNTITLED_PROJECT)) ?? '';
      if (!path) {
        d.notify('info', 'Save cancelled');
        return false;
      }
    }
    const src = d.source();
    if (src.objects.length === 0) {
      if (!auto) d.notify('warning', 'No images to save in project');
      return false;
    }
    this.saving = true;
    this.cancelAutoSave();
    const seen = this.changes;
    try {
      const data = await buildProject({ ...src, name: project.get().name, description: this.description }, d.toPng);
      const r = await d.saveProject(data, path);
      if (!r || r.success === false) {
        d.notify('error', 'Failed to save project');
        return false;
      }
      const saved = r.path || path;
      d.stored(saved, projectBaseName(saved));
      if (!auto) d.notify('success', `Project saved: ${projectBaseName(saved)}`);
      return true;
    } catch (e) {
      d.notify('error', errorText(e) || 'Failed to save project');
      return false;
    } finally {
      this.saving = false;
      // Changes made while the file was written are still unsaved.
      if (this.changes !== seen) {
        project.update((p) => ({ ...p, unsaved: true }));
        this.schedule();
      }
    }
  }

  /** Opens a project: the given one (a recent project) or one the user picks. */
  async open(path = ''): Promise<boolean> {
    const d = this.deps;
    if (project.get().unsaved && !d.confirm(LOAD_QUESTION)) {
      d.notify('info', 'Load cancelled');
      return false;
    }
    if (!path) {
      // Asked once: an empty answer is the user's cancel.
      path = (await d.showOpenDialog()) ?? '';
      if (!path) {
        d.notify('info', 'Open cancelled');
        return false;
      }
    }
    let answer: unknown;
    try {
      answer = await d.loadProject(path);
    } catch (e) {
      d.notify('error', `Failed to load project: ${errorText(e)}`);
      return false;
    }
    if (!answer || (answer as { success?: unknown }).success === false) {
      d.notify('error', 'Failed to load project');
      return false;
    }
    const name = projectBaseName(path);
    const opened = readProject(answer, name, d.settings());
    this.cancelAutoSave();
    this.opening = true;
    try {
      d.apply(opened);
    } finally {
      this.opening = false;
    }
    this.description = opened.description;
    d.stored(path, name);
    for (const line of opened.skipped) d.notify('warning', line);
    const area = workAreaNotice(opened.workArea, d.source().workArea);
    if (area) d.notify('warning', area);
    d.notify('success', `Project loaded: ${name}`);
    return true;
  }
}
