// Decoded pictures for the canvas, one per data URL, shared by every object showing it.
//
// Each object keeps only its last few pictures: every step of an adjustment slider makes a new
// data URL, and keeping each decoded version would grow without end over a session. A picture
// goes once no object keeps it.

import { useEffect, useState } from 'react';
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
  if (!img) {
    img = new Image();
    img.decoding = 'async';
    img.src = src;
    decoded.set(src, img);
  }
  return img;
}

export function usePicture(owner: string, src: string): HTMLImageElement | undefined {
  const [, setLoaded] = useState(0);
  const cached = decoded.get(src);
  const ready = cached && cached.complete && cached.naturalWidth > 0 ? cached : undefined;
  useEffect(() => {
    if (!src) return;
    const img = pictureFor(owner, src);
    if (ready) return;
    let live = true;
    picturesWaiting.update((n) => n + 1);
    const done = () => {
      if (!live) return;
      live = false;
      picturesWaiting.update((n) => n - 1);
      setLoaded((n) => n + 1);
    };
    img.addEventListener('load', done);
    img.addEventListener('error', done);
    return () => {
      img.removeEventListener('load', done);
      img.removeEventListener('error', done);
      if (live) {
        live = false;
        picturesWaiting.update((n) => n - 1);
      }
    };
  }, [owner, src, ready]);
  useEffect(() => () => forgetPictures(owner), [owner]);
  return ready;
}
