import { afterEach, describe, expect, it, vi } from 'vitest';
import { DesignStore } from './store';
import type { Picture } from './imports';
import { admitFile, decidePlacement, placePicture, rdNonSvgFile, REPLACE_QUESTION } from './placing';
import { dropIntoDesign } from './drops';
import { clearNotices, notices } from '../frame/notices';
import { pdfRejection } from '../frame/PdfRejectedDialog';
import { activeView } from '../frame/state';

const picture = (over: Partial<Picture> = {}): Picture => ({
  src: 'data:image/png;base64,AA==', width: 100, height: 50, svgMarkup: '', sourceFormat: 'png', name: 'photo', ...over,
});
const svg = (name = 'logo') =>
  picture({ src: 'data:image/svg+xml;base64,PHN2Zy8+', svgMarkup: '<svg xmlns="http://www.w3.org/2000/svg"/>', sourceFormat: 'svg', name });

afterEach(() => {
  rdNonSvgFile.set(null);
  clearNotices();
  delete window.quorvel;
});

describe('where an incoming picture goes', () => {
  it.each([
    // rdMode, isSvg, hasDesign, user agrees, decision
    [false, false, true, false, 'add'],
    [false, true, true, false, 'add'],
    [true, false, false, true, 'rd-non-svg'],
    [true, true, false, false, 'add'],
    [true, true, true, true, 'replace'],
    [true, true, true, false, 'kept'],
  ] as const)('RD %s, SVG %s, design %s, agrees %s: %s', async (rdMode, isSvg, hasDesign, agrees, decision) => {
    const confirmReplace = vi.fn(() => agrees);
    expect(await decidePlacement(isSvg, { rdMode, hasDesign, confirmReplace })).toBe(decision);
    // Only replacing a design needs the user's word.
    expect(confirmReplace).toHaveBeenCalledTimes(rdMode && isSvg && hasDesign ? 1 : 0);
  });
});

describe('an import shows the design', () => {
  // [name, RD mode, the picture, placed]
  it.each<[string, boolean, Picture, boolean]>([
    ['a placed bitmap', false, picture(), true],
    ['a placed SVG', false, svg(), true],
    ['a bitmap RD mode turns away', true, picture(), false],
  ])('%s', async (_name, rd, p, placed) => {
    activeView.set('preview');
    expect(await placePicture(new DesignStore(), p, { rdMode: () => rd })).toBe(placed);
    expect(activeView.get()).toBe(placed ? 'canvas' : 'preview');
  });
});

describe('placing in RD mode', () => {
  const rd = { rdMode: () => true };

  function storeWithGroup() {
    const s = new DesignStore();
    s.addPicture(picture({ name: 'a' }));
    s.addPicture(picture({ name: 'b' }));
    s.selectAll();
    s.group('pair');
    return s;
  }

  it('an SVG replaces the design after the user agrees, as one undo step', async () => {
    const s = storeWithGroup();
    const before = s.getState().objects;
    const confirm = vi.fn(() => true);
    expect(await placePicture(s, svg(), { ...rd, confirm })).toBe(true);
    expect(confirm).toHaveBeenCalledWith(REPLACE_QUESTION);
    const { objects, groups, selection } = s.getState();
    expect(objects.map((o) => o.name)).toEqual(['logo']);
    expect(groups).toEqual([]);
    expect(selection).toEqual([objects[0].id]);
    s.undo();
    expect(s.getState().objects).toEqual(before);
    expect(s.getState().groups.map((g) => g.name)).toEqual(['pair']);
  });

  it('keeps the design when the user declines, and turns other pictures away with the dialog', async () => {
    const s = storeWithGroup();
    const before = s.getState();
    expect(await placePicture(s, svg(), { ...rd, confirm: () => false })).toBe(false);
    expect(await placePicture(s, picture({ name: 'scan' }), { ...rd, confirm: () => true })).toBe(false);
    expect(s.getState()).toBe(before);
    expect(rdNonSvgFile.get()).toBe('scan');
  });

  it('the first SVG on an empty canvas needs no question; outside RD mode pictures are added', async () => {
    const s = new DesignStore();
    const confirm = vi.fn(() => false);
    expect(await placePicture(s, svg(), { ...rd, confirm })).toBe(true);
    expect(await placePicture(s, picture(), { rdMode: () => false, confirm })).toBe(true);
    expect(confirm).not.toHaveBeenCalled();
    expect(s.getState().objects).toHaveLength(2);
  });

  it('admits only SVG files in RD mode, before they are read', () => {
    expect(admitFile(false, 'plan.pdf', rd)).toBe(false);
    expect(rdNonSvgFile.get()).toBe('plan.pdf');
    expect(admitFile(true, 'logo.svg', rd)).toBe(true);
    expect(admitFile(false, 'plan.pdf', { rdMode: () => false })).toBe(true);
  });
});

