import { afterEach, describe, expect, it, vi } from 'vitest';
import { droppedSvgAddress, importShown, IMPORT_STEPS, pictureFromSelection, pictureFromUrl } from './imports';
import { manyPathsSvg } from './manyPaths.fixture';
import { decodeDataUrlText } from './svg';
import { works } from '../frame/working';
import { channelsPresent } from '../job/channels';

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

describe('a large SVG import', () => {
  const markup = manyPathsSvg(600);

  it('keeps every path with its own node id and shows the drawing at its size', async () => {
    const r = await pictureFromSelection('data:image/svg+xml;base64,', markup, 'svg', undefined, 'rows');
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    const ids = r.picture.svgMarkup.match(/data-qv-node="n\d+"/g) ?? [];
    expect(new Set(ids).size).toBe(600);
    expect(r.picture.name).toBe('rows');
    // 25 columns of 10 mm, 24 rows of 10 mm
    expect(r.picture.width).toBeCloseTo((250 * 96) / 25.4, 3);
    expect(r.picture.height).toBeCloseTo((240 * 96) / 25.4, 3);
    const shown = decodeDataUrlText(r.picture.src)!;
    expect(shown).toContain('width="944.88');
    expect((shown.match(/data-qv-node=/g) ?? []).length).toBe(600);
  });

  it('tells the channel fields what the drawing holds, so they do not read it again', async () => {
    const r = await pictureFromSelection('data:image/svg+xml;base64,', markup, 'svg', undefined, 'rows');
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    try {
      expect(channelsPresent(r.picture.svgMarkup)).toEqual({ path: true, text: false, image: false });
      expect(parse).not.toHaveBeenCalled();
    } finally {
      parse.mockRestore();
    }
  });

  it('reports each step before it runs, and shows it while the import runs', async () => {
    const steps: number[] = [];
    let shownDuring: unknown[] = [];
    const r = await importShown('rows', async (progress) => {
      const picture = await pictureFromSelection('data:image/svg+xml;base64,', markup, 'svg', undefined, 'rows', async (step, detail) => {
        steps.push(step);
        expect(detail).toBe(IMPORT_STEPS[step - 1]);
        await progress(step, detail);
        shownDuring = works.get().map((w) => [w.label, w.step, w.steps]);
      });
      return picture;
    });
    expect(r.ok).toBe(true);
    expect(steps).toEqual([1, 2, 3]);
    expect(shownDuring).toEqual([['Importing rows', 3, IMPORT_STEPS.length]]);
    expect(works.get()).toEqual([]);
  });

  it('takes its status away when the file is no SVG', async () => {
    const r = await importShown('junk', () => pictureFromSelection('data:image/svg+xml;base64,', '<html/>', 'svg', undefined, 'junk'));
    expect(r).toEqual({ ok: false, message: 'The file is not an SVG document.' });
    expect(works.get()).toEqual([]);
  });
});
