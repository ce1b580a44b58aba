import { beforeEach, describe, expect, it } from 'vitest';
import { makeObject } from '../canvas/model';
import { project } from '../frame/state';
import { DEFAULT_GLOBAL_SETTINGS } from '../job/payload';
import { AUTO_SAVE_DELAY_MS, LOAD_QUESTION, ProjectFlows, projectBaseName, type ProjectDeps } from './flows';
import type { OpenedProject } from './record';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const picture = makeObject({ id: 'img-1', src: PNG, x: 0, y: 0, width: 10, height: 10 });

interface World {
  flows: ProjectFlows;
  log: string[];
  saves: string[];
  applied: OpenedProject[];
  objects: ReturnType<typeof makeObject>[];
  answers: { save: string; open: string[] };
  autoSave: boolean;
  now: number;
  timers: { at: number; fn: () => void; id: number }[];
  tick(ms: number): Promise<void>;
}

function world(): World {
  const w = {
    log: [], saves: [], applied: [], objects: [picture], answers: { save: '/p/Sign.lproj', open: ['/p/Old.lproj'] },
    autoSave: true, now: 0, timers: [],
  } as unknown as World;
  let nextId = 1;
  const deps: ProjectDeps = {
    showSaveDialog: async (name) => (w.log.push(`ask save ${name}`), w.answers.save),
    showOpenDialog: async () => (w.log.push('ask open'), w.answers.open.shift() ?? ''),
    saveProject: async (_data, path) => (w.saves.push(path), { success: true, path }),
    loadProject: async (path) => ({ success: true, description: 'd', images: [{ imageBase64: PNG, width: 5, height: 5 }], path }),
    confirm: (q) => (w.log.push(`confirm ${q}`), false),
    notify: (_k, text) => void w.log.push(text),
    source: () => ({ objects: w.objects, groups: [], processingGroups: [], settings: DEFAULT_GLOBAL_SETTINGS, workArea: { widthMM: 60, heightMM: 60 }, gridMM: 5 }),
    settings: () => DEFAULT_GLOBAL_SETTINGS,
    apply: (o) => void w.applied.push(o),
    stored: (path, name) => project.set({ name, path, unsaved: false }),
    autoSaveEnabled: () => w.autoSave,
    toPng: async (s) => s,
    setTimer: (fn, ms) => {
      const id = nextId++;
      w.timers.push({ at: w.now + ms, fn, id });
      return id;
    },
    clearTimer: (h) => void (w.timers = w.timers.filter((t) => t.id !== h)),
  };
  w.flows = new ProjectFlows(deps);
  w.tick = async (ms) => {
    w.now += ms;
    for (const t of w.timers.filter((x) => x.at <= w.now)) {
      w.timers = w.timers.filter((x) => x !== t);
      t.fn();
    }
    await new Promise((r) => setTimeout(r, 0));
  };
  return w;
}

const edit = (w: World) => {
  project.update((p) => ({ ...p, unsaved: true }));
  w.flows.changed();
};

beforeEach(() => project.set({ name: 'Untitled Project', path: '', unsaved: false }));

describe('saving a project', () => {
  // [case, set-up, save as?, expected log, saved paths, project afterwards]
  it.each<[string, (w: World) => void, boolean, string[], string[], Partial<typeof project extends { get(): infer P } ? P : never>]>([
    ['first save asks for a path', () => {}, false, ['ask save Untitled Project', 'Project saved: Sign'], ['/p/Sign.lproj'], { name: 'Sign', path: '/p/Sign.lproj', unsaved: false }],
    ['a dismissed dialog', (w) => (w.answers.save = ''), false, ['ask save Untitled Project', 'Save cancelled'], [], { path: '' }],
    ['an empty canvas', (w) => (w.objects = []), false, ['ask save Untitled Project', 'No images to save in project'], [], { path: '' }],
    ['a known path saves without asking', () => project.set({ name: 'Old', path: '/p/Old.lproj', unsaved: true }), false, ['Project saved: Old'], ['/p/Old.lproj'], { unsaved: false }],
    ['Save As asks even with a path', () => project.set({ name: 'Old', path: '/p/Old.lproj', unsaved: true }), true, ['ask save Old', 'Project saved: Sign'], ['/p/Sign.lproj'], { name: 'Sign', path: '/p/Sign.lproj' }],
  ])('%s', async (_name, setup, asNew, log, saves, after) => {
    const w = world();
    setup(w);
    await w.flows.save(asNew);
    expect(w.log).toEqual(log);
    expect(w.saves).toEqual(saves);
    expect(project.get()).toMatchObject(after);
  });
});

