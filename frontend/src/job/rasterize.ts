// Drawing an entry into a bitmap in the page: the rotated box at the entry's DPI, SVG on white,
// bitmaps rotated and mirrored about their centre with high-quality smoothing. The size is
// checked against the bound before any canvas is made, and results are cached per object.

import { rotatedBounds, type Adjustments } from '../canvas/model';
import { applyAdjustments, isDefaultAdjustments } from './adjust';
import type { EntryPlan, JobObject } from './prepare';
import { svgOf } from './prepare';
import { placementOf, rasterSize } from './payload';
import type { WorkArea } from '../canvas/model';
import { orientedSvg } from './svgwrap';

export type RasterOutcome = { ok: true; dataUrl: string } | { ok: false; message: string; bound: boolean };

/** Draws a source (an image URL) into a PNG data URL; replaced in tests. */
export type Painter = (job: PaintJob) => Promise<string>;

export interface PaintJob {
  width: number;
  height: number;
  /** URL of the picture to draw. */
  url: string;
  /** The picture is an SVG already framed by the box: draw it to fill the canvas. */
  framed: boolean;
  /** For bitmaps: size of the object's own rectangle in output pixels, and its orientation. */
  objectWidth: number;
  objectHeight: number;
  rotation: number;
  scaleX: number;
  scaleY: number;
  adjustments?: Adjustments;
}

// A short, stable digest of a long text (data URLs, markup) for the cache key.
function digest(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return `${text.length}:${(h >>> 0).toString(16)}`;
}

export function rasterKey(e: EntryPlan, width: number, height: number): string {
  const o = e.object;
  return JSON.stringify([
    width, height, o.width, o.height, o.rotation, o.scaleX, o.scaleY, o.adjustments,
    e.effectiveMode, e.dpi, e.channel, digest(e.rasterSvg ?? (svgOf(o) || o.src)),
  ]);
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('the picture could not be loaded'));
    img.src = url;
  });
}

/** The real painter: a 2-D canvas, released as soon as its PNG is taken. */
export const canvasPainter: Painter = async (job) => {
  const img = await loadImage(job.url);
  const canvas = document.createElement('canvas');
  canvas.width = job.width;
  canvas.height = job.height;
  try {
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no drawing context for a canvas of this size');
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    if (job.framed) {
      ctx.drawImage(img, 0, 0, job.width, job.height);
    } else {
      ctx.translate(job.width / 2, job.height / 2);
      ctx.rotate((job.rotation * Math.PI) / 180);
      ctx.scale(job.scaleX, job.scaleY);
      ctx.drawImage(img, -job.objectWidth / 2, -job.objectHeight / 2, job.objectWidth, job.objectHeight);
    }
    if (job.adjustments && !isDefaultAdjustments(job.adjustments)) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      const pixels = ctx.getImageData(0, 0, job.width, job.height);
      applyAdjustments(pixels.data, job.adjustments);
      ctx.putImageData(pixels, 0, 0);
    }
    const url = canvas.toDataURL('image/png');
    if (!url.startsWith('data:image/png')) throw new Error('the canvas gave no PNG');
    return url;
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
};

export class Rasterizer {
  private cache = new Map<string, { key: string; dataUrl: string }>();

  constructor(private readonly paint: Painter = canvasPainter) {}

  async rasterize(e: EntryPlan, area: WorkArea): Promise<RasterOutcome> {
    const place = placementOf(e.object, area);
    const size = rasterSize(e.object.name, place.widthMM, place.heightMM, e.dpi);
    if (!size.ok) return { ok: false, message: size.message, bound: true };
    const key = rasterKey(e, size.width, size.height);
    const slot = `${e.object.id}\u0000${e.channel}`;
    const cached = this.cache.get(slot);
    if (cached && cached.key === key) return { ok: true, dataUrl: cached.dataUrl };
    let url = '';
    try {
      const job = paintJob(e.object, e.rasterSvg ?? svgOf(e.object), size.width, size.height);
      url = job.url;
      const dataUrl = await this.paint(job);
      this.cache.set(slot, { key, dataUrl });
      return { ok: true, dataUrl };
    } catch (err) {
      return { ok: false, message: err instanceof Error ? err.message : String(err), bound: false };
    } finally {
      if (url.startsWith('blob:')) URL.revokeObjectURL(url);
    }
  }

  /** Drops cached bitmaps of objects no longer in the design. */
  retain(ids: Set<string>): void {
    for (const slot of this.cache.keys()) if (!ids.has(slot.split('\u0000')[0])) this.cache.delete(slot);
  }
}

function paintJob(o: JobObject, markup: string, width: number, height: number): PaintJob {
  const box = rotatedBounds(o, o.rotation);
  const kx = box.width > 0 ? width / box.width : 1;
  const ky = box.height > 0 ? height / box.height : 1;
  const base = { width, height, objectWidth: o.width * kx, objectHeight: o.height * ky, rotation: o.rotation, scaleX: o.scaleX, scaleY: o.scaleY, adjustments: o.adjustments };
  if (markup !== '') {
    const framed = orientedSvg(markup, o, { pixelSize: { width, height }, background: '#ffffff' });
    if (!framed) throw new Error('the SVG markup has no svg root');
    const url = URL.createObjectURL(new Blob([framed], { type: 'image/svg+xml' }));
    return { ...base, url, framed: true };
  }
  if (!o.src) throw new Error('the object has no picture');
  return { ...base, url: o.src, framed: false };
}
