import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { call } from '../backend';
import {
  bitmapSizeFor,
  forgetPictures,
  LARGE_DRAWING_URL_LENGTH,
  needsNewBitmap,
  pictureFor,
  picturesHeld,
  picturesWaiting,
  prepareDrawingMarkup,
  prepareLargeDrawing,
  SETTLE_MS,
  useShownPicture,
} from './pictures';

vi.mock('../backend', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../backend')>()),
  backendAvailable: () => true,
  call: vi.fn(),
}));

const step = (n: number) => `data:image/png;base64,c3RlcA${n}`;

describe('picture cache', () => {
  it('holds the last few versions of each object and what another object still shows', () => {
    // A slider dragged over ten steps makes ten versions of one object's picture.
    for (let n = 0; n < 10; n++) pictureFor('photo', step(n));
    expect(picturesHeld()).toBe(3);
    expect(pictureFor('photo', step(9))).toBe(pictureFor('photo', step(9)));

    // A copy showing the same picture keeps it after the original goes.
    pictureFor('copy', step(8));
    forgetPictures('photo');
    expect(picturesHeld()).toBe(1);
    forgetPictures('copy');
    expect(picturesHeld()).toBe(0);
  });
});

describe('the size of a large drawing bitmap', () => {
  it.each([
    ['as shown', { width: 800, height: 400 }, { width: 800, height: 400 }],
    ['rounded', { width: 800.4, height: 399.6 }, { width: 800, height: 400 }],
    ['its longest side bounded, its ratio kept', { width: 16384, height: 2048 }, { width: 4096, height: 512 }],
    ['never tiny', { width: 8, height: 4 }, { width: 64, height: 32 }],
    ['a thin side at least a pixel', { width: 100000, height: 1 }, { width: 4096, height: 1 }],
    ['nothing shown', { width: 0, height: Number.NaN }, { width: 64, height: 64 }],
  ])('%s', (_, shown, want) => {
    expect(bitmapSizeFor(shown)).toEqual(want);
  });

  it.each([
    ['the same', { width: 800, height: 400 }, { width: 800, height: 400 }, false],
    ['a little larger', { width: 800, height: 400 }, { width: 900, height: 450 }, false],
    ['zoomed in', { width: 800, height: 400 }, { width: 1200, height: 600 }, true],
    ['stretched on one axis', { width: 800, height: 400 }, { width: 800, height: 600 }, true],
    ['zoomed in past the bound', { width: 4096, height: 2048 }, { width: 4096, height: 2048 }, false],
    ['zoomed out a little', { width: 800, height: 400 }, { width: 500, height: 250 }, false],
    ['zoomed far out', { width: 4096, height: 2048 }, { width: 1000, height: 500 }, true],
  ])('made again when %s', (_, have, want, again) => {
    expect(needsNewBitmap(have, want)).toBe(again);
  });
});