describe('opening a project', () => {
  // [case, unsaved?, confirm answer, open dialog answers, expected log, opened?]
  it.each<[string, boolean, boolean, string[], string[], boolean]>([
    ['no changes: asks for the file once', false, true, ['/p/Old.lproj'], ['ask open', 'Project loaded: Old'], true],
    ['a cancelled dialog is a cancel, asked once', false, true, ['', '/p/Other.lproj'], ['ask open', 'Open cancelled'], false],
    ['unsaved changes, the user keeps them', true, false, ['/p/Old.lproj'], [`confirm ${LOAD_QUESTION}`, 'Load cancelled'], false],
    ['unsaved changes, the user goes on', true, true, ['/p/Old.lproj'], [`confirm ${LOAD_QUESTION}`, 'ask open', 'Project loaded: Old'], true],
  ])('%s', async (_name, unsaved, yes, answers, log, opened) => {
    const w = world();
    project.set({ name: 'Mine', path: '', unsaved });
    w.answers.open = answers;
    (w.flows as unknown as { deps: ProjectDeps }).deps.confirm = (q) => (w.log.push(`confirm ${q}`), yes);
    expect(await w.flows.open()).toBe(opened);
    expect(w.log).toEqual(log);
    expect(w.applied).toHaveLength(opened ? 1 : 0);
    if (opened) {
      expect(project.get()).toEqual({ name: 'Old', path: '/p/Old.lproj', unsaved: false });
      expect(w.flows.description).toBe('d');
    }
  });

  it('a recent project opens by its path without a dialog', async () => {
    const w = world();
    await w.flows.open('/r/Recent.lproj');
    expect(w.log).toEqual(['Project loaded: Recent']);
  });
});

describe('auto-save', () => {
  it('saves to the path 2 s after the last change, once', async () => {
    const w = world();
    project.set({ name: 'Sign', path: '/p/Sign.lproj', unsaved: false });
    edit(w);
    await w.tick(1500);
    edit(w);
    await w.tick(AUTO_SAVE_DELAY_MS - 1);
    expect(w.saves).toEqual([]);
    await w.tick(1);
    expect(w.saves).toEqual(['/p/Sign.lproj']);
    expect(project.get().unsaved).toBe(false);
    await w.tick(10_000);
    expect(w.saves).toHaveLength(1);
  });

  // [case, path, auto-save on]
  it.each<[string, string, boolean]>([
    ['without a saved path, changes only mark the project unsaved', '', true],
    ['with auto-save off nothing is saved', '/p/Sign.lproj', false],
  ])('%s', async (_name, path, on) => {
    const w = world();
    w.autoSave = on;
    project.set({ name: 'Sign', path, unsaved: false });
    edit(w);
    await w.tick(5000);
    expect(w.saves).toEqual([]);
    expect(w.log).toEqual([]);
    expect(project.get().unsaved).toBe(true);
  });

  it('opening a project is not a change to auto-save', async () => {
    const w = world();
    project.set({ name: 'Sign', path: '/p/Sign.lproj', unsaved: false });
    (w.flows as unknown as { deps: ProjectDeps }).deps.apply = () => w.flows.changed();
    await w.flows.open('/p/Old.lproj');
    await w.tick(5000);
    expect(w.saves).toEqual([]);
  });
});

it.each([
  ['/home/u/Sign.final.lproj', 'Sign.final'],
  ['C:\\work\\Box.lproj', 'Box'],
  ['noext', 'noext'],
])('base name of %s', (path, name) => expect(projectBaseName(path)).toBe(name));
