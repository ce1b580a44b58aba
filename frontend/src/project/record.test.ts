import { describe, expect, it } from 'vitest';
import { makeObject, type CanvasObject } from '../canvas/model';
import { DEFAULT_GLOBAL_SETTINGS, type GlobalSettings } from '../job/payload';
import { buildProject, DERIVED_VECTOR_CONFIG, objectFromImage, readProject, settingsFromProject, workAreaNotice, type ProjectSource } from './record';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const JPEG = 'data:image/jpeg;base64,/9j/4AAQ';
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" viewBox="0 0 40 20"><rect data-qv-node="n1" width="40" height="20"/></svg>';

const photo = makeObject({
  id: 'img-1', name: 'photo', src: JPEG, x: 10, y: 20, width: 120, height: 80,
  originalWidth: 300, originalHeight: 200, rotation: 90, scaleX: -1, scaleY: 1.5, hidden: true,
  adjustments: { brightness: 10, contrast: -5, highlights: 1, shadows: 2, saturation: 3, gamma: 1.2 },
  sourceFormat: 'jpeg', groupId: 'g-1', processingGroupId: 'pg-1',
});
const vector = {
  ...makeObject({
    id: 'img-2', name: 'logo', src: 'data:image/svg+xml;base64,AA==', x: 5, y: 6, width: 40, height: 20,
    rotation: 270, scaleY: -1, svgMarkup: SVG, sourceFormat: 'svg', groupId: 'g-1',
    processingLocalMode: 'vector-fill', processingLocalSettings: { laserPower: 55 },
    processingChannels: { path: { enabled: true, mode: 'vector-outline' } },
  }),
  vectorV2: { version: 2 },
};
const settings: GlobalSettings = {
  ...DEFAULT_GLOBAL_SETTINGS, rapidFeedRate: 9000, cutFeedRate: 1500, laserPower: 70, lineThreshold: 128, lineSpacing: 3,
  dpi: 508, vectorFillPitchMicrons: 80, vectorFillEdgePass: true, vectorFillEdgeFeedRate: 900, vectorFillEdgePower: 40,
  vectorFillEdgePasses: 2, useCustomLineSpacing: true,
};
const source: ProjectSource = {
  name: 'Coasters', description: 'Oak set', objects: [photo, vector], groups: [{ id: 'g-1', name: 'Pair' }],
  processingGroups: [{ id: 'pg-1', name: 'Photos', uiColor: '#f00', mode: 'raster-dither', settings: { laserDPI: 300 } }],
  settings, workArea: { widthMM: 400, heightMM: 300 }, gridMM: 10,
};
const toPng = async (src: string) => (src === JPEG ? PNG : src);

