// Decoded pictures for the canvas, one per data URL, shared by every object showing it.
//
// Each object keeps only its last few pictures: every step of an adjustment slider makes a new
// data URL, and keeping each decoded version would grow without end over a session. A picture
// goes once no object keeps it.
//
// A large drawing is shown as a bitmap the backend renders at the size the canvas shows it
// (useShownPicture): the browser renders an SVG picture on the page's own thread, whole, at
// every redraw, which froze the page for a second or more. After a zoom has settled a bitmap of
// the new size is asked for, the old one shown scaled meanwhile.

import { useEffect, useState } from 'react';
import { backendAvailable, call, errorText } from '../backend';
import { createStore } from '../frame/store';

const PER_OBJECT_KEPT = 3;

const decoded = new Map<string, HTMLImageElement>();
const keptBy = new Map<string, string[]>(); // object id -> its pictures, oldest first

/** How many pictures shown on the canvas are still being decoded. */
export const picturesWaiting = createStore(0);

function keptAnywhere(src: string): boolean {
  for (const list of keptBy.values()) if (list.includes(src)) return true;
  return false;
}

function letGo(src: string): void {
  if (keptAnywhere(src)) return;
  decoded.delete(src);
  rendered.delete(src);
  notRendered.delete(src);
  prepared.delete(src);
}

/** Notes that `owner` shows `src`, letting go of that object's older pictures past the few kept. */
export function keepPicture(owner: string, src: string): void {
  const list = (keptBy.get(owner) ?? []).filter((s) => s !== src);
  list.push(src);
  const dropped = list.splice(0, Math.max(0, list.length - PER_OBJECT_KEPT));
  keptBy.set(owner, list);
  for (const old of dropped) letGo(old);
}

/** Lets go of every picture an object kept (the object left the canvas). */
export function forgetPictures(owner: string): void {
  const list = keptBy.get(owner) ?? [];
  keptBy.delete(owner);
  for (const old of list) letGo(old);
}

/** How many decoded pictures the cache holds (for tests). */
export function picturesHeld(): number {
  return decoded.size + rendered.size;
}

/** The decoded picture of `src`, kept for `owner`. */
export function pictureFor(owner: string, src: string): HTMLImageElement {
  keepPicture(owner, src);
  let img = decoded.get(src);
  if (!img) {
    img = new Image();
    img.decoding = 'async';
    img.src = src;
    decoded.set(src, img);
  }
  return img;
}

// Counts a picture the canvas waits for; the function returned ends the wait, true the first time.
function waitingForOne(): () => boolean {
  let live = true;
  picturesWaiting.update((n) => n + 1);
  return () => {
    if (!live) return false;
    live = false;
    picturesWaiting.update((n) => n - 1);
    return true;
  };
}

export function usePicture(owner: string, src: string): HTMLImageElement | undefined {
  const [, setLoaded] = useState(0);
  const cached = decoded.get(src);
  const ready = cached && cached.complete && cached.naturalWidth > 0 ? cached : undefined;
  useEffect(() => {
    if (!src) return;
    const img = pictureFor(owner, src);
    if (ready) return;
    const settled = waitingForOne();
    const done = () => {
      if (settled()) setLoaded((n) => n + 1);
    };
    img.addEventListener('load', done);
    img.addEventListener('error', done);
    return () => {
      img.removeEventListener('load', done);
      img.removeEventListener('error', done);
      settled();
    };
  }, [owner, src, ready]);
  useEffect(() => () => forgetPictures(owner), [owner]);
  return ready;
}

/** A drawing whose data URL is at least this long is shown as a bitmap the backend renders. */
export const LARGE_DRAWING_URL_LENGTH = 1_000_000;
/** The longest side of such a bitmap (the backend's bound); the canvas scales it past that. */
export const LONGEST_BITMAP_SIDE = 4096;
const SHORTEST_BITMAP_SIDE = 64;
/** How long the shown size must stay before a bitmap of it is asked for. */
export const SETTLE_MS = 250;

export function isLargeDrawing(src: string): boolean {
  return src.length >= LARGE_DRAWING_URL_LENGTH && /^data:image\/svg\+xml[;,]/i.test(src);
}

export interface PixelSize {
  width: number;
  height: number;
}

/** The bitmap size for a picture shown at `shown` device pixels: its ratio, its longest side bounded. */
export function bitmapSizeFor(shown: PixelSize): PixelSize {
  const w = Number.isFinite(shown.width) && shown.width > 0 ? shown.width : 1;
  const h = Number.isFinite(shown.height) && shown.height > 0 ? shown.height : 1;
  const long = Math.max(w, h);
  const k = Math.min(LONGEST_BITMAP_SIDE, Math.max(SHORTEST_BITMAP_SIDE, long)) / long;
  const side = (v: number) => Math.min(LONGEST_BITMAP_SIDE, Math.max(1, Math.round(v * k)));
  return { width: side(w), height: side(h) };
}

/**
 * Whether a bitmap of `have` is to be made again at `want`: when it shows too coarse (and is not
 * at its bound already), or holds far more than is shown.
 */
export function needsNewBitmap(have: PixelSize, want: PixelSize): boolean {
  const grow = Math.max(want.width / have.width, want.height / have.height);
  const atBound = Math.max(have.width, have.height) >= LONGEST_BITMAP_SIDE;
  return (grow > 1.2 && !atBound) || grow < 0.5;
}

