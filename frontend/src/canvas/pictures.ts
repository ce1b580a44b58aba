// Decoded pictures for the canvas, one per data URL, shared by every object showing it.

import { useEffect, useState } from 'react';

const cache = new Map<string, HTMLImageElement>();

export function usePicture(src: string): HTMLImageElement | undefined {
  const [, setLoaded] = useState(0);
  const cached = cache.get(src);
  const ready = cached && cached.complete && cached.naturalWidth > 0 ? cached : undefined;
  useEffect(() => {
    if (!src || ready) return;
    let img = cache.get(src);
    if (!img) {
      img = new Image();
      img.decoding = 'async';
      img.src = src;
      cache.set(src, img);
    }
    let live = true;
    const done = () => live && setLoaded((n) => n + 1);
    img.addEventListener('load', done);
    return () => {
      live = false;
      img!.removeEventListener('load', done);
    };
  }, [src, ready]);
  return ready;
}
