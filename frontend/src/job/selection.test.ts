import { describe, expect, it } from 'vitest';
import type { ProcessingSettings } from '../modes/settings';
import { filterSelection, parseColour } from './selection';

const doc = (body: string) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">${body}</svg>`;
const ids = (markup: string) => [...markup.matchAll(/ id="([^"]+)"/g)].map((m) => m[1]);

describe('parseColour', () => {
  it.each<[string, number[] | undefined]>([
    ['#000', [0, 0, 0]],
    ['#FF8000', [255, 128, 0]],
    ['rgb(10, 20, 30)', [10, 20, 30]],
    ['rgb(100%,0%,50%)', [255, 0, 128]],
    [' White ', [255, 255, 255]],
    ['url(#g)', undefined],
    ['none', undefined],
    ['#12', undefined],
  ])('%s', (text, want) => {
    expect(parseColour(text)).toEqual(want);
  });
});

describe('filterSelection', () => {
  const BW = doc('<g id="g1"><path id="black" d="M0 0H1V1Z" fill="#000"/></g><path id="white" d="M0 0H1V1Z" style="fill: white"/>');

  it.each<[string, string, Partial<ProcessingSettings>, string[], boolean?]>([
    ['all visible keeps painted shapes and drops unpainted ones',
      doc('<path id="a" d="M0 0"/><path id="b" d="M0 0" fill="none"/><path id="c" d="M0 0" fill="none" stroke="red"/><path id="d" d="M0 0" fill="none" stroke="red" stroke-width="0"/>'),
      {}, ['a', 'c']],
    ['hidden elements and their contents go',
      doc('<g id="h" style="display:none"><path id="x" d="M0 0"/></g><path id="y" d="M0 0" opacity="0"/><path id="z" d="M0 0" visibility="hidden"/><path id="k" d="M0 0"/>'),
      {}, ['k']],
    ['darker than 128 keeps black, drops white', BW,
      { vectorSelectionSource: 'luminance-threshold', vectorLuminanceThreshold: 128, vectorThresholdDirection: 'darker-than' }, ['g1', 'black']],
    ['inverting reverses both, and the emptied group goes', BW,
      { vectorSelectionSource: 'luminance-threshold', vectorLuminanceThreshold: 128, vectorInvertSelection: true }, ['white']],
    ['lighter than keeps white', BW,
      { vectorSelectionSource: 'luminance-threshold', vectorLuminanceThreshold: 128, vectorThresholdDirection: 'lighter-than' }, ['white']],
    ['a colour filter within its tolerance',
      doc('<path id="r" d="M0 0" fill="#f00"/><path id="r2" d="M0 0" fill="rgb(240,10,10)"/><path id="b" d="M0 0" fill="blue"/>'),
      { vectorSelectionSource: 'color-filter', vectorFilterColor: '#ff0000', vectorColorTolerance: 24 }, ['r', 'r2']],
    ['near-white fills can be ignored', BW, { ignoreNearWhiteFills: true }, ['g1', 'black']],
    ['paint is inherited from the group',
      doc('<g id="g" fill="white"><path id="p" d="M0 0"/></g>'),
      { vectorSelectionSource: 'luminance-threshold', vectorLuminanceThreshold: 128 }, []],
    ['stroke target ignores fills',
      doc('<path id="f" d="M0 0" fill="black"/><path id="s" d="M0 0" fill="none" stroke="black"/>'),
      { vectorTargetGeometry: 'stroke' }, ['s']],
    ['a fill keeps only closed shapes',
      doc('<path id="open" d="M0 0L1 1"/><path id="closed" d="M0 0L1 1z"/><rect id="r" width="1" height="1"/><line id="l" x2="1"/>'),
      {}, ['closed', 'r'], true],
  ])('%s', (_name, markup, settings, kept, fillOnly = false) => {
    expect(ids(filterSelection(markup, settings, fillOnly))).toEqual(kept);
  });

  it('keeps definitions and leaves markup it cannot parse alone', () => {
    const out = filterSelection(doc('<defs><path id="def" d="M0 0" fill="none"/></defs><path id="p" d="M0 0"/>'), {}, false);
    expect(ids(out)).toEqual(['def', 'p']);
    expect(filterSelection('<svg', {}, false)).toBe('<svg');
  });
});
