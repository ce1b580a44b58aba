import { describe, expect, it } from 'vitest';
import { DEFAULT_GLOBAL_SETTINGS } from '../job/payload';
import { applicablePatch, assistantError, engraveSettings, interfaceSettings, NOT_SET_UP, pictureFromDataUrl, reviewPatch } from './assistant';

const context = {
  prefs: { theme: 'dark', canvasTheme: 'light', workAreaTheme: 'dark', showGrid: true, gridContrast: false, autoSaveEnabled: true } as const,
  profiles: { activeProfileId: 'mine', defaultProfileId: 'xtool-s1' },
  workArea: { widthMM: 498, heightMM: 319, gridMM: 5 },
};

describe('assistant requests', () => {
  it('sends the interface settings as texts', () => {
    expect(interfaceSettings(context)).toEqual({
      theme: 'dark', canvasTheme: 'light', workAreaTheme: 'dark', gridVisible: 'true', gridContrast: 'false',
      activeMachineProfile: 'mine', defaultMachineProfile: 'xtool-s1',
      gridAreaWidthMM: '498', gridAreaHeightMM: '319', gridSquareSizeMM: '5', autoSaveEnabled: 'true',
    });
  });

  it('adds every laser setting and the selected object to the engrave request', () => {
    const s = engraveSettings({ theme: 'dark' }, DEFAULT_GLOBAL_SETTINGS, {
      name: 'logo', widthMM: 40.004, heightMM: 20, xMM: 10, yMM: 12.5, rotation: 90, mode: 'raster-dither', src: '',
    });
    expect(s).toMatchObject({
      theme: 'dark', 'engrave.laserPower': '100', 'engrave.cutFeedRate': '5000', 'engrave.useDynamicPower': 'false',
      'selectedImage.size': '40 x 20 mm', 'selectedImage.controls': 'mode raster-dither', 'selectedImage.placement': 'x 10 mm, y 12.5 mm, rotation 90 deg',
    });
    expect(Object.keys(s).filter((k) => k.startsWith('engrave.'))).toHaveLength(Object.keys(DEFAULT_GLOBAL_SETTINGS).length);
  });

  it.each([
    ['a PNG', 'data:image/png;base64,iVBORw0KGgo=', 'photo.png', { base64: 'iVBORw0KGgo=', mimeType: 'image/png', fileName: 'photo.png' }],
    ['an SVG with a charset', 'data:image/svg+xml;charset=utf-8;base64,PHN2Zy8+', 'Logo', { base64: 'PHN2Zy8+', mimeType: 'image/svg+xml', fileName: 'Logo.svg' }],
    ['a name with path characters', 'data:image/jpeg;base64,/9j/', 'a/b:c.jpeg', { base64: '/9j/', mimeType: 'image/jpeg', fileName: 'a_b_c.jpg' }],
    ['a blob address', 'blob:quorvel://x', 'x', null],
    ['text that is not base64', 'data:image/png,hello', 'x', null],
  ])('picture of %s', (_name, src, name, want) => expect(pictureFromDataUrl(src, name)).toEqual(want));

  it.each([
    ['RATE_LIMITED: try again in a minute', { code: 'RATE_LIMITED', message: 'try again in a minute' }],
    ['assistant service not configured', { code: '', message: NOT_SET_UP }],
    ['assistant service not configured: http://x is not an https address', { code: '', message: `${NOT_SET_UP} (http://x is not an https address)` }],
    ['engrave assistant: request failed: timeout', { code: '', message: 'engrave assistant: request failed: timeout' }],
  ])('error %j', (text, want) => expect(assistantError(text)).toEqual(want));
});

describe('proposed changes', () => {
  it('checks each change against what the assistant may change', () => {
    const entries = reviewPatch(
      { proposedPatch: { laserPower: 60, cutFeedRate: 20000, dpi: 300.5, mode: 'raster-dither', rasterMode: 'sepia', useDynamicPower: 'yes', controllerDialect: 'marlin', toString: 1 } },
      DEFAULT_GLOBAL_SETTINGS,
    );
    expect(entries.map((e) => [e.key, e.problem])).toEqual([
      ['laserPower', ''],
      ['cutFeedRate', 'must be 100 to 13000'],
      ['dpi', 'must be a whole number'],
      ['mode', ''],
      ['rasterMode', 'must be one of grayscale, threshold, dither'],
      ['useDynamicPower', 'must be true or false'],
      ['controllerDialect', 'not a setting the assistant may change'],
      ['toString', 'not a setting the assistant may change'],
    ]);
    expect(entries[0].current).toBe(100);
    expect(applicablePatch(entries)).toEqual({ laserPower: 60, mode: 'raster-dither' });
  });

  it('has nothing to apply without a patch', () => {
    expect(reviewPatch({ proposedPatch: null }, DEFAULT_GLOBAL_SETTINGS)).toEqual([]);
  });
});
