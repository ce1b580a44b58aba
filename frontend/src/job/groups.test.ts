import { describe, expect, it, vi } from 'vitest';
import { DesignStore } from '../canvas/store';
import type { ProcessingGroup } from '../canvas/processing';
import type { Picture } from '../canvas/imports';
import { DEFAULT_GLOBAL_SETTINGS, type GlobalSettings } from './payload';
import { applyPanelEdit, panelTarget, panelValues } from './groups';

const picture: Picture = { src: 'data:image/png;base64,AA==', width: 100, height: 50, svgMarkup: '', sourceFormat: 'png', name: 'pic' };
const global: GlobalSettings = { ...DEFAULT_GLOBAL_SETTINGS, mode: 'raster-grayscale', laserPower: 90 };

// Two objects: `a` in group g1 (dither at 30 %), `b` with its own threshold mode at 60 %.
function setup() {
  const design = new DesignStore();
  const a = design.addPicture(picture)!;
  const b = design.addPicture(picture)!;
  const g = design.addProcessingGroup('raster-dither', { laserPower: 30, laserDPI: 300 });
  design.assignProcessingGroup([a.id], g.id);
  design.setObjectProcessing([{ id: b.id, mode: 'raster-threshold', settings: { laserPower: 60 } }]);
  const updateGlobal = vi.fn();
  const obj = (id: string) => design.getState().objects.find((o) => o.id === id)!;
  const edit = (selection: string[], chosen: string | undefined, e: Parameters<typeof applyPanelEdit>[1]) => {
    design.select(selection);
    if (selection.length === 0) design.clearSelection();
    const s = design.getState();
    applyPanelEdit(panelTarget(s.selection, s.processingGroups, chosen), e, { design, global, updateGlobal });
  };
  return { design, a, b, g, obj, edit, updateGlobal };
}

describe('panelTarget', () => {
  const groups = [{ id: 'g1' }] as ProcessingGroup[];
  it.each<[string, string[], string | undefined, string]>([
    ['a selection wins over a chosen group', ['o1'], 'g1', 'objects'],
    ['no selection edits the chosen group', [], 'g1', 'group'],
    ['a chosen group that was deleted falls back to the global settings', [], 'gone', 'global'],
    ['nothing selected or chosen edits the global settings', [], undefined, 'global'],
  ])('%s', (_n, selection, chosen, kind) => {
    expect(panelTarget(selection, groups, chosen).kind).toBe(kind);
  });
});

describe('panelValues', () => {
  it('shows what the edited thing resolves to', () => {
    const { design, a, b, g } = setup();
    const { objects, processingGroups } = design.getState();
    const show = (selection: string[], chosen?: string) => {
      const v = panelValues(panelTarget(selection, processingGroups, chosen), objects, processingGroups, global);
      return [v.mode, v.settings.laserPower, v.groupId];
    };
    expect(show([a.id])).toEqual(['raster-dither', 30, g.id]);
    expect(show([b.id])).toEqual(['raster-threshold', 60, undefined]);
    expect(show([], g.id)).toEqual(['raster-dither', 30, undefined]);
    expect(show([])).toEqual(['raster-grayscale', 90, undefined]);
  });

  it('flags a selected object whose group was deleted', () => {
    const { design, a, g } = setup();
    design.deleteProcessingGroup(g.id);
    const { objects, processingGroups } = design.getState();
    expect(panelValues(panelTarget([a.id], processingGroups, undefined), objects, processingGroups, global)).toMatchObject({ groupId: g.id, groupMissing: true });
  });
});

describe('applyPanelEdit', () => {
  it('an edit with an object selected gives it its own settings, the group\'s kept under the edit, and takes it out', () => {
    const { design, a, g, obj, edit } = setup();
    edit([a.id], g.id, { laserPower: 45 });
    expect(obj(a.id).processingGroupId).toBeUndefined();
    expect(obj(a.id).processingLocalMode).toBe('raster-dither');
    expect(obj(a.id).processingLocalSettings).toMatchObject({ laserPower: 45, laserDPI: 300 });
    // The group itself is untouched.
    expect(design.getState().processingGroups[0].settings).toEqual({ laserPower: 30, laserDPI: 300 });
  });

  it('a mode change on a multi-selection keeps each object\'s own other settings', () => {
    const { a, b, obj, edit } = setup();
    edit([a.id, b.id], undefined, { mode: 'raster-grayscale' });
    expect([a.id, b.id].map((id) => [obj(id).processingLocalMode, obj(id).processingLocalSettings?.laserPower])).toEqual([
      ['raster-grayscale', 30],
      ['raster-grayscale', 60],
    ]);
  });

  it('with nothing selected the chosen group changes and its members follow', () => {
    const { design, a, g, obj, edit, updateGlobal } = setup();
    edit([], g.id, { mode: 'raster-threshold', laserPower: 20 });
    expect(design.getState().processingGroups[0]).toMatchObject({ mode: 'raster-threshold', settings: { laserPower: 20, laserDPI: 300 } });
    expect(obj(a.id).processingGroupId).toBe(g.id);
    expect(updateGlobal).not.toHaveBeenCalled();
  });

  it('with nothing selected or chosen the global settings change, DPI under its own name', () => {
    const { design, edit, updateGlobal } = setup();
    const before = design.getState().revision;
    edit([], undefined, { mode: 'raster-dither', laserDPI: 400 });
    expect(updateGlobal).toHaveBeenCalledWith({ mode: 'raster-dither', dpi: 400 });
    expect(design.getState().revision).toBe(before);
  });
});
