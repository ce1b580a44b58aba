import { describe, expect, it } from 'vitest';
import { makeObject } from '../canvas/model';
import { DEFAULT_GLOBAL_SETTINGS, MIXING_WARNING } from './payload';
import { chooseMode, COMPATIBILITY_STOP, NO_VISIBLE_OBJECTS, planJob, resolvedOverride, VECTOR_NEEDS_SVG, type Design, type JobObject } from './prepare';

const area = { widthMM: 60, heightMM: 60 };
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>';

const png = (fields: Partial<JobObject> = {}): JobObject =>
  makeObject({ id: 'png', name: 'photo.png', src: 'data:image/png;base64,AA', x: 0, y: 0, width: 40, height: 40, ...fields });
const svg = (fields: Partial<JobObject> = {}): JobObject =>
  makeObject({ id: 'svg', name: 'logo.svg', src: '', svgMarkup: SVG, sourceFormat: 'svg', x: 50, y: 50, width: 40, height: 40, ...fields });
const design = (objects: JobObject[], groups: Design['groups'] = []): Design => ({ objects, area, groups });

describe('planJob road choice', () => {
  it.each<[string, Design, unknown]>([
    ['Fill next to Bitmap Grayscale is refused before any call',
      design([svg({ processingLocalMode: 'vector-fill-true' }), png({ processingLocalMode: 'raster-grayscale' })]),
      { stop: `${MIXING_WARNING} Vector modes: "logo.svg". Bitmap modes: "photo.png".`, kind: 'warning', sticky: true }],
    ['a hidden vector object does not block a bitmap job',
      design([svg({ processingLocalMode: 'vector-fill-true', hidden: true }), png({ processingLocalMode: 'raster-grayscale' })]),
      { road: 'mixed' }],
    ['all true-vector objects take the vector road',
      design([svg({ processingLocalMode: 'vector-fill-true' }), svg({ id: 's2', processingLocalMode: 'vector-outline-true' })]),
      { road: 'vector' }],
    ['a bitmap in a Fill group takes the vector road and stops there',
      design([png({ processingGroupId: 'g1' })], [{ id: 'g1', mode: 'vector-fill-true' }]),
      { stop: VECTOR_NEEDS_SVG, kind: 'warning' }],
    ['an unknown processing group stops the mixed road',
      design([png({ processingGroupId: 'gone' })]),
      { stop: COMPATIBILITY_STOP, kind: 'warning' }],
    ['only hidden objects leave nothing to process',
      design([png({ hidden: true })]),
      { stop: NO_VISIBLE_OBJECTS, kind: 'warning' }],
    ['a deleted group stops the vector road too',
      design([svg({ processingGroupId: 'gone', processingLocalMode: 'vector-fill-true' })]),
      { stop: COMPATIBILITY_STOP, kind: 'warning' }],
    ['a group whose mode cannot be read stops the job',
      design([png({ processingGroupId: 'g1' })], [{ id: 'g1', mode: 'laser-magic' }]),
      { stop: COMPATIBILITY_STOP, kind: 'warning' }],
    ['a group with an older name of the default mode is readable',
      design([png({ processingGroupId: 'g1' })], [{ id: 'g1', mode: 'outline' }]),
      { road: 'mixed' }],
    ['mixing is reported before a deleted group',
      design([svg({ processingLocalMode: 'vector-fill-true' }), png({ processingGroupId: 'gone', processingLocalMode: 'raster-grayscale' })]),
      { stop: `${MIXING_WARNING} Vector modes: "logo.svg". Bitmap modes: "photo.png".`, kind: 'warning', sticky: true }],
    ['the older field names of a group are read',
      design([png({ processingProfileId: 'g1' } as Partial<JobObject>)], [{ id: 'g1', mode: 'raster-dither' }]),
      { road: 'mixed' }],
  ])('%s', (_name, d, want) => {
    expect(planJob(d, DEFAULT_GLOBAL_SETTINGS)).toMatchObject(want as object);
  });
});

