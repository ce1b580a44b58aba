import { describe, expect, it } from 'vitest';
import type { GenerateResult, VectorBatchResult } from '../backend';
import { formatDuration, previewDisplay, readGenerateResult, readVectorBatch, type Preview } from './results';

const generated = (fields: Record<string, unknown> = {}): GenerateResult =>
  ({
    success: true,
    timestamp: '20261215-101500',
    svgVisualisation: '<svg>p</svg>',
    exactSvgVisualisation: '',
    presentationSvgVisualisation: '',
    pngPreview: 'data:image/png;base64,AA',
    pathCount: 12,
    individualSvgs: null,
    modeCompatibilityWarnings: [],
    estimatedTime: 61.5,
    message: 'Generated G-code successfully. Output saved to /tmp/x',
    ...fields,
  }) as GenerateResult;

const warning = { imageIndex: 0, requestedMode: 'vector-fill-true', effectiveMode: 'vector-fill-legacy', reason: 'r' };

describe('readGenerateResult', () => {
  it('takes the preview and estimate, falling back to the preview SVG for the exact one', () => {
    const r = readGenerateResult(generated());
    expect(r).toMatchObject({ ok: true, seconds: 61.5, messages: [], preview: { svg: '<svg>p</svg>', exactSvg: '<svg>p</svg>', pathCount: 12 } });
  });

  // [name, powerRange, the note shown beside the estimate]
  it.each<[string, unknown, object | undefined]>([
    ['the firmware default, on one line', { maxS: 1000, source: 'firmware-default', message: 'S 0 to 1000 for full power, the GRBL default', setAsideMaxS: 0 },
      { text: 'S 0 to 1000 for full power, the GRBL default', full: false }],
    ['a profile maximum set aside, in full', { maxS: 750, source: 'controller', message: 'S 0 to 750 … (the machine profile "A" says S 0 to 500, which is set aside)', setAsideMaxS: 500 },
      { text: 'S 0 to 750 … (the machine profile "A" says S 0 to 500, which is set aside)', full: true }],
    ['none from an older backend', undefined, undefined],
    ['a blank message', { maxS: 1000, source: 'profile', message: '  ' }, undefined],
  ])('power range: %s', (_name, powerRange, note) => {
    const r = readGenerateResult(generated({ powerRange }));
    expect(r.ok && r.power).toEqual(note ?? undefined);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ['over 500000 paths warns in thousands', { pathCount: 1234567 }, ['Generated 1235K paths – this may take a long time to send. Consider lowering the DPI or switching to Grayscale mode for large raster areas.']],
    ['exactly 500000 paths is fine', { pathCount: 500000 }, []],
    ['one fallback', { modeCompatibilityWarnings: [warning] }, ['1 compatibility fallback applied. Review Processing Compatibility details.']],
    ['two fallbacks', { modeCompatibilityWarnings: [warning, warning] }, ['2 compatibility fallbacks applied. Review Processing Compatibility details.']],
    ['problems are reported with the backend\'s message',
      { problems: [{ imageIndex: 1, message: 'image 1: the picture could not be decoded' }], message: 'Generated G-code with 1 problem(s): image 1: the picture could not be decoded. Output saved to /x' },
      ['Generated G-code with 1 problem(s): image 1: the picture could not be decoded. Output saved to /x']],
  ])('%s', (_name, fields, texts) => {
    const r = readGenerateResult(generated(fields));
    expect(r.messages.map((m) => m.text)).toEqual(texts);
  });

  it.each<[string, GenerateResult | null, string]>([
    ['a block names the object and channel',
      { success: false, strictVectorModeBlocked: true, modeCompatibilityBlocks: [{ ...warning, sourceImageName: 'logo.svg', sourceChannel: 'nonPathText' }] },
      'Strict Vector Mode blocked generation: logo.svg Text channel is not path-compatible.'],
    ['a block without a name uses the id',
      { success: false, strictVectorModeBlocked: true, modeCompatibilityBlocks: [{ ...warning, sourceImageId: 'img-1' }] },
      'Strict Vector Mode blocked generation: img-1 Image channel is not path-compatible.'],
    ['a block without identity uses the index',
      { success: false, strictVectorModeBlocked: true, modeCompatibilityBlocks: [{ ...warning, imageIndex: 3 }] },
      'Strict Vector Mode blocked generation: Image 3 Image channel is not path-compatible.'],
    ['an empty block list',
      { success: false, strictVectorModeBlocked: true, modeCompatibilityBlocks: [] },
      'Strict Vector Mode blocked generation due to non-path-compatible channels.'],
    ['an unsuccessful answer is a failure, not a result',
      { success: false, message: 'nope' },
      'Failed to generate G-code: nope'],
    ['no answer at all', null, 'Failed to generate G-code: the backend returned no result'],
  ])('%s', (_name, answer, text) => {
    const r = readGenerateResult(answer);
    expect(r.ok).toBe(false);
    expect(r.messages[0].text).toBe(text);
  });
});

