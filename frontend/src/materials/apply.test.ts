import { describe, expect, it } from 'vitest';
import { DesignStore } from '../canvas/store';
import type { Picture } from '../canvas/imports';
import { chooseMode } from '../job/prepare';
import { DEFAULT_GLOBAL_SETTINGS, type GlobalSettings } from '../job/payload';
import type { ProcessingMode } from '../modes/modes';
import { applyMaterialSettings, modeKind, operationKind, passesNote, targetLine, type MaterialAnswer, type MaterialQuestion } from './apply';
import type { MaterialSettings } from './materials';

const picture = (name: string): Picture => ({ src: 'data:image/png;base64,AA==', width: 100, height: 50, svgMarkup: '', sourceFormat: 'png', name });
// Plywood cut: far slower than the defaults, three passes, no line spacing of its own.
const plywood: MaterialSettings = {
  rapidFeedRate: 9000, cutFeedRate: 300, laserPower: 80, passes: 3, pulseFrequency: 0, airAssist: true, zOffset: 0,
  lineSpacing: 0, minLaserPower: 0, maxLaserPower: 0, useDynamicPower: false,
};
const cut = { material: 'Plywood', thickness: '3mm', operation: 'Cut', operationId: 'cut' };
const engrave = { ...cut, operation: 'Engrave', operationId: 'engrave' };

const PHOTO = { laserPower: 40, cutFeedRate: 6000 };
const PLATE = { laserPower: 100, cutFeedRate: 5000 };
const MATERIAL = { laserPower: 80, cutFeedRate: 300 };

type Own = 'own' | 'global' | 'group';

// A grey-level "photo" and an outline "plate", each with its own settings (or the plate taking
// the laser settings, or in a processing group).
function setup(plate: Own = 'own', photo: Own = 'own', mode: ProcessingMode = 'vector-outline-legacy') {
  const design = new DesignStore();
  const ids = { photo: design.addPicture(picture('photo'))!.id, plate: design.addPicture(picture('plate'))!.id };
  const give = (id: string, how: Own, mode: ProcessingMode, settings: object) => {
    if (how === 'own') design.setObjectProcessing([{ id, mode, settings }]);
    if (how === 'group') design.assignProcessingGroup([id], design.addProcessingGroup(mode, settings).id);
  };
  give(ids.photo, photo, 'raster-grayscale', PHOTO);
  give(ids.plate, plate, 'vector-outline-legacy', PLATE);
  design.clearSelection();
  let global: GlobalSettings = { ...DEFAULT_GLOBAL_SETTINGS, mode };
  const questions: MaterialQuestion[] = [];
  const run = (reply: (q: MaterialQuestion) => MaterialAnswer | null, label = cut) =>
    applyMaterialSettings(plywood, label, {
      design,
      global: () => global,
      updateGlobal: (p) => (global = { ...global, ...p }),
      choose: async (q) => {
        questions.push(q);
        return reply(q);
      },
    });
  const burnsWith = (id: string) => {
    const s = design.getState();
    const c = chooseMode(s.objects.find((x) => x.id === id)!, [...s.processingGroups], global);
    return { laserPower: c.settings.laserPower, cutFeedRate: c.settings.cutFeedRate };
  };
  return { design, ids, run, questions, burnsWith, global: () => global };
}

// The question's first ticks, the passes as the page first offers them (changed only when no
// other object runs them).
const asOffered = (q: MaterialQuestion): MaterialAnswer => ({ ids: q.ticked, passes: passesNote(q, q.ticked) === '' });

describe('kinds of operations and modes', () => {
  it.each<[string, string | undefined]>([['cut', 'cut'], [' Engrave ', 'engrave'], ['score', 'engrave'], ['mark', undefined]])('operation %s', (op, kind) =>
    expect(operationKind(op)).toBe(kind));
  it.each<[ProcessingMode, string]>([
    ['vector-outline-true', 'cut'], ['vector-outline-legacy', 'cut'], ['raster-grayscale', 'engrave'], ['vector-fill-true', 'engrave'],
    ['raster-dither', 'engrave'], ['vector-fill-outline-true', 'both'], ['vector-preserve-true', 'both'],
  ])('mode %s', (mode, kind) => expect(modeKind(mode)).toBe(kind));
});