describe('dropping on the canvas', () => {
  const file = (name: string, body: string, type = '') => new File([body], name, { type });
  const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10"/></svg>';

  function backend(answers: Record<string, (...a: unknown[]) => unknown>) {
    const calls: [string, unknown[]][] = [];
    window.quorvel = {
      call: async (name: string, ...args: unknown[]) => {
        calls.push([name, args]);
        const f = answers[name];
        if (!f) throw `unknown operation ${name}`;
        return f(...args);
      },
      on: () => () => {},
      clipboard: { readText: async () => '', writeText: async () => undefined },
    };
    return calls;
  }

  it('in RD mode a dropped PDF is not even converted, while the SVG beside it is placed', async () => {
    const calls = backend({});
    const s = new DesignStore();
    await dropIntoDesign(s, { files: [file('plan.pdf', '%PDF-1.4'), file('logo.svg', SVG)], uriList: '', text: '' }, { rdMode: () => true });
    expect(calls).toEqual([]);
    expect(rdNonSvgFile.get()).toBe('plan.pdf');
    expect(s.getState().objects.map((o) => [o.name, o.sourceFormat])).toEqual([['logo', 'svg']]);
  });

  it('a dropped link to an SVG is fetched by the backend and placed as SVG', async () => {
    const calls = backend({ FetchSvgFromUrl: () => SVG });
    const s = new DesignStore();
    await dropIntoDesign(s, { files: [], uriList: '# a link\r\nhttps://example.com/art/Star%20badge.svg?v=2\r\n', text: '' }, { rdMode: () => false });
    expect(calls).toEqual([['FetchSvgFromUrl', ['https://example.com/art/Star%20badge.svg?v=2']]]);
    const [o] = s.getState().objects;
    expect(o).toMatchObject({ name: 'Star badge', sourceFormat: 'svg' });
    expect(o.svgMarkup).toContain('<rect');
  });

  it('a dropped DXF and PDF are placed with every warning of their converters shown', async () => {
    backend({
      ConvertDxfToSvg: () => ({ svgMarkup: SVG, warnings: ['unsupported entity type (skipped) (3 times)'] }),
      ConvertPdfToSvg: () => ({
        rejected: false, svgMarkup: SVG, width: 20, height: 10, pageCount: 2,
        warnings: ['PDF has 2 pages. Only page 1 was imported.', '1 text object(s) skipped'],
      }),
    });
    const s = new DesignStore();
    await dropIntoDesign(s, { files: [file('plan.dxf', '0\nEOF\n'), file('sheet.pdf', '%PDF-1.4')], uriList: '', text: '' }, { rdMode: () => false });
    expect(s.getState().objects.map((o) => [o.name, o.sourceFormat])).toEqual([['plan', 'dxf'], ['sheet', 'pdf']]);
    expect(notices.get().map((n) => [n.kind, n.text])).toEqual([
      ['success', 'DXF imported (beta)'],
      ['warning', 'unsupported entity type (skipped) (3 times)'],
      ['success', 'PDF imported as vector paths'],
      ['warning', 'PDF has 2 pages. Only page 1 was imported.'],
      ['warning', '1 text object(s) skipped'],
    ]);
  });

  it('while the template editor is on, a dropped SVG becomes a guide outline, not an object', async () => {
    backend({});
    const s = new DesignStore();
    s.setTemplateEditor(true);
    await dropIntoDesign(s, { files: [file('outline.svg', SVG)], uriList: '', text: '' }, { rdMode: () => false });
    expect(s.getState().objects).toEqual([]);
    expect(s.getState().guides).toHaveLength(1);
  });

  it('an SVG imported through the dialog stays a design while the template editor is on; only a dropped one becomes an outline', async () => {
    const s = new DesignStore();
    s.setTemplateEditor(true);
    const markup = '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10"/></svg>';
    const drawing = picture({ src: 'data:image/svg+xml;base64,PHN2Zy8+', svgMarkup: markup, sourceFormat: 'svg', name: 'plate' });
    expect(await placePicture(s, drawing, { rdMode: () => false })).toBe(true);
    expect(s.getState()).toMatchObject({ objects: [{ name: 'plate' }], guides: [] });
    await placePicture(s, drawing, { rdMode: () => false, dropped: true });
    expect(s.getState().objects).toHaveLength(1);
    expect(s.getState().guides).toHaveLength(1);
  });

  it('a dropped PDF the converter refuses opens the PDF dialog with its reasons', async () => {
    backend({ ConvertPdfToSvg: () => ({ rejected: true, reasons: ['The PDF is encrypted.', 'It has 3 pages.'] }) });
    const s = new DesignStore();
    try {
      await dropIntoDesign(s, { files: [file('plan.pdf', '%PDF-1.4')], uriList: '', text: '' }, { rdMode: () => false });
      expect(pdfRejection.get()).toEqual(['The PDF is encrypted.', 'It has 3 pages.']);
      expect(s.getState().objects).toEqual([]);
    } finally {
      pdfRejection.set(null);
    }
  });
});