describe('a large drawing on the canvas', () => {
  const drawing = `data:image/svg+xml;base64,${'A'.repeat(LARGE_DRAWING_URL_LENGTH)}`;
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  const mocked = vi.mocked(call);
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    mocked.mockReset();
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    // jsdom decodes no pictures.
    HTMLImageElement.prototype.decode = () => Promise.resolve();
  });
  afterEach(() => {
    warn.mockRestore();
    vi.useRealTimers();
  });

  // The backend as it answers: ids of prepared drawings, pictures of those it still keeps.
  const backend = (kept: Set<string>) => {
    let last = 0;
    return async (name: string, ...args: unknown[]) => {
      if (name === 'PrepareDrawingPicture') {
        const id = `drawing-${++last}`;
        kept.add(id);
        return id;
      }
      if (name === 'RenderPreparedDrawingPicture') {
        if (!kept.has(args[0] as string)) throw `the drawing is no longer prepared: ${args[0]}`;
        return png;
      }
      throw `unexpected call ${name}`;
    };
  };

  it('is shown as the backend bitmap at the size shown, made again once a zoom has settled', async () => {
    mocked.mockImplementation(backend(new Set()) as typeof call);
    const { result, rerender, unmount } = renderHook(({ shown }) => useShownPicture('big', drawing, shown), {
      initialProps: { shown: { width: 1000, height: 500 } },
    });
    expect(picturesWaiting.get()).toBe(1);
    await waitFor(() => expect(result.current.img).toBeDefined());
    expect(result.current.bitmap).toBe(true);
    expect(result.current.img!.src).toBe(png);
    // Read once, then drawn by its id.
    expect(mocked.mock.calls).toEqual([
      ['PrepareDrawingPicture', drawing],
      ['RenderPreparedDrawingPicture', 'drawing-1', 1000, 500],
    ]);
    expect(picturesWaiting.get()).toBe(0);

    // Zoomed in twice over: the old bitmap stays shown until the size has stayed a while.
    vi.useFakeTimers();
    rerender({ shown: { width: 2000, height: 1000 } });
    rerender({ shown: { width: 4000, height: 2000 } });
    expect(picturesWaiting.get()).toBe(1);
    expect(result.current.img!.src).toBe(png);
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS));
    vi.useRealTimers();
    await waitFor(() => expect(picturesWaiting.get()).toBe(0));
    expect(mocked.mock.calls.slice(2)).toEqual([['RenderPreparedDrawingPicture', 'drawing-1', 4000, 2000]]);
    unmount();
    expect(picturesHeld()).toBe(0);
  });

  it('is read again when the backend no longer keeps it', async () => {
    const kept = new Set<string>();
    mocked.mockImplementation(backend(kept) as typeof call);
    const other = drawing + 'P';
    prepareLargeDrawing(other); // as an import does before placing it
    await Promise.resolve();
    kept.clear(); // let go of meanwhile
    const { result, unmount } = renderHook(() => useShownPicture('again', other, { width: 300, height: 200 }));
    await waitFor(() => expect(result.current.img).toBeDefined());
    expect(result.current.bitmap).toBe(true);
    expect(mocked.mock.calls).toEqual([
      ['PrepareDrawingPicture', other],
      ['RenderPreparedDrawingPicture', 'drawing-1', 300, 200],
      ['PrepareDrawingPicture', other],
      ['RenderPreparedDrawingPicture', 'drawing-2', 300, 200],
    ]);
    unmount();
  });

  it('is read from its markup before its data URL is made, and drawn by that reading', async () => {
    mocked.mockImplementation(backend(new Set()) as typeof call);
    const markup = 'M'.repeat(LARGE_DRAWING_URL_LENGTH);
    const src = drawing + 'M';
    prepareDrawingMarkup(markup)(src);
    const { result, unmount } = renderHook(() => useShownPicture('early', src, { width: 300, height: 200 }));
    await waitFor(() => expect(result.current.img).toBeDefined());
    expect(mocked.mock.calls).toEqual([
      ['PrepareDrawingPicture', markup],
      ['RenderPreparedDrawingPicture', 'drawing-1', 300, 200],
    ]);
    unmount();
    // Markup too short to be sure of a large data URL is read from that URL instead.
    mocked.mockClear();
    prepareDrawingMarkup('M'.repeat(1000))(src);
    expect(mocked).not.toHaveBeenCalled();
  });

  it('is shown as its SVG picture when the bitmap fails, and says why', async () => {
    mocked.mockRejectedValue('svg: cannot render the document');
    const other = drawing + 'B';
    const { result, unmount } = renderHook(() => useShownPicture('broken', other, { width: 300, height: 200 }));
    await waitFor(() => expect(result.current.bitmap).toBe(false));
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('300x200 failed: svg: cannot render the document'));
    // Its SVG picture is being decoded.
    expect(picturesHeld()).toBe(1);
    expect(picturesWaiting.get()).toBe(1);
    unmount();
    expect(picturesWaiting.get()).toBe(0);
  });
});
