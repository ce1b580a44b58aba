import { describe, expect, it } from 'vitest';
import { makeObject } from '../canvas/model';
import { normalizeGuide } from '../canvas/guides';
import { DEFAULT_GLOBAL_SETTINGS, type GlobalSettings } from '../job/payload';
import { TemplateFlows, REPLACE_QUESTION, SLOTS_KEPT, type TemplateDeps } from './flows';
import { fillSlot, pictureSlots } from './slots';
import type { CanvasObject } from '../canvas/model';
import type { PickedPicture, PictureSlot } from '../picker/picker';
import {
  buildTemplate, limitText, placeholderBox, readTemplate, readTemplateList, settingsFromTemplate,
  BOUNDS_TOO_SMALL, NO_MATERIAL_BINDING, NO_TEMPLATE_BOUNDS, NO_TEMPLATE_OBJECTS, PLACEHOLDER_NAME,
  type LoadedTemplate, type TemplateSource,
} from './record';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>';
const AREA = { widthMM: 100, heightMM: 100 }; // 378 x 378 canvas pixels

const photo = makeObject({ id: 'img-1', name: 'photo', src: PNG, x: 10, y: 20, width: 30, height: 40, rotation: 90, scaleX: -1, processingLocalMode: 'raster-dither', processingLocalSettings: { laserPower: 40 } });
const drawing = makeObject({ id: 'img-2', src: PNG, svgMarkup: SVG, sourceFormat: 'svg', x: 0, y: 0, width: 10, height: 10, processingGroupId: 'group-1' });

const source = (over: Partial<TemplateSource> = {}): TemplateSource => ({
  name: 'Coaster', description: '', note: '', objects: [photo, drawing], groups: [],
  processingGroups: [{ id: 'group-1', name: 'Fill 1', uiColor: '#ef4444', mode: 'vector-fill-true', settings: { laserPower: 70 } }],
  guides: [normalizeGuide({ id: 'g1', role: 'outline', x: 0, y: 0, width: 300, height: 300, cutouts: [{ type: 'circle', cx: 5, cy: 5, radius: 2 }] })],
  settings: { ...DEFAULT_GLOBAL_SETTINGS, laserPower: 55, dpi: 300, mode: 'raster-grayscale' },
  ...over,
});

describe('template texts', () => {
  const smile = '\u{1F600}'; // one character, two UTF-16 units
  it.each([
    ['short text is only trimmed', '  hello  ', 5, 'hello'],
    ['a long text keeps its first characters', 'x'.repeat(200), 140, 'x'.repeat(140)],
    ['emoji count as one character each', smile.repeat(150), 140, smile.repeat(140)],
    ['a cut never splits a surrogate pair', 'a' + smile.repeat(3), 2, 'a' + smile],
    ['a limit exactly reached keeps it whole', smile.repeat(600), 600, smile.repeat(600)],
  ])('%s', (_name, input, max, want) => {
    expect(limitText(input, max)).toBe(want);
  });

  it('the saved description and note follow their limits', async () => {
    const t = (await buildTemplate(source({ description: ` ${'d'.repeat(200)} `, note: smile.repeat(700) }))) as Record<string, unknown>;
    expect(t.description).toBe('d'.repeat(140));
    expect(Array.from(t.note as string)).toHaveLength(600);
    expect((t.note as string).length).toBe(1200);
  });
});

