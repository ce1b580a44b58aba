import { describe, expect, it } from 'vitest';
import { DesignStore } from '../canvas/store';
import type { Picture } from '../canvas/imports';
import { chooseMode } from '../job/prepare';
import { DEFAULT_GLOBAL_SETTINGS, type GlobalSettings } from '../job/payload';
import { applyMaterialSettings, ownSettingsQuestion } from './apply';
import type { MaterialSettings } from './materials';

const picture = (name: string): Picture => ({ src: 'data:image/png;base64,AA==', width: 100, height: 50, svgMarkup: '', sourceFormat: 'png', name });
// Plywood cut: far slower and weaker than the defaults, two passes, no line spacing of its own.
const plywood: MaterialSettings = {
  rapidFeedRate: 9000, cutFeedRate: 1000, laserPower: 80, passes: 2, pulseFrequency: 0, airAssist: true, zOffset: 0,
  lineSpacing: 0, minLaserPower: 0, maxLaserPower: 0, useDynamicPower: false,
};
const label = { material: 'Plywood', thickness: '3mm', operation: 'Cut' };

type Setup = 'none' | 'own' | 'group';

// A design of "plain" (laser settings) and "custom" (own settings at 100 % and 5000 mm/min, or
// in a processing group with them).
function setup(kind: Setup) {
  const design = new DesignStore();
  const plain = design.addPicture(picture('plain'))!;
  const custom = design.addPicture(picture('custom'))!;
  if (kind === 'own') design.setObjectProcessing([{ id: custom.id, mode: 'raster-grayscale', settings: { laserPower: 100, cutFeedRate: 5000 } }]);
  if (kind === 'group') {
    const g = design.addProcessingGroup('raster-grayscale', { laserPower: 100, cutFeedRate: 5000 });
    design.assignProcessingGroup([custom.id], g.id);
  }
  design.clearSelection();
  let global: GlobalSettings = { ...DEFAULT_GLOBAL_SETTINGS };
  const questions: string[] = [];
  const run = (answer: boolean) =>
    applyMaterialSettings(plywood, label, {
      design,
      global: () => global,
      updateGlobal: (p) => (global = { ...global, ...p }),
      confirm: async (q) => {
        questions.push(q);
        return answer;
      },
    });
  const burnsWith = (id: string) => {
    const s = design.getState();
    const o = s.objects.find((x) => x.id === id)!;
    const c = chooseMode(o, [...s.processingGroups], global);
    return { cutFeedRate: c.settings.cutFeedRate, laserPower: c.settings.laserPower, lineSpacing: c.settings.lineSpacing };
  };
  return { design, plain, custom, run, questions, burnsWith, global: () => global };
}

const material = { cutFeedRate: 1000, laserPower: 80, lineSpacing: 5 };
const untouched = { cutFeedRate: 5000, laserPower: 100, lineSpacing: 5 };

describe('applying a material reaches the objects it is meant for', () => {
  // [name, design, select "custom", answer, asked, what "custom" burns with]
  it.each<[string, Setup, boolean, boolean, boolean, object]>([
    ['no object of its own: nothing to ask', 'none', false, true, false, material],
    ['own settings, the user agrees', 'own', false, true, true, material],
    ['own settings, the user declines', 'own', false, false, true, untouched],
    ['a processing group, the user agrees', 'group', false, true, true, material],
    ['the selection takes it as its own', 'own', true, false, false, material],
  ])('%s', async (_name, kind, select, answer, asked, custom) => {
    const t = setup(kind);
    if (select) t.design.select([t.custom.id]);
    const r = await t.run(answer);
    expect(t.questions).toEqual(asked ? [ownSettingsQuestion(['custom'])] : []);
    expect(t.burnsWith(t.custom.id)).toEqual(custom);
    // Passes and travel speed belong to the job; a line spacing of 0 is none and leaves 5.
    expect(t.global()).toMatchObject({ passes: 2, rapidFeedRate: 9000, lineSpacing: 5 });
    // The laser settings follow the material unless the selection took it.
    expect(t.burnsWith(t.plain.id)).toEqual(select ? untouched : material);
    if (kind === 'own' && !select && !answer) expect(r.message).toContain('Not applied to "custom", which keeps its own settings.');
    if (select) expect(r.message).toMatch(/^Applied settings for Plywood \(3mm\) - Cut to "custom"/);
  });
});