describe('a cut material on a photo and an outline plate', () => {
  it('nothing selected: the plate is ticked, the photo is not, and the passes are told and kept', async () => {
    const t = setup();
    const r = await t.run(asOffered);
    const q = t.questions[0];
    expect(q.targets.map(targetLine)).toEqual(['"photo" (Bitmap Grayscale) has its own settings', '"plate" (Bitmap Edge Trace) has its own settings']);
    expect(q.ticked).toEqual([t.ids.plate]);
    expect(passesNote(q, q.ticked)).toBe('Passes are set for the whole job: with 3 passes, "photo" (Bitmap Grayscale) would also run 3 times.');
    expect(t.burnsWith(t.ids.photo)).toEqual(PHOTO);
    expect(t.burnsWith(t.ids.plate)).toEqual(MATERIAL);
    expect(t.global().passes).toBe(1);
    expect(r!.message).toContain('Not applied to "photo", which keeps its settings. Passes kept at 1 for the whole job.');
  });

  // [name, plate, photo, selected, answer, asked, photo burns with, plate burns with, job passes]
  it.each<[string, Own, Own | ProcessingMode, boolean, (q: MaterialQuestion) => MaterialAnswer | null, boolean, object, object, number]>([
    ['the user ticks the photo too: both take it, passes with them', 'own', 'own', false, (q) => ({ ids: q.targets.map((x) => x.id), passes: true }), true, MATERIAL, MATERIAL, 3],
    ['the user takes the passes for the whole job', 'own', 'own', false, (q) => ({ ids: q.ticked, passes: true }), true, PHOTO, MATERIAL, 3],
    ['cancelled: nothing changes', 'own', 'own', false, () => null, true, PHOTO, PLATE, 1],
    ['the plate alone selected: asked for the passes, which stay', 'own', 'own', true, asOffered, true, PHOTO, MATERIAL, 1],
    ['the plate alone selected, passes taken', 'own', 'own', true, (q) => ({ ids: q.ticked, passes: true }), true, PHOTO, MATERIAL, 3],
    ['the plate in a group: the group takes it', 'group', 'own', false, asOffered, true, PHOTO, MATERIAL, 1],
    // The plate takes the laser settings and is the only one using them: they take the cut.
    ['the plate on the laser settings', 'global', 'own', false, asOffered, true, PHOTO, MATERIAL, 1],
    // The photo takes grey-level laser settings: they stay, the plate takes the cut.
    ['the photo on the laser settings', 'own', 'raster-grayscale', false, asOffered, true, { laserPower: 100, cutFeedRate: 5000 }, MATERIAL, 1],
  ])('%s', async (_name, plate, photo, selected, reply, asked, photoBurns, plateBurns, passes) => {
    const t = photo === 'own' || photo === 'group' || photo === 'global' ? setup(plate, photo) : setup(plate, 'global', photo);
    if (selected) t.design.select([t.ids.plate]);
    const before = t.design.getState();
    const r = await t.run(reply);
    expect(t.questions.length > 0).toBe(asked);
    if (selected) expect(t.questions[0].ticked).toEqual([t.ids.plate]);
    expect(t.burnsWith(t.ids.photo)).toEqual(photoBurns);
    expect(t.burnsWith(t.ids.plate)).toEqual(plateBurns);
    expect(t.global().passes).toBe(passes);
    if (r === null) expect(t.design.getState()).toBe(before);
  });

  it('an engrave material leaves the plate unticked; no question where everything suits', async () => {
    const t = setup();
    await t.run(asOffered, engrave);
    expect(t.questions[0].ticked).toEqual([t.ids.photo]);
    expect(t.burnsWith(t.ids.plate)).toEqual(PLATE);
    expect(t.burnsWith(t.ids.photo)).toEqual(MATERIAL);

    const plain = setup('global', 'global');
    plain.design.updateObject(plain.ids.photo, { hidden: true });
    await plain.run(asOffered);
    expect(plain.questions).toEqual([]);
    expect(plain.global()).toMatchObject({ ...MATERIAL, passes: 3, rapidFeedRate: 9000 });

    // An empty design: the laser settings take any material, whatever their mode.
    const empty = setup();
    empty.design.selectAll();
    empty.design.deleteSelection();
    await empty.run(asOffered, engrave);
    expect(empty.questions).toEqual([]);
    expect(empty.global()).toMatchObject({ ...MATERIAL, passes: 3, mode: 'vector-outline-legacy' });
  });
});
