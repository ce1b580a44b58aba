import { afterEach, describe, expect, it } from 'vitest';
import { droppedSvgAddress, pictureFromUrl } from './imports';

afterEach(() => {
  delete window.quorvel;
});

describe('dropped web addresses', () => {
  it.each([
    ['https://example.com/a.svg', '', 'https://example.com/a.svg'],
    ['http://example.com/dir/A.SVG?x=1#top', '', 'http://example.com/dir/A.SVG?x=1#top'],
    ['# comment\nhttps://example.com/b.svg\nhttps://example.com/c.svg', '', 'https://example.com/b.svg'],
    ['', '  https://example.com/plain.svg  ', 'https://example.com/plain.svg'],
    ['https://example.com/a.png', '', undefined],
    ['https://example.com/a.svg.html', '', undefined],
    ['https://example.com/?file=a.svg', '', undefined],
    ['ftp://example.com/a.svg', '', undefined],
    ['file:///home/me/a.svg', '', undefined],
    ['javascript:alert(1)//.svg', '', undefined],
    ['', 'just some words.svg', undefined],
  ])('%j / %j gives %j', (uriList, plain, expected) => {
    expect(droppedSvgAddress(uriList, plain)).toBe(expected);
  });
});

describe('an SVG from the web', () => {
  const bridge = (call: (name: string, ...args: unknown[]) => Promise<unknown>) => {
    window.quorvel = { call, on: () => () => {}, clipboard: { readText: async () => '', writeText: async () => undefined } };
  };

  it('reports the backend refusal and markup that is no SVG', async () => {
    bridge(async () => {
      throw 'the SVG is larger than 16 MB';
    });
    expect(await pictureFromUrl('https://example.com/big.svg')).toEqual({ ok: false, message: 'SVG download failed: the SVG is larger than 16 MB' });
    bridge(async () => '<html/>');
    expect(await pictureFromUrl('https://example.com/x.svg')).toEqual({ ok: false, message: 'SVG download failed: The file is not an SVG document.' });
  });

  it('sanitises what it fetched', async () => {
    bridge(async () => '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4" onload="steal()"><script>steal()</script><path d="M0 0h4v4z"/></svg>');
    const r = await pictureFromUrl('https://example.com/x.svg');
    if (!r.ok) throw new Error(r.message);
    expect(r.picture.svgMarkup).not.toMatch(/script|onload/);
    expect(r.picture.svgMarkup).toContain('<path');
  });
});
