import { describe, expect, it } from 'vitest';
import { channelMarkup, channelNotice, channelsPresent, isMixedSvg, nodeIdentity, svgContent } from './channels';

const MIXED =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50">' +
  '<defs><path id="d" d="M0 0"/></defs><style>.a{fill:red}</style>' +
  '<g id="layer1"><rect data-qv-node="n1" id="box" width="10" height="10"/><text data-qv-node="n2">Hi<tspan>!</tspan></text></g>' +
  '<image data-qv-node="n3" href="data:image/png;base64,AA" width="5" height="5"/></svg>';

describe('svgContent', () => {
  it.each<[string, string, [number, number, number], boolean]>([
    ['paths, text and a picture', MIXED, [1, 1, 1], true],
    ['paths only, definitions not counted', '<svg xmlns="http://www.w3.org/2000/svg"><defs><text>x</text></defs><path d="M0 0"/><use href="#a"/></svg>', [2, 0, 0], false],
    ['text only', '<svg xmlns="http://www.w3.org/2000/svg"><text>x</text></svg>', [0, 1, 0], true],
  ])('%s', (_name, markup, [paths, texts, images], mixed) => {
    const c = svgContent(markup)!;
    expect([c.path.length, c.text.length, c.image.length]).toEqual([paths, texts, images]);
    expect(isMixedSvg(c)).toBe(mixed);
  });

  it('is undefined for text that is not SVG', () => {
    expect(svgContent('<html><body/></html>')).toBeUndefined();
    expect(svgContent('<svg')).toBeUndefined();
  });

  it.each([
    ['a mixed drawing', MIXED, { path: true, text: true, image: true }],
    ['text only', '<svg xmlns="http://www.w3.org/2000/svg"><defs><path d="M0 0"/></defs><text>x</text></svg>', { path: false, text: true, image: false }],
    ['no SVG', '<svg', null],
  ])('tells which channels %s has, asked again or not', (_n, markup, want) => {
    expect(channelsPresent(markup)).toEqual(want);
    expect(channelsPresent(markup)).toEqual(want);
  });
});

describe('channelMarkup', () => {
  it('keeps the view box, definitions and styles and only the channel\'s elements', () => {
    const text = channelMarkup(MIXED, 'text')!;
    expect(text).toContain('viewBox="0 0 100 50"');
    expect(text).toContain('<defs><path id="d" d="M0 0"/></defs>');
    expect(text).toContain('<style>');
    expect(text).toContain('<tspan>!</tspan>');
    expect(text).not.toMatch(/<rect|<image/);
    const path = channelMarkup(MIXED, 'path')!;
    expect(path).toContain('<rect');
    expect(path).not.toMatch(/<text|<image/);
  });
});

describe('nodeIdentity', () => {
  it('names the single element a channel came from and its ancestors', () => {
    const c = svgContent(MIXED)!;
    expect(nodeIdentity(c.path)).toEqual({ sourceNodeId: 'n1', sourceNodeSvgId: 'box', sourceNodeType: 'rect', sourceNodeAncestors: ['layer1'] });
    expect(nodeIdentity(c.image)).toEqual({ sourceNodeId: 'n3', sourceNodeType: 'image' });
    expect(nodeIdentity([...c.path, ...c.text])).toEqual({});
  });
});

describe('channelNotice', () => {
  it.each([
    [1, 0, 0, '1 mixed SVG image processed as Path/Text/Embedded Image channels.'],
    [2, 2, 0, '2 mixed SVG images processed as Path/Text/Embedded Image channels (2 text channel runs).'],
    [1, 1, 1, '1 mixed SVG image processed as Path/Text/Embedded Image channels (1 text channel run, 1 embedded image channel run).'],
  ])('%d objects, %d text and %d image runs', (n, t, i, want) => {
    expect(channelNotice(n, t, i)).toBe(want);
  });
});
