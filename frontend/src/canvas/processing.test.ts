import { describe, expect, it } from 'vitest';
import { DesignStore } from './store';
import { GROUP_COLORS, newProcessingGroup, type ProcessingGroup } from './processing';
import type { Picture } from './imports';

const picture: Picture = { src: 'data:image/png;base64,AA==', width: 100, height: 50, svgMarkup: '', sourceFormat: 'png', name: 'pic' };

function storeWithTwo() {
  const s = new DesignStore();
  const a = s.addPicture(picture)!;
  const b = s.addPicture(picture)!;
  return { s, a, b, obj: (id: string) => s.getState().objects.find((o) => o.id === id)! };
}

describe('newProcessingGroup', () => {
  it('numbers, names and colours groups by their position', () => {
    const groups: ProcessingGroup[] = [];
    for (let i = 0; i < 11; i++) groups.push(newProcessingGroup(groups, 'raster-dither', { laserPower: 50 }));
    expect(groups.slice(0, 2).map((g) => [g.id, g.name])).toEqual([['group-1', 'Bitmap Dither 1'], ['group-2', 'Bitmap Dither 2']]);
    expect(groups.map((g) => g.uiColor)).toEqual([...GROUP_COLORS, GROUP_COLORS[0]]);
    expect(groups[0].settings).toEqual({ laserPower: 50 });
  });

  it('never repeats an id after a deletion', () => {
    const one = newProcessingGroup([], 'raster-dither', {});
    const two = newProcessingGroup([one], 'raster-dither', {});
    // With group-1 deleted, the next position is 2 again, whose id is taken.
    expect(newProcessingGroup([two], 'raster-dither', {}).id).toBe('group-3');
  });
});

describe('processing groups in the design store', () => {
  it('assigns and unassigns objects; own settings take an object out of its group', () => {
    const { s, a, b, obj } = storeWithTwo();
    const g = s.addProcessingGroup('raster-threshold', { laserPower: 30 });
    s.assignProcessingGroup([a.id, b.id], g.id);
    expect([obj(a.id).processingGroupId, obj(b.id).processingGroupId]).toEqual([g.id, g.id]);
    s.setObjectProcessing([{ id: a.id, mode: 'raster-grayscale', settings: { laserPower: 80 } }]);
    expect(obj(a.id)).toMatchObject({ processingLocalMode: 'raster-grayscale', processingLocalSettings: { laserPower: 80 } });
    expect(obj(a.id).processingGroupId).toBeUndefined();
    expect(obj(b.id).processingGroupId).toBe(g.id);
    s.assignProcessingGroup([b.id], undefined);
    expect(obj(b.id).processingGroupId).toBeUndefined();
    // An unknown group is not assigned.
    s.assignProcessingGroup([b.id], 'nope');
    expect(obj(b.id).processingGroupId).toBeUndefined();
  });

  it('a deleted group stays named by its members', () => {
    const { s, a, obj } = storeWithTwo();
    const g = s.addProcessingGroup('raster-dither', {});
    s.assignProcessingGroup([a.id], g.id);
    s.deleteProcessingGroup(g.id);
    expect(s.getState().processingGroups).toEqual([]);
    expect(obj(a.id).processingGroupId).toBe(g.id);
  });

  it('undo and redo step through adding, renaming, editing, assigning and deleting', () => {
    const { s, a, obj } = storeWithTwo();
    const revision = s.getState().revision;
    const g = s.addProcessingGroup('raster-dither', { laserPower: 50 });
    s.renameProcessingGroup(g.id, '  Deep  ');
    s.updateProcessingGroup(g.id, { settings: { laserPower: 70 } });
    s.assignProcessingGroup([a.id], g.id);
    s.deleteProcessingGroup(g.id);
    expect(s.getState().revision).toBe(revision + 5);
    const seen = () => [s.getState().processingGroups.map((x) => `${x.name}:${x.settings.laserPower}`).join(), obj(a.id).processingGroupId ?? ''];
    const steps: unknown[] = [];
    for (let i = 0; i < 5; i++) {
      s.undo();
      steps.push(seen());
    }
    expect(steps).toEqual([
      ['Deep:70', g.id],
      ['Deep:70', ''],
      ['Deep:50', ''],
      ['Bitmap Dither 1:50', ''],
      ['', ''],
    ]);
    s.redo();
    s.redo();
    expect(seen()).toEqual(['Deep:50', '']);
  });

  it('a blank or unchanged name is no step', () => {
    const { s } = storeWithTwo();
    const g = s.addProcessingGroup('raster-dither', {});
    const revision = s.getState().revision;
    s.renameProcessingGroup(g.id, '   ');
    s.renameProcessingGroup(g.id, g.name);
    expect(s.getState().revision).toBe(revision);
  });

  it('a new project forgets the groups', () => {
    const { s } = storeWithTwo();
    s.addProcessingGroup('raster-dither', {});
    s.reset();
    expect(s.getState().processingGroups).toEqual([]);
  });
});