describe('building a template', () => {
  it('needs at least one object', async () => {
    expect(await buildTemplate(source({ objects: [] }))).toBe(NO_TEMPLATE_OBJECTS);
  });

  it('keeps slots, groups, guides, settings and the material, without any picture', async () => {
    const material = { materialId: 'birch', materialName: 'Birch', thickness: '3mm', operation: 'engrave', autoApply: true };
    const t = (await buildTemplate(source({ material }))) as Record<string, unknown>;
    const images = t.images as Record<string, unknown>[];
    expect(images).toHaveLength(2);
    for (const img of images) {
      expect(img).not.toHaveProperty('imageBase64');
      expect(img).not.toHaveProperty('svgMarkup');
    }
    expect(images[0]).toMatchObject({ x: 10, y: 20, width: 30, height: 40, rotation: 90, scaleX: -1, processingLocalMode: 'raster-dither', processingModeOverride: 'raster-dither', processingLocalSettings: { laserPower: 40 } });
    expect(images[1]).toMatchObject({ processingGroupId: 'group-1', processingProfileId: 'group-1' });
    expect(t.processingProfiles).toEqual([{ id: 'group-1', name: 'Fill 1', uiColor: '#ef4444', mode: 'vector-fill-true', settings: { laserPower: 70 } }]);
    expect((t.overlays as Record<string, unknown>[])[0]).toMatchObject({ id: 'g1', role: 'outline', width: 300, cutouts: [{ type: 'circle', cx: 5, radius: 2 }] });
    expect(t.settings).toMatchObject({ laserPower: 55, laserDPI: 300, imageProcessingType: 'raster-grayscale', useDynamicPower: false });
    expect(t.material).toEqual(material);
  });
});

describe('reading a template', () => {
  const answer = {
    success: true, name: 'Coaster', note: 'Use 3 mm birch',
    images: [
      { x: 10, y: 20, width: 30, height: 40, index: 0, rotation: 90, processingLocalMode: 'raster-dither', processingLocalSettings: { laserPower: 40 } },
      'junk',
      { x: 0, y: 0, width: 0, height: 10, index: 2 },
      { x: 1, y: 2, width: 50, height: 25, index: 3, processingProfileId: 'group-1' },
    ],
    processingProfiles: [{ id: 'group-1', name: 'Fill 1', mode: 'vector-fill-true', settings: { laserPower: 70 } }],
    overlays: [{ id: 'g1', role: 'outline', x: 0, y: 0, width: 300, height: 300 }],
    material: { materialId: 'birch', thickness: '3mm', operation: 'engrave' },
    settings: { laserPower: 55, laserDPI: 300, useDynamicPower: true, imageProcessingType: 'raster', rapidFeedRate: 'fast' },
  };

  it('makes each slot a placeholder of its size with its processing choices', () => {
    const t = readTemplate(answer, DEFAULT_GLOBAL_SETTINGS);
    expect(t.note).toBe('Use 3 mm birch');
    expect(t.objects).toHaveLength(2);
    const [a, b] = t.objects;
    expect(a).toMatchObject({ name: PLACEHOLDER_NAME, x: 10, y: 20, width: 30, height: 40, rotation: 90, svgMarkup: '', processingLocalMode: 'raster-dither', processingLocalSettings: { laserPower: 40 }, originalRatio: 0.75 });
    expect(a.src).toMatch(/^data:image\/svg\+xml;base64,/);
    expect(atob(a.src.split(',')[1])).toContain('Drop photo later');
    expect(b).toMatchObject({ processingGroupId: 'group-1', width: 50, height: 25 });
    expect(t.skipped).toHaveLength(2); // the text and the slot without a size
    expect(t.processingGroups.map((g) => g.id)).toEqual(['group-1']);
    expect(t.guides).toHaveLength(1);
    expect(t.material).toEqual({ materialId: 'birch', materialName: '', thickness: '3mm', operation: 'engrave', autoApply: true });
  });

  it.each<[string, unknown, Partial<GlobalSettings>]>([
    ['no settings change nothing', null, {}],
    ['members of the wrong type are left out', { laserPower: 55, rapidFeedRate: 'fast', useDynamicPower: 1 }, { laserPower: 55 }],
    ['DPI, switches and the mode are read', { laserDPI: 300, useDynamicPower: true, vectorFillEdgePassEnabled: true, imageProcessingType: 'raster-photo' },
      { dpi: 300, useDynamicPower: true, vectorFillEdgePass: true, mode: 'raster-grayscale' }],
    ['zero values a template kept are used', { laserPower: 0, useCustomLineSpacing: false }, { laserPower: 0, useCustomLineSpacing: false }],
  ])('settings: %s', (_name, raw, want) => {
    expect(settingsFromTemplate(raw)).toEqual(want);
  });
});

