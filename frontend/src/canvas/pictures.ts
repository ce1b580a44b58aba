// Decoded pictures for the canvas, one per data URL, shared by every object showing it.
//
// Each object keeps only its last few pictures: every step of an adjustment slider makes a new
// data URL, and keeping each decoded version would grow without end over a session. A picture
// goes once no object keeps it.
//
// A large drawing is shown as a bitmap painted from it once, in slices (see drawingRaster.ts);
// an import paints it while its progress shows, anything else that shows one (a project opened,
// an undo) has it painted when first drawn.

import { useEffect, useState } from 'react';
import { rasterOfDrawing } from './drawingRaster';
import { decodeDataUrlText } from './svg';
import { sliceClock, type SliceClock } from '../frame/slices';
import { createStore } from '../frame/store';

const PER_OBJECT_KEPT = 3;

/** Data URLs from this length on are drawings shown as a painted bitmap. */
export const LARGE_DRAWING_URL = 1_000_000;

type Shown = HTMLImageElement | HTMLCanvasElement;

const decoded = new Map<string, Shown>();
const painting = new Map<string, Promise<void>>();
const keptBy = new Map<string, string[]>(); // object id -> its pictures, oldest first

/** How many pictures shown on the canvas are still being decoded or painted. */
export const picturesWaiting = createStore(0);

export function isLargeDrawing(src: string): boolean {
  return src.length >= LARGE_DRAWING_URL && src.startsWith('data:image/svg+xml');
}

function keptAnywhere(src: string): boolean {
  for (const list of keptBy.values()) if (list.includes(src)) return true;
  return false;
}

/** Notes that `owner` shows `src`, letting go of that object's older pictures past the few kept. */
export function keepPicture(owner: string, src: string): void {
  const list = (keptBy.get(owner) ?? []).filter((s) => s !== src);
  list.push(src);
  const dropped = list.splice(0, Math.max(0, list.length - PER_OBJECT_KEPT));
  keptBy.set(owner, list);
  for (const old of dropped) if (!keptAnywhere(old)) decoded.delete(old);
}

/** Lets go of every picture an object kept (the object left the canvas). */
export function forgetPictures(owner: string): void {
  const list = keptBy.get(owner) ?? [];
  keptBy.delete(owner);
  for (const old of list) if (!keptAnywhere(old)) decoded.delete(old);
}

/** How many decoded pictures the cache holds (for tests). */
export function picturesHeld(): number {
  return decoded.size;
}

/** The decoded picture of `src`, kept for `owner`. */
export function pictureFor(owner: string, src: string): HTMLImageElement {
  keepPicture(owner, src);
  let img = decoded.get(src);
  if (!(img instanceof HTMLImageElement)) {
    img = new Image();
    img.decoding = 'async';
    img.src = src;
    decoded.set(src, img);
  }
  return img;
}

// The import's last painted drawing is held under this owner until the canvas keeps it.
const IMPORTING = '\u0000import';

/**
 * Paints the large drawing an import brings (its root sized as shown) before it is placed, so
 * that the canvas shows it at once; `progress` hears the share done.
 */
export async function paintImportedDrawing(src: string, root: Element, progress?: (done: number) => void, clock?: SliceClock): Promise<void> {
  forgetPictures(IMPORTING);
  keepPicture(IMPORTING, src);
  if (decoded.has(src)) return;
  const raster = await rasterOfDrawing(root, src, clock ?? sliceClock(), progress).catch(() => undefined);
  if (raster && keptAnywhere(src)) decoded.set(src, raster);
}

// Paints a large drawing shown without an import before it (read from its data URL).
function paintDrawing(src: string): Promise<void> {
  let job = painting.get(src);
  if (!job) {
    job = (async () => {
      const markup = decodeDataUrlText(src);
      const root = markup === undefined ? undefined : new DOMParser().parseFromString(markup, 'image/svg+xml').documentElement;
      const raster = root && root.localName === 'svg' ? await rasterOfDrawing(root, src, sliceClock()).catch(() => undefined) : undefined;
      if (raster && keptAnywhere(src)) decoded.set(src, raster);
    })().finally(() => painting.delete(src));
    painting.set(src, job);
  }
  return job;
}

function isReady(shown: Shown | undefined): shown is Shown {
  return !!shown && (!(shown instanceof HTMLImageElement) || (shown.complete && shown.naturalWidth > 0));
}

export function usePicture(owner: string, src: string): Shown | undefined {
  const [, setLoaded] = useState(0);
  const cached = decoded.get(src);
  const ready = isReady(cached) ? cached : undefined;
  useEffect(() => {
    if (!src) return;
    if (ready) {
      keepPicture(owner, src);
      return;
    }
    let live = true;
    picturesWaiting.update((n) => n + 1);
    const done = () => {
      if (!live) return;
      live = false;
      picturesWaiting.update((n) => n - 1);
      setLoaded((n) => n + 1);
    };
    let stop = () => undefined as void;
    if (isLargeDrawing(src)) {
      keepPicture(owner, src);
      void paintDrawing(src).then(() => {
        // A drawing that could not be painted is shown as a picture after all.
        if (!decoded.has(src)) pictureFor(owner, src).addEventListener('load', done);
        else done();
      });
    } else {
      const img = pictureFor(owner, src);
      img.addEventListener('load', done);
      img.addEventListener('error', done);
      stop = () => {
        img.removeEventListener('load', done);
        img.removeEventListener('error', done);
      };
    }
    return () => {
      stop();
      if (live) {
        live = false;
        picturesWaiting.update((n) => n - 1);
      }
    };
  }, [owner, src, ready]);
  useEffect(() => () => forgetPictures(owner), [owner]);
  return ready;
}