describe('chooseMode', () => {
  const global = { ...DEFAULT_GLOBAL_SETTINGS, mode: 'raster-grayscale' as const, laserPower: 50, cutFeedRate: 3000 };
  const groups = [{ id: 'g', mode: 'raster-threshold', settings: { laserPower: 70 } }];
  const own = { processingLocalMode: 'raster-dither', processingLocalSettings: { laserPower: 60 } };

  it.each<[string, Partial<JobObject>, string, object]>([
    ['the group over the own settings', { ...own, processingGroupId: 'g' }, 'raster-threshold', { laserPower: 70, cutFeedRate: 3000 }],
    ['the own settings over the global ones', own, 'raster-dither', { laserPower: 60, cutFeedRate: 3000 }],
    ['older field names', { processingModeOverride: 'raster-dither', processingSettingsOverride: { laserPower: 60 } }, 'raster-dither', { laserPower: 60 }],
    ['the global settings without own ones', {}, 'raster-grayscale', { laserPower: 50, cutFeedRate: 3000 }],
  ])('takes %s', (_n, fields, mode, settings) => {
    const c = chooseMode(png(fields), groups, global);
    expect([c.requested, c.effective]).toEqual([mode, mode]);
    expect(c.settings).toMatchObject(settings);
  });

  it('keeps a requested path mode but runs its replacement without SVG, saying why', () => {
    const c = chooseMode(png({ processingLocalMode: 'vector-fill-true' }), [], global);
    expect([c.requested, c.effective]).toEqual(['vector-fill-true', 'vector-fill-legacy']);
    expect(c.incompatible).toBe('Raster source cannot run in path mode. Choose a bitmap-capable mode for this image.');
    expect(chooseMode(svg({ processingLocalMode: 'vector-fill-true' }), [], global)).toMatchObject({ effective: 'vector-fill-true', incompatible: undefined });
  });
});

describe('planJob mixed entries', () => {
  it('resolves group over own over global mode, in canvas order', () => {
    const plan = planJob(
      design(
        [
          png({ id: 'a', processingLocalMode: 'raster-threshold', processingGroupId: 'g' }),
          png({ id: 'b', processingLocalMode: 'raster-threshold' }),
          png({ id: 'c' }),
        ],
        [{ id: 'g', mode: 'raster-dither' }],
      ),
      DEFAULT_GLOBAL_SETTINGS,
    );
    if (!('entries' in plan)) throw new Error('expected the mixed road');
    expect(plan.entries.map((e) => [e.object.id, e.mode])).toEqual([
      ['a', 'raster-dither'],
      ['b', 'raster-threshold'],
      ['c', 'vector-outline-legacy'],
    ]);
    // Every entry is rasterised: none is a true-vector mode.
    expect(plan.entries.every((e) => e.svgMarkup === undefined)).toBe(true);
  });

  it('rasterises an SVG in a bitmap mode at the resolved DPI', () => {
    const plan = planJob(design([svg({ processingLocalMode: 'raster-grayscale', processingLocalSettings: { laserDPI: 600 } })]), DEFAULT_GLOBAL_SETTINGS);
    if (!('entries' in plan)) throw new Error('expected the mixed road');
    expect(plan.entries[0]).toMatchObject({ dpi: 600, svgMarkup: undefined, settings: { laserDPI: 600, rasterMode: 'grayscale' } });
  });
});

describe('resolvedOverride', () => {
  it.each<[string, Parameters<typeof resolvedOverride>[0], object, object]>([
    ['threshold kept for a threshold mode', 'raster-threshold', { lineThreshold: 90 }, { lineThreshold: 90, rasterMode: 'threshold', laserDPI: 254 }],
    ['edge trace has no resolution', 'vector-outline-legacy', { laserDPI: 600 }, { laserDPI: 254 }],
    ['custom line spacing 1 gives 800 DPI', 'raster-dither', { useCustomLineSpacing: true, lineSpacing: 1 }, { laserDPI: 800, useCustomLineSpacing: true }],
    ['edge-pass switches stay equal', 'vector-fill-legacy', { vectorFillEdgePass: true }, { vectorFillEdgePass: true, vectorFillEdgePassEnabled: true }],
    ['power is clamped', 'raster-grayscale', { laserPower: 250 }, { laserPower: 100 }],
  ])('%s', (_name, mode, raw, want) => {
    const { settings } = resolvedOverride(mode, raw, DEFAULT_GLOBAL_SETTINGS);
    expect(settings).toMatchObject(want);
    // The selection keys always travel with the entry.
    expect(Object.keys(settings)).toEqual(expect.arrayContaining([
      'vectorSelectionSource', 'vectorTargetGeometry', 'vectorLuminanceThreshold', 'vectorThresholdDirection',
      'vectorInvertSelection', 'ignoreNearWhiteFills', 'vectorFilterColor', 'vectorColorTolerance',
    ]));
  });
});