describe('placeholder box', () => {
  const g = (over: Record<string, unknown>) => normalizeGuide({ id: 'g', x: 30, y: 60, width: 300, height: 150, ...over });
  it.each<[string, Record<string, unknown>[], unknown]>([
    ['no guide', [], NO_TEMPLATE_BOUNDS],
    ['a hidden, unlocked guide is no bound', [{ visible: false, locked: false }], NO_TEMPLATE_BOUNDS],
    ['two thirds of an outline, centred', [{ role: 'outline' }], { x: 80, y: 85, width: 200, height: 100 }],
    ['too small below 10 pixels', [{ role: 'outline', width: 14, height: 300 }], BOUNDS_TOO_SMALL],
  ])('%s', (_name, guides, want) => {
    expect(placeholderBox(guides.map(g), AREA)).toEqual(want);
  });
});

describe('template flows', () => {
  function world(opts: {
    unsaved?: boolean; confirm?: boolean; db?: Record<string, unknown>; exportAnswer?: unknown;
    objects?: CanvasObject[]; picked?: PickedPicture[] | null; unreadable?: string[];
  } = {}) {
    const log: string[] = [];
    const calls: unknown[][] = [];
    let settings: GlobalSettings = { ...DEFAULT_GLOBAL_SETTINGS };
    const applied: LoadedTemplate[] = [];
    let material: unknown = 'unset';
    let objects = opts.objects ?? [];
    const offered: PictureSlot[][] = [];
    const deps: TemplateDeps = {
      call: async (name, ...args) => {
        calls.push([name, ...args]);
        if (name === 'SaveTemplate') return { success: true, id: '17', name: 'Coaster' };
        if (name === 'ExportTemplate') return opts.exportAnswer ?? { success: true, path: '/t/Coaster.qvtemplate' };
        if (name === 'DeleteTemplate') { if (args[0] === 'bad') throw 'failed to delete template: gone'; return { success: true }; }
        if (name === 'GetMaterialDatabase') return opts.db ?? { materials: { birch: { id: 'birch', name: 'Birch Plywood' } }, operations: { engrave: { id: 'engrave', name: 'Engrave' } } };
        if (name === 'GetMaterialSettings') return { rapidFeedRate: 10000, cutFeedRate: 2000, laserPower: 35, lineSpacing: 5, useDynamicPower: false };
        throw `unexpected ${name}`;
      },
      notify: (kind, text) => void log.push(`${kind}: ${text}`),
      confirm: (q) => (log.push(`confirm: ${q}`), opts.confirm ?? true),
      source: () => ({ objects: [photo], groups: [], processingGroups: [], guides: [], settings }),
      settings: () => settings,
      unsaved: () => opts.unsaved ?? false,
      apply: (t) => void applied.push(t),
      updateSettings: (p) => void (settings = { ...settings, ...p }),
      selectMaterial: (m) => void (material = m),
      pickPictures: async (slots) => (offered.push(slots), opts.picked === undefined ? null : opts.picked),
      readPicture: async (p) =>
        opts.unreadable?.includes(p.slotId)
          ? { ok: false, message: 'the picture could not be decoded' }
          : { ok: true, picture: { src: p.dataUrl, width: 200, height: 100, svgMarkup: p.svgMarkup ?? '', sourceFormat: p.svgMarkup ? 'svg' : 'png', name: '' } },
      objects: () => objects,
      fillSlots: (patches) => void (objects = objects.map((o) => (patches.has(o.id) ? { ...o, ...patches.get(o.id) } : o))),
    };
    return { flows: new TemplateFlows(deps), log, calls, applied, offered, objects: () => objects, settings: () => settings, material: () => material };
  }

  it('saves and exports right after when asked; a cancelled export says nothing', async () => {
    const w = world({ exportAnswer: { success: false, canceled: true } });
    expect(await w.flows.save({ name: 'Coaster', description: '', note: '', exportAfter: true })).toBe('17');
    expect(w.calls.map((c) => c[0])).toEqual(['SaveTemplate', 'ExportTemplate']);
    expect(w.calls[1][1]).toBe('17');
    expect(w.log).toEqual(['success: Template saved: Coaster']);
  });

  it('deletes several after one question, and reports the one that failed', async () => {
    const w = world();
    expect(await w.flows.remove(['a', 'bad', 'c'], 'sure?')).toBe(2);
    expect(w.log).toEqual(['confirm: sure?', 'error: Failed to delete template: failed to delete template: gone', 'success: 2 templates deleted']);
    const no = world({ confirm: false });
    expect(await no.flows.remove(['a'], 'sure?')).toBe(0);
    expect(no.calls).toEqual([]);
  });

  const loaded = (material?: LoadedTemplate['material']): LoadedTemplate => ({
    name: 'Coaster', note: '', objects: [], groups: [], processingGroups: [], guides: [], settings: { laserPower: 20 }, material, skipped: [],
  });

  it('asks before replacing unsaved work; no leaves the design alone', async () => {
    const w = world({ unsaved: true, confirm: false });
    expect(await w.flows.apply(loaded())).toBe(false);
    expect(w.applied).toEqual([]);
    expect(w.log[0]).toBe(`confirm: ${REPLACE_QUESTION}`);
    expect(w.settings().laserPower).toBe(100);
  });

  it.each<[string, Parameters<typeof world>[0], LoadedTemplate['material'], number, unknown, string]>([
    ['applies the bound material after the template settings', {}, { materialId: 'birch', materialName: 'Birch', thickness: '3mm', operation: 'engrave', autoApply: true },
      35, { materialId: 'birch', materialName: 'Birch Plywood' }, 'success: Applied settings for Birch Plywood (3mm) - Engrave: travel speed 12000 → 10000, cut speed 5000 → 2000, power 20 → 35'],
    ['only selects it when auto-apply is off', {}, { materialId: 'birch', materialName: 'Birch', thickness: '3mm', operation: 'engrave', autoApply: false },
      20, { materialId: 'birch', autoApply: false }, 'success: Template loaded: Coaster'],
    ['names a material the database lacks', { db: { materials: {} } }, { materialId: 'oak', materialName: 'Oak', thickness: '', operation: '', autoApply: true },
      20, 'unset', 'warning: Material Oak not found in database'],
    ['without a binding, the chosen material is forgotten', {}, undefined, 20, undefined, 'success: Template loaded: Coaster'],
  ])('%s', async (_name, opts, material, power, chosen, last) => {
    const w = world(opts);
    expect(await w.flows.apply(loaded(material))).toBe(true);
    expect(w.applied).toHaveLength(1);
    expect(w.settings().laserPower).toBe(power);
    if (typeof chosen === 'object' && chosen) expect(w.material()).toMatchObject(chosen);
    else expect(w.material()).toBe(chosen);
    expect(w.log.at(-1)).toBe(last);
  });

  it('says so when asked to apply a binding the template does not have', async () => {
    const w = world();
    expect(await w.flows.applyMaterial(null)).toBe(false);
    expect(w.log).toEqual([`info: ${NO_MATERIAL_BINDING}`]);
  });

  describe('template picture slots', () => {
    const slot = (id: string, name = PLACEHOLDER_NAME) =>
      makeObject({ id, name, src: 'data:image/svg+xml;base64,cGg=', x: 100, y: 50, width: 60, height: 60, rotation: 90, scaleX: -1, processingLocalMode: 'raster-dither', processingLocalSettings: { laserPower: 40 } });

    it.each([
      // A 2:1 picture in a square slot: full width, centred vertically.
      ['wide', 200, 100, { x: 100, y: 65, width: 60, height: 30 }],
      ['tall', 50, 200, { x: 122.5, y: 50, width: 15, height: 60 }],
      ['same shape, larger', 600, 600, { x: 100, y: 50, width: 60, height: 60 }],
    ])('a %s picture is fitted into its slot, centred, without stretching', (_name, w, h, box) => {
      const p = fillSlot(slot('s'), { src: 'data:image/png;base64,AA', width: w, height: h, svgMarkup: '', sourceFormat: 'png', name: '' });
      expect(p).toMatchObject({ ...box, src: 'data:image/png;base64,AA', originalWidth: w, originalHeight: h, originalRatio: w / h });
    });

    it('labels the slots by place and name', () => {
      expect(pictureSlots([slot('a'), slot('b', 'Lid')])).toEqual([{ id: 'a', label: 'Slot 1' }, { id: 'b', label: '2. Lid' }]);
    });

    const pick = (slotId: string, svg = false): PickedPicture =>
      svg ? { slotId, dataUrl: `data:image/svg+xml;base64,${slotId}`, svgMarkup: SVG, kind: 'svg' } : { slotId, dataUrl: `data:image/png;base64,${slotId}` };

    it.each<[string, number, PickedPicture[] | null, string[], string[], string | undefined]>([
      ['every slot takes its picture', 3, [pick('s0'), pick('s1', true), pick('s2')], [], ['s0', 's1', 's2'], 'success: Pictures placed: 3 of 3'],
      ['skipped slots keep their placeholder', 3, [pick('s1')], [], ['s1'], 'success: Pictures placed: 1 of 3 (2 placeholders stay)'],
      ['a cancel leaves every placeholder', 2, null, [], [], `info: ${SLOTS_KEPT}`],
      ['an unreadable picture leaves its placeholder and says which', 2, [pick('s0'), pick('s1')], ['s0'], ['s1'], 'success: Pictures placed: 1 of 2 (one placeholder stays)'],
      ['a single slot is not offered the picker', 1, [pick('s0')], [], [], undefined],
    ])('%s', async (_name, count, picked, unreadable, filled, last) => {
      const objects = Array.from({ length: count }, (_, i) => slot(`s${i}`));
      const w = world({ objects, picked, unreadable });
      expect(await w.flows.fillSlots(objects.map((o) => o.id))).toBe(filled.length);
      expect(w.offered).toEqual(count >= 2 ? [pictureSlots(objects)] : []);
      for (const o of w.objects()) {
        const before = objects.find((b) => b.id === o.id)!;
        if (filled.includes(o.id)) {
          expect(o.src).toBe(picked!.find((p) => p.slotId === o.id)!.dataUrl);
          // The slot's turn, mirroring and processing choices stay with the new picture.
          expect(o).toMatchObject({ name: before.name, rotation: 90, scaleX: -1, processingLocalMode: 'raster-dither', processingLocalSettings: { laserPower: 40 }, x: 100, y: 65, width: 60, height: 30 });
        } else {
          expect(o).toEqual(before);
        }
      }
      if (unreadable.length) expect(w.log).toContain('warning: The picture for Slot 1 could not be placed: the picture could not be decoded');
      expect(w.log.at(-1)).toBe(last);
    });

    it('an SVG picture brings its markup into the slot', async () => {
      const objects = [slot('s0'), slot('s1')];
      const w = world({ objects, picked: [pick('s1', true)] });
      await w.flows.fillSlots(['s0', 's1']);
      expect(w.objects()[1]).toMatchObject({ svgMarkup: SVG, sourceFormat: 'svg' });
      expect(w.objects()[0].svgMarkup).toBe('');
    });
  });
});

describe('template list', () => {
  it('keeps the reason of an unreadable template and nothing of one that reads', () => {
    expect(readTemplateList([
      { id: 'a', name: 'A', description: '', createdAt: '', imageCount: 2 },
      { id: 'bad', name: 'bad.json', description: '', createdAt: '', imageCount: 0, unreadable: 'unrecognized template file' },
      { id: 'empty', name: 'e', unreadable: '' },
    ])).toEqual([
      { id: 'a', name: 'A', description: '', createdAt: '', imageCount: 2 },
      { id: 'bad', name: 'bad.json', description: '', createdAt: '', imageCount: 0, unreadable: 'unrecognized template file' },
      { id: 'empty', name: 'e', description: '', createdAt: '', imageCount: 0 },
    ]);
  });
});
