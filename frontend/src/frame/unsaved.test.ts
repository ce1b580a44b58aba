import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DesignStore } from '../canvas/store';
import { connectCanvasToFrame } from '../canvas/wiring';
import { JobStore } from '../job/store';
import { connectJobToProject } from '../job/useJob';
import { DISCARD_QUESTION, newProject } from './defaults';
import { project, UNTITLED_PROJECT } from './state';
import type { Picture } from '../canvas/imports';

const picture: Picture = { src: 'data:image/png;base64,AA==', width: 100, height: 50, svgMarkup: '', sourceFormat: 'png', name: 'pic' };

let design: DesignStore;
let job: JobStore;
let offs: (() => void)[];

beforeEach(() => {
  design = new DesignStore();
  job = new JobStore({ notify: () => {}, confirm: async () => true, sleep: async () => {}, flagsChanged: () => {} });
  offs = [connectCanvasToFrame(design), connectJobToProject(job)];
  design.addPicture(picture);
  design.addPicture({ ...picture, name: 'second' });
  project.set({ name: 'Coasters', path: '', unsaved: false });
});
afterEach(() => offs.forEach((off) => off()));

describe('what marks the project unsaved', () => {
  // [change, unsaved afterwards]
  it.each<[string, () => void, boolean]>([
    ['nothing', () => {}, false],
    ['an import', () => design.addPicture(picture), true],
    ['a move', () => design.moveSelection(5, 0), true],
    ['a deletion', () => design.deleteSelection(), true],
    ['a change of the selection alone', () => design.selectAll(), false],
    ['a click on empty canvas', () => design.clearSelection(), false],
    ['a group', () => { design.selectAll(); project.set({ ...project.get(), unsaved: false }); design.group('Pair'); }, true],
    ['a processing group', () => design.addProcessingGroup('raster-dither', {}), true],
    ['an object hidden', () => design.updateObject(design.getState().objects[0].id, { hidden: true }), true],
    ['the laser power', () => job.updateSettings({ laserPower: 40 }), true],
    ['the DPI', () => job.updateSettings({ dpi: 600 }), true],
    ['the fill edge pass', () => job.updateSettings({ vectorFillEdgePass: true }), true],
    ['the preview quality (a preference)', () => job.updateSettings({ previewQuality: 'high' }), false],
    ['the zoom', () => design.zoomBy(2), false],
    ['undo', () => design.undo(), true],
  ])('%s', (_name, change, unsaved) => {
    change();
    expect(project.get().unsaved).toBe(unsaved);
  });

  it('New Project asks before it discards unsaved changes, and the emptied design is not a change', () => {
    design.moveSelection(5, 0);
    const asked: string[] = [];
    expect(newProject((q) => (asked.push(q), false))).toBe(false);
    expect(design.getState().objects).toHaveLength(2);
    expect(newProject((q) => (asked.push(q), true))).toBe(true);
    expect(asked).toEqual([DISCARD_QUESTION, DISCARD_QUESTION]);
    expect(design.getState().objects).toEqual([]);
    expect(project.get()).toEqual({ name: UNTITLED_PROJECT, path: '', unsaved: false });
    // Nothing to lose now: no question.
    expect(newProject((q) => (asked.push(q), false))).toBe(true);
    expect(asked).toHaveLength(2);
  });
});