describe('planJob channels of a mixed SVG', () => {
  const MIXED =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path data-qv-node="n0" d="M0 0H5V5Z"/>' +
    '<text data-qv-node="n1">A</text><image data-qv-node="n2" href="data:image/png;base64,AA" width="2" height="2"/></svg>';
  const entries = (o: Partial<JobObject>) => {
    const plan = planJob(design([svg({ svgMarkup: MIXED, ...o })]), DEFAULT_GLOBAL_SETTINGS);
    if (!('entries' in plan)) throw new Error(`expected the mixed road, got ${JSON.stringify(plan)}`);
    return plan;
  };

  it('makes a path and a text entry by default, both rasterised, the picture channel off', () => {
    const plan = entries({ processingLocalMode: 'raster-grayscale' });
    expect(plan.entries.map((e) => [e.channel, e.mode, e.svgMarkup === undefined])).toEqual([
      ['path', 'raster-grayscale', true],
      ['nonPathText', 'raster-grayscale', true],
    ]);
    expect(plan.entries[1].rasterSvg).toMatch(/<text[^>]*>A<\/text>/);
    expect(plan.entries[1].rasterSvg).not.toContain('<path');
    expect(plan.entries[0].identity).toMatchObject({ sourceNodeId: 'n0', sourceNodeType: 'path' });
    expect(plan.split).toEqual([{
      id: 'svg', textRuns: 1, imageRuns: 0,
      store: {
        path: { enabled: true, mode: 'raster-grayscale', settings: {}, modeFollowsObject: true },
        nonPathText: { enabled: true, mode: 'raster-grayscale', settings: {}, modeFollowsObject: true },
        nonPathImage: { enabled: false, mode: 'raster-grayscale', settings: {}, modeFollowsObject: true },
      },
    }]);
  });

  it.each<[string, Partial<JobObject>, boolean]>([
    ['an object with channels of its own', { processingChannels: { nonPathText: { enabled: false, mode: 'raster-dither' } } }, false],
    ['an older single non-path channel', { processingChannels: { nonPath: { enabled: true, mode: 'raster-dither' } } }, false],
    ['strict vector mode on', {}, true],
  ])('stores no channels for %s', (_n, o, strict) => {
    const plan = planJob(design([svg({ svgMarkup: MIXED, processingLocalMode: 'raster-threshold', ...o })]), { ...DEFAULT_GLOBAL_SETTINGS, strictVectorMode: strict });
    if (!('split' in plan)) throw new Error('expected the mixed road');
    expect(plan.split).toHaveLength(1);
    expect(plan.split[0].store).toBeUndefined();
  });

  it("stores the mode of the object's processing group for its channels, none of the group's settings", () => {
    const o = svg({ svgMarkup: MIXED, processingGroupId: 'g' });
    const plan = planJob(design([o, svg({ id: 'plain', processingGroupId: 'g' })], [{ id: 'g', mode: 'raster-dither', settings: { laserPower: 30 } }]), DEFAULT_GLOBAL_SETTINGS);
    if (!('split' in plan)) throw new Error('expected the mixed road');
    // A plain SVG is not split.
    expect(plan.split.map((x) => x.id)).toEqual(['svg']);
    expect(plan.split[0].store).toEqual({
      path: { enabled: true, mode: 'raster-dither', settings: {}, modeFollowsObject: true },
      nonPathText: { enabled: true, mode: 'raster-dither', settings: {}, modeFollowsObject: true },
      nonPathImage: { enabled: false, mode: 'raster-dither', settings: {}, modeFollowsObject: true },
    });
  });

  it('sends a Line / Stroke path channel as SVG and the other channels as bitmaps', () => {
    const plan = entries({
      processingLocalMode: 'raster-threshold',
      processingChannels: { path: { enabled: true, mode: 'vector-outline-true' }, nonPathImage: { enabled: true, mode: 'vector-fill-true' } },
    });
    expect(plan.entries.map((e) => [e.channel, e.mode, e.svgMarkup !== undefined])).toEqual([
      ['path', 'vector-outline-true', true],
      ['nonPathText', 'raster-threshold', false],
      // A path mode chosen for pictures falls back to its bitmap-compatible mode.
      ['nonPathImage', 'vector-fill-legacy', false],
    ]);
    expect(plan.entries[0].svgMarkup).not.toMatch(/<text|<image/);
  });
});
