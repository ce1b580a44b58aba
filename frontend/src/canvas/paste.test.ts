import { afterEach, describe, expect, it, vi } from 'vitest';
import { DesignStore } from './store';
import { mmToPx } from './model';
import { onPagePaste, pasteFromClipboard, pastedPictureFile, PASTED_NAME } from './paste';
import { connectCanvasToFrame } from './wiring';
import { runAction } from '../frame/actions';
import type { Picture } from './imports';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAHUlEQVR4nGNQAIMLBgZAhMxmwCmBKQRh45aggx0AneUyARaDE9kAAAAASUVORK5CYII=';
const measure = async () => ({ width: 1000, height: 500 });
const env = { measure, rdMode: () => false };

afterEach(() => {
  delete window.quorvel;
  document.body.innerHTML = '';
});

/** A store holding one copied object, so an internal paste shows as a second object. */
function storeWithClip() {
  const s = new DesignStore();
  const pic: Picture = { src: PNG, width: 10, height: 10, svgMarkup: '', sourceFormat: 'png', name: 'copied' };
  s.addPicture(pic);
  s.copy();
  return s;
}

const pngFile = (type = 'image/png') => new File([Uint8Array.from(atob(PNG.split(',')[1]), (c) => c.charCodeAt(0))], 'image.png', { type });

function pasteEvent(items: { kind: string; type: string; file?: File }[]) {
  const e = {
    defaultPrevented: false,
    preventDefault: vi.fn(function (this: { defaultPrevented: boolean }) {
      e.defaultPrevented = true;
    }),
    clipboardData: {
      items: items.map((i) => ({ kind: i.kind, type: i.type, getAsFile: () => i.file ?? null })),
      files: [],
    },
  };
  return e;
}

describe('the page paste event', () => {
  it('places a pasted picture like an import: 80 % fit, centred, selected', async () => {
    const s = storeWithClip();
    const e = pasteEvent([{ kind: 'string', type: 'text/html' }, { kind: 'file', type: 'image/png', file: pngFile() }]);
    await onPagePaste(s, e as unknown as ClipboardEvent, document.body, env);
    expect(e.preventDefault).toHaveBeenCalled();
    const { objects, selection } = s.getState();
    expect(objects.map((o) => o.name)).toEqual(['copied', PASTED_NAME]);
    const placed = objects[1];
    expect(selection).toEqual([placed.id]);
    expect(placed.sourceFormat).toBe('png');
    // 60 mm work area: 48 by 24 mm, 6 mm from the left.
    expect(placed.width).toBeCloseTo(mmToPx(48), 9);
    expect(placed.height).toBeCloseTo(mmToPx(24), 9);
    expect(placed.x).toBeCloseTo(mmToPx(6), 9);
    expect(placed.y).toBeCloseTo(mmToPx(18), 9);
  });

  it.each([
    ['text only', [{ kind: 'string', type: 'text/plain' }]],
    ['a GIF, which is not taken', [{ kind: 'file', type: 'image/gif', file: pngFile('image/gif') }]],
  ])('without a picture (%s) pastes the copied objects', async (_what, items) => {
    const s = storeWithClip();
    await onPagePaste(s, pasteEvent(items) as unknown as ClipboardEvent, document.body, env);
    expect(s.getState().objects.map((o) => o.name)).toEqual(['copied', 'copied']);
  });

  it('leaves a paste into a text field alone, picture or not', async () => {
    document.body.innerHTML = '<input type="text">';
    const input = document.querySelector('input')!;
    const s = storeWithClip();
    const e = pasteEvent([{ kind: 'file', type: 'image/png', file: pngFile() }]);
    await onPagePaste(s, e as unknown as ClipboardEvent, input, env);
    expect(e.preventDefault).not.toHaveBeenCalled();
    expect(s.getState().objects).toHaveLength(1);
  });

  it('finds a picture among the items or the files', () => {
    const f = pngFile('image/webp');
    expect(pastedPictureFile({ items: [], files: [f] } as unknown as DataTransfer)).toBe(f);
    expect(pastedPictureFile(null)).toBeUndefined();
  });
});

describe('paste from the menu', () => {
  it.each([
    ['a picture on the system clipboard', async () => PNG, ['copied', PASTED_NAME]],
    ['no picture', async () => '', ['copied', 'copied']],
    ['a clipboard that cannot be read', async () => Promise.reject('no clipboard'), ['copied', 'copied']],
  ])('with %s', async (_what, readImage, names) => {
    const s = storeWithClip();
    await pasteFromClipboard(s, readImage, env);
    expect(s.getState().objects.map((o) => o.name)).toEqual(names);
  });

  it('copying objects takes the system clipboard over, so the next paste is theirs', async () => {
    const writes: string[] = [];
    let image = PNG;
    window.quorvel = {
      call: async () => null,
      on: () => () => {},
      clipboard: {
        readText: async () => '',
        writeText: async (t: string) => {
          writes.push(t);
          image = '';
        },
        readImage: async () => image,
      },
    };
    const s = storeWithClip();
    const off = connectCanvasToFrame(s);
    try {
      s.clearSelection();
      runAction('edit.copy'); // nothing selected: the clipboard stays as it is
      expect(writes).toEqual([]);
      s.selectAll();
      runAction('edit.copy');
      expect(writes).toEqual(['']);
      runAction('edit.paste');
      await vi.waitFor(() => expect(s.getState().objects).toHaveLength(2));
      expect(s.getState().objects.map((o) => o.name)).toEqual(['copied', 'copied']);
    } finally {
      off();
    }
  });
});