describe('the project object', () => {
  it('holds every member of the design and the settings', async () => {
    const p = await buildProject(source, toPng);
    expect(p.settings).toEqual({
      gridAreaWidthMM: 400, gridAreaHeightMM: 300, gridSquareSizeMM: 10, rapidFeedRate: 9000, cutFeedRate: 1500,
      laserPower: 70, lineThreshold: 128, lineSpacing: 3, vectorFillPitchMicrons: 80, vectorFillEdgePassEnabled: true,
      vectorFillEdgePass: true, vectorFillEdgeFeedRate: 900, vectorFillEdgePower: 40, vectorFillEdgePasses: 2,
      laserDPI: 508, useCustomLineSpacing: true,
    });
    expect(p.images[0]).toEqual({
      id: 'img-1', x: 10, y: 20, width: 120, height: 80, imageBase64: PNG, groupId: 'g-1', name: 'photo', hidden: true,
      adjustments: photo.adjustments, rotation: 90, scaleX: -1, scaleY: 1.5, originalRatio: 1.5, originalWidth: 300,
      originalHeight: 200, sourceFormat: 'jpeg', processingGroupId: 'pg-1', processingProfileId: 'pg-1',
    });
    expect(p.images[1]).toMatchObject({
      svgMarkup: SVG, rotation: 270, scaleY: -1, processingLocalMode: 'vector-fill', processingModeOverride: 'vector-fill',
      processingLocalSettings: { laserPower: 55 }, processingSettingsOverride: { laserPower: 55 },
      processingChannels: { path: { enabled: true, mode: 'vector-outline' } }, vectorV2: { version: 2 },
    });
    expect(p).toMatchObject({ name: 'Coasters', description: 'Oak set', groups: source.groups, processingProfiles: source.processingGroups });
  });

  it('reads back to the same canvas objects, groups and settings', async () => {
    const saved = JSON.parse(JSON.stringify(await buildProject(source, toPng)));
    const opened = readProject({ success: true, ...saved }, 'Coasters', DEFAULT_GLOBAL_SETTINGS);
    expect(opened.skipped).toEqual([]);
    const geometry = (o: CanvasObject) => {
      const { src: _s, ...rest } = o;
      return rest;
    };
    expect(geometry(opened.objects[0])).toEqual(geometry(photo));
    expect(opened.objects[0].src).toBe(PNG);
    const { src: _s, ...v } = vector;
    expect(opened.objects[1]).toMatchObject({ ...v, svgMarkup: expect.stringContaining('<rect') });
    expect(opened.objects[1].src).toMatch(/^data:image\/svg\+xml/);
    expect(opened.groups).toEqual(source.groups);
    expect(opened.processingGroups).toEqual(source.processingGroups);
    expect(opened.description).toBe('Oak set');
    const { previewQuality: _q, ...want } = { ...DEFAULT_GLOBAL_SETTINGS, ...settings };
    expect({ ...DEFAULT_GLOBAL_SETTINGS, ...opened.settings }).toMatchObject(want);
  });

  // [file's settings, restored values]
  it.each<[string, unknown, Partial<GlobalSettings>]>([
    ['an older file: fall-backs', { cutFeedRate: 2000, laserPower: 60 },
      { vectorFillPitchMicrons: 100, dpi: 254, vectorFillEdgeFeedRate: 2000, vectorFillEdgePower: 60, vectorFillEdgePasses: 1, vectorFillEdgePass: false }],
    ['only the older edge switch', { vectorFillEdgePassEnabled: true }, { vectorFillEdgePass: true }],
    ['no settings at all', null, { cutFeedRate: DEFAULT_GLOBAL_SETTINGS.cutFeedRate, dpi: 254 }],
  ])('settings: %s', (_name, raw, want) => {
    expect(settingsFromProject(raw, DEFAULT_GLOBAL_SETTINGS)).toMatchObject(want);
  });

  // [image, problem]
  it.each<[string, unknown, string]>([
    ['not an object', 7, 'Image 1 is not an object.'],
    ['no size', { name: 'a', imageBase64: PNG, width: 0, height: 5 }, 'a has no size.'],
    ['no picture', { name: 'b', imageBase64: 'http://x/y.png', width: 5, height: 5 }, 'b has no picture.'],
    ['markup that is not SVG', { name: 'c', svgMarkup: '<html/>', width: 5, height: 5 }, 'c: The file is not an SVG document.'],
  ])('an image that cannot be shown is skipped: %s', (_name, raw, message) => {
    expect(objectFromImage(raw, 0)).toEqual({ ok: false, message });
  });

  it('older processing names and a missing id are read', () => {
    const r = objectFromImage({ imageBase64: PNG, width: 5, height: 5, processingProfileId: 'pg', processingModeOverride: 'raster-dither', processingSettingsOverride: { dpi: 300 } }, 0);
    expect(r.ok && r.object).toMatchObject({ processingGroupId: 'pg', processingLocalMode: 'raster-dither', processingLocalSettings: { dpi: 300 }, id: expect.stringMatching(/^img-/) });
  });

  it('an SVG object without its own vector configuration is saved with the one a job would build, and reads back without it', async () => {
    const plain = makeObject({ id: 'img-3', src: 'data:image/svg+xml;base64,AA==', x: 0, y: 0, width: 40, height: 20, svgMarkup: SVG, sourceFormat: 'svg', processingLocalMode: 'vector-fill-true', processingLocalSettings: { laserPower: 35, vectorFillPitchMicrons: 200 } });
    const p = await buildProject({ ...source, objects: [photo, plain, vector] }, toPng);
    expect(p.images[0].vectorV2).toBeUndefined();
    expect(p.images[1].vectorV2).toMatchObject({
      version: 1, enabled: true, mode: 'fill', [DERIVED_VECTOR_CONFIG]: true,
      laser: { powerPercent: 35, feedRateMmMin: 1500, travelFeedRateMmMin: 9000 }, modeSettings: { fillSpacingMm: 0.2 },
    });
    expect(p.images[2].vectorV2).toEqual({ version: 2 });
    // Kept on the object, it would freeze power and feed for the vector road: the object follows its settings again.
    const opened = readProject(JSON.parse(JSON.stringify(p)), 'x', DEFAULT_GLOBAL_SETTINGS);
    expect(opened.objects[1]).not.toHaveProperty('vectorV2');
    expect(opened.objects[2]).toHaveProperty('vectorV2', { version: 2 });
  });

  it.each<[string, unknown, string | undefined]>([
    ['the same work area', { gridAreaWidthMM: 400, gridAreaHeightMM: 300 }, undefined],
    ['a file without one', {}, undefined],
    ['another machine', { gridAreaWidthMM: 600, gridAreaHeightMM: 400.5 },
      "This project was laid out on a 600 × 400.5 mm work area; the active machine's is 400 × 300 mm. Objects outside it must be moved before a job."],
  ])('work area on open: %s', (_name, fileSettings, want) => {
    const opened = readProject({ settings: fileSettings, images: [] }, 'x', DEFAULT_GLOBAL_SETTINGS);
    expect(workAreaNotice(opened.workArea, { widthMM: 400, heightMM: 300 })).toBe(want);
  });
});