interface Rendered extends PixelSize {
  img: HTMLImageElement;
}

const rendered = new Map<string, Rendered>(); // drawing's data URL -> its latest bitmap
const notRendered = new Set<string>(); // drawings whose bitmap failed: shown as SVG pictures
const making = new Map<string, Promise<void>>(); // one bitmap at a time for each drawing

async function decodedBitmap(url: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.src = url;
  // A PNG's decode runs off the page's thread.
  await img.decode();
  return img;
}

const prepared = new Map<string, Promise<string>>(); // drawing's data URL -> the backend's id of it

/**
 * Has the backend read a large drawing ahead of its first bitmap (an import does so while it
 * still places the drawing); later bitmaps of it are asked for by the id, the markup sent once.
 */
export function prepareLargeDrawing(src: string): void {
  if (!isLargeDrawing(src) || !backendAvailable() || prepared.has(src) || notRendered.has(src)) return;
  keepPrepared(src, call('PrepareDrawingPicture', src));
}

/**
 * The same from the drawing's shown markup, before its data URL is made (an import encodes it
 * meanwhile): gives the function that ties the reading to that data URL. Markup of this length
 * has a large data URL whatever its characters; shorter markup is left to the data URL's turn.
 */
export function prepareDrawingMarkup(markup: string): (src: string) => void {
  if (markup.length < LARGE_MARKUP_LENGTH || !backendAvailable()) return () => {};
  const id = call('PrepareDrawingPicture', markup);
  id.catch(() => {}); // the bitmap's own call says why
  return (src) => {
    if (isLargeDrawing(src) && !prepared.has(src)) keepPrepared(src, id);
  };
}

function keepPrepared(src: string, id: Promise<string>): void {
  id.catch(() => {
    if (prepared.get(src) === id) prepared.delete(src);
  });
  prepared.set(src, id);
  // The backend keeps as many; an older id would only fail.
  for (const old of prepared.keys()) if (prepared.size > PREPARED_KEPT) prepared.delete(old);
}

const PREPARED_KEPT = 4;
const LARGE_MARKUP_LENGTH = (LARGE_DRAWING_URL_LENGTH * 3) / 4;

// The PNG of the drawing at `want`: drawn from its prepared reading, which is made again when
// the backend no longer keeps it.
async function renderedPng(src: string, want: PixelSize): Promise<string> {
  for (let attempt = 0; ; attempt++) {
    prepareLargeDrawing(src);
    const id = prepared.get(src);
    if (id === undefined) return call('RenderDrawingPicture', src, want.width, want.height);
    try {
      return await call('RenderPreparedDrawingPicture', await id, want.width, want.height);
    } catch (e) {
      if (prepared.get(src) === id) prepared.delete(src);
      if (attempt > 0 || !errorText(e).startsWith(NOT_PREPARED)) throw e;
    }
  }
}

const NOT_PREPARED = 'the drawing is no longer prepared';

/** Makes the drawing's bitmap at `want` unless the one it has will do; failures mark it for its SVG picture. */
function makeBitmap(src: string, want: PixelSize): Promise<void> {
  const run = async () => {
    const have = rendered.get(src);
    if (notRendered.has(src) || (have && !needsNewBitmap(have, want))) return;
    try {
      const img = await decodedBitmap(await renderedPng(src, want));
      rendered.set(src, { img, ...want });
    } catch (e) {
      notRendered.add(src);
      console.warn(`A large drawing is shown as an SVG picture: its bitmap of ${want.width}x${want.height} failed: ${errorText(e)}`);
    }
  };
  const next = (making.get(src) ?? Promise.resolve()).then(run);
  making.set(src, next);
  void next.finally(() => {
    if (making.get(src) === next) making.delete(src);
  });
  return next;
}

/**
 * The picture to show for `src` at `shown` device pixels: a large drawing's bitmap (the flag
 * says so) once it has one, else the decoded picture as `usePicture` gives it. A large drawing
 * whose bitmap fails shows its SVG picture.
 */
export function useShownPicture(owner: string, src: string, shown: PixelSize): { img: HTMLImageElement | undefined; bitmap: boolean } {
  const [, setMade] = useState(0);
  const large = isLargeDrawing(src) && backendAvailable() && !notRendered.has(src);
  const want = bitmapSizeFor(shown);
  const svg = usePicture(owner, large ? '' : src);
  useEffect(() => {
    if (!large) return;
    keepPicture(owner, src);
    const have = rendered.get(src);
    if (have && !needsNewBitmap(have, want)) return;
    // Counted from now: the canvas is waiting for this picture.
    const settled = waitingForOne();
    const ask = () => {
      void makeBitmap(src, want).then(() => {
        settled();
        setMade((n) => n + 1);
      });
    };
    // The first bitmap is asked for at once: a timer would fire only after whatever the page
    // does next (the rest of the import's work), and the backend can render meanwhile.
    if (!have) {
      ask();
      return settled;
    }
    const timer = setTimeout(ask, SETTLE_MS);
    return () => {
      clearTimeout(timer);
      settled();
    };
  }, [owner, src, large, want.width, want.height]);
  useEffect(() => () => forgetPictures(owner), [owner]);
  return large ? { img: rendered.get(src)?.img, bitmap: true } : { img: svg, bitmap: false };
}