describe('readVectorBatch', () => {
  const ok: VectorBatchResult = {
    status: 'generated',
    gcode: { combined: 'G1 X1\n' },
    preview: { svg: '<svg>a</svg>', exactSvg: '<svg>b</svg>', presentationSvg: '<svg>c</svg>', pngBase64: 'data:image/png;base64,AA', pathCount: 3 },
    estimate: { seconds: 9 },
    warnings: [],
  };

  it('takes the exact SVG as both preview and exact SVG', () => {
    expect(readVectorBatch(ok)).toEqual({
      preview: { svg: '<svg>b</svg>', exactSvg: '<svg>b</svg>', presentationSvg: '<svg>c</svg>', png: 'data:image/png;base64,AA', pathCount: 3 },
      seconds: 9,
      warning: undefined,
    });
  });

  it.each<[string, VectorBatchResult, string]>([
    ['another status', { ...ok, status: 'failed' }, 'Vector generation did not return a generated result.'],
    ['blank G-code', { ...ok, gcode: { combined: ' \n' } }, 'Vector generation returned empty G-code.'],
  ])('%s is a failure', (_name, answer, text) => {
    expect(() => readVectorBatch(answer)).toThrow(text);
  });

  it.each([
    [[{ message: 'Fill found nothing' }], 'Fill found nothing'],
    [[{}], 'Vector generation completed with warnings.'],
  ])('shows the first warning %o', (warnings, text) => {
    expect(readVectorBatch({ ...ok, warnings }).warning).toBe(text);
  });
});

describe('previewDisplay', () => {
  const both: Preview = { svg: 's', exactSvg: 's', presentationSvg: '', png: 'p', pathCount: 1 };
  const svgOnly = { ...both, png: '' };
  const pngOnly = { ...both, svg: '', exactSvg: '' };
  it.each<[string, Preview | undefined, 'auto' | 'performance' | 'exact', boolean, string]>([
    ['auto shows the PNG', both, 'auto', false, 'png'],
    ['exact shows the SVG', both, 'exact', false, 'svg'],
    ['always-vector wins', both, 'performance', true, 'svg'],
    ['performance falls back to the SVG', svgOnly, 'performance', false, 'svg'],
    ['exact falls back to the PNG', pngOnly, 'exact', false, 'png'],
    ['always-vector without an SVG shows the PNG', pngOnly, 'auto', true, 'png'],
    ['nothing without a preview', undefined, 'auto', false, 'none'],
  ])('%s', (_name, p, mode, always, want) => {
    expect(previewDisplay(p, mode, always)).toBe(want);
  });
});

describe('formatDuration', () => {
  it.each([[0, '0 s'], [42.4, '42 s'], [185, '3 min 05 s'], [3725, '1 h 02 min']])('%d', (s, want) => {
    expect(formatDuration(s)).toBe(want);
  });
});
