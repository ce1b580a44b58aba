// Turning what an import delivers (the "image-selected" values, a dropped file, a converted PDF
// or DXF) into a picture the store can place. SVG is sanitised here, before anything shows it.

import { call, errorText, type PdfConversion } from '../backend';
import { dataUrlMime, decodeDataUrlText, displayMarkupOf, sanitizedRoot, sanitizedRootInSlices, soleEmbeddedRaster } from './svg';
import { sliceClock } from '../frame/slices';
import { painted, startWork } from '../frame/working';
import { cleanSvgDataUrl, cleanSvgDataUrlInSlices } from '../frame/sanitize';
import { noteChannels } from '../job/channels';
import { prepareDrawingMarkup } from './pictures';

/** A loaded picture, ready to be placed. */
export interface Picture {
  src: string;
  /** Size in pixels of the source picture. */
  width: number;
  height: number;
  svgMarkup: string;
  sourceFormat: string;
  name: string;
}

export type ImportResult = { ok: true; picture: Picture } | { ok: false; message: string };

/** Natural size of a raster data URL; the browser decodes it. */
export type Measure = (src: string) => Promise<{ width: number; height: number }>;

export const measureImage: Measure = (src) =>
  new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => reject(new Error('the picture could not be decoded'));
    img.src = src;
  });

const FORMAT_BY_MIME: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpeg',
  'image/jpg': 'jpeg',
  'image/webp': 'webp',
  'image/bmp': 'bmp',
  'image/x-ms-bmp': 'bmp',
  'image/gif': 'gif',
  'image/svg+xml': 'svg',
};

/** A vector picture from SVG markup; fails for text that is not a drawable SVG document. */
export function svgPicture(markup: string, sourceFormat: string, name = ''): ImportResult {
  const root = sanitizedRoot(markup);
  return root ? pictureOfRoot(root, sourceFormat, name) : { ok: false, message: NOT_SVG };
}

const NOT_SVG = 'The file is not an SVG document.';

// The document is parsed once: the kept markup and the shown picture both come from this root.
function pictureOfRoot(root: SVGSVGElement, sourceFormat: string, name: string): ImportResult {
  const drawing = drawingOfRoot(root);
  if (!drawing) return { ok: false, message: NO_SIZE };
  return { ok: true, picture: pictureOf(drawing, cleanSvgDataUrl(drawing.shown.markup), sourceFormat, name) };
}

const NO_SIZE = 'The SVG document has no size.';

function drawingOfRoot(root: SVGSVGElement) {
  const clean = new XMLSerializer().serializeToString(root);
  noteChannels(clean, root);
  const shown = displayMarkupOf(root, clean);
  return shown && { clean, shown };
}

function pictureOf(drawing: NonNullable<ReturnType<typeof drawingOfRoot>>, src: string, sourceFormat: string, name: string): Picture {
  const { clean, shown } = drawing;
  return { src, width: shown.width, height: shown.height, svgMarkup: clean, sourceFormat, name };
}

/** The steps of an import, each reported before it runs. */
export const IMPORT_STEPS = ['Reading the file', 'Cleaning the drawing', 'Preparing the picture', 'Placing it on the canvas'] as const;

/** Told which step of `IMPORT_STEPS` (from 1) is about to run; resolves once it may be seen. */
export type ImportProgress = (step: number, detail: string) => Promise<void> | void;

const noProgress: ImportProgress = () => undefined;

/**
 * `svgPicture` in steps, the page painting between them and within the drawing's check, so a
 * large drawing shows its progress.
 */
export async function svgPictureInSteps(markup: string, sourceFormat: string, name: string, progress: ImportProgress): Promise<ImportResult> {
  await progress(2, IMPORT_STEPS[1]);
  const clock = sliceClock();
  const root = await sanitizedRootInSlices(markup, clock);
  if (!root) return { ok: false, message: NOT_SVG };
  await progress(3, IMPORT_STEPS[2]);
  const drawing = drawingOfRoot(root);
  if (!drawing) return { ok: false, message: NO_SIZE };
  // Writing a large drawing out and handing it to the backend each take a good part of a
  // slice: the page paints between them.
  if (clock.due()) await clock.next();
  // The backend reads a large drawing for its canvas bitmap while its data URL is made.
  const prepared = prepareDrawingMarkup(drawing.shown.markup);
  if (clock.due()) await clock.next();
  const src = await cleanSvgDataUrlInSlices(drawing.shown.markup, clock);
  prepared(src);
  return { ok: true, picture: pictureOf(drawing, src, sourceFormat, name) };
}

/**
 * Runs an import with its steps shown ("Importing logo (step 2 of 4)"), the page painting before
 * each one, and the status taken away however it ends.
 */
export async function importShown<T>(name: string, run: (progress: ImportProgress) => Promise<T>): Promise<T> {
  const work = startWork(name ? `Importing ${name}` : 'Importing', IMPORT_STEPS.length);
  try {
    return await run(async (step, detail) => {
      work.step(step, detail);
      await painted();
    });
  } finally {
    work.done();
  }
}

/** A raster picture from a data URL. */
export async function rasterPicture(src: string, sourceFormat: string, name = '', measure: Measure = measureImage): Promise<ImportResult> {
  if (!/^data:image\//i.test(src)) return { ok: false, message: 'The picture is not an image.' };
  try {
    const { width, height } = await measure(src);
    if (!(width > 0) || !(height > 0)) return { ok: false, message: 'The picture has no size.' };
    return { ok: true, picture: { src, width, height, svgMarkup: '', sourceFormat, name } };
  } catch (e) {
    return { ok: false, message: errorText(e) };
  }
}

/** SVG converted from a PDF page or a DXF drawing: a lone embedded raster becomes that raster. */
async function convertedPicture(markup: string, kind: string, name: string, measure: Measure): Promise<ImportResult> {
  const vector = svgPicture(markup, kind, name);
  if (!vector.ok) return vector;
  const raster = soleEmbeddedRaster(vector.picture.svgMarkup);
  return raster ? rasterPicture(raster, kind, name, measure) : vector;
}

/** The values of an "image-selected" event. */
export async function pictureFromSelection(
  dataUrl: string,
  svgMarkup?: string | null,
  kind?: string | null,
  measure: Measure = measureImage,
  fileName: unknown = '',
  progress: ImportProgress = noProgress,
): Promise<ImportResult> {
  if (typeof dataUrl !== 'string') return { ok: false, message: 'The import sent no picture.' };
  await progress(1, IMPORT_STEPS[0]);
  // The file's base name names the import.
  const name = typeof fileName === 'string' ? fileName.trim() : '';
  const mime = dataUrlMime(dataUrl);
  if (kind === 'pdf' || kind === 'dxf') {
    const markup = svgMarkup ?? decodeDataUrlText(dataUrl) ?? '';
    return convertedPicture(markup, kind, name, measure);
  }
  if (mime === 'image/svg+xml' || kind === 'svg') {
    const markup = svgMarkup ?? decodeDataUrlText(dataUrl);
    if (markup === undefined) return { ok: false, message: 'The SVG could not be read.' };
    return svgPictureInSteps(markup, 'svg', name, progress);
  }
  return rasterPicture(dataUrl, FORMAT_BY_MIME[mime] ?? (mime.replace(/^image\//, '') || 'png'), name, measure);
}

function readAs(file: Blob, how: 'text' | 'dataUrl'): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error('the file could not be read'));
    if (how === 'text') r.readAsText(file);
    else r.readAsDataURL(file);
  });
}

function base64Of(dataUrl: string): string {
  return dataUrl.slice(dataUrl.indexOf(',') + 1);
}

export type DropOutcome =
  | { ok: true; picture: Picture; notice?: string; /** What the converter left out or changed, each shown. */ warnings?: string[] }
  | { ok: false; message: string; rejectedReasons?: string[] };

/** A file dropped on the canvas, converted by the backend where it must be. */
export async function pictureFromFile(file: File, measure: Measure = measureImage, progress: ImportProgress = noProgress): Promise<DropOutcome> {
  const lower = file.name.toLowerCase();
  const name = file.name.replace(/\.[^.]+$/, '');
  try {
    if (lower.endsWith('.dxf')) {
      const conv = await call('ConvertDxfToSvg', base64Of(await readAs(file, 'dataUrl')));
      const r = await convertedPicture(conv.svgMarkup, 'dxf', name, measure);
      return r.ok ? { ...r, notice: 'DXF imported (beta)', warnings: conv.warnings ?? [] } : { ok: false, message: `DXF import failed: ${r.message}` };
    }
    if (lower.endsWith('.pdf')) {
      const conv: PdfConversion = await call('ConvertPdfToSvg', base64Of(await readAs(file, 'dataUrl')));
      if (conv.rejected) return { ok: false, message: 'PDF rejected', rejectedReasons: conv.reasons };
      const r = await convertedPicture(conv.svgMarkup, 'pdf', name, measure);
      if (!r.ok) return { ok: false, message: `PDF import failed: ${r.message}` };
      const notice = r.picture.svgMarkup ? 'PDF imported as vector paths' : 'PDF imported as raster image';
      return { ...r, notice, warnings: conv.warnings ?? [] };
    }
    if (isSvgFile(file)) {
      await progress(1, IMPORT_STEPS[0]);
      const r = await svgPictureInSteps(await readAs(file, 'text'), 'svg', name, progress);
      return r.ok ? r : { ok: false, message: r.message };
    }
    const url = await readAs(file, 'dataUrl');
    const ext = lower.includes('.') ? lower.slice(lower.lastIndexOf('.') + 1) : '';
    const format = FORMAT_BY_MIME[dataUrlMime(url)] ?? ext;
    const r = await rasterPicture(url, format, name, measure);
    return r.ok ? r : { ok: false, message: r.message };
  } catch (e) {
    const what = lower.endsWith('.dxf') ? 'DXF import failed: ' : lower.endsWith('.pdf') ? 'PDF import failed: ' : '';
    return { ok: false, message: what + errorText(e) };
  }
}

/** A file that RD mode takes: an SVG by name or type. */
export function isSvgFile(file: { name: string; type: string }): boolean {
  return file.name.toLowerCase().endsWith('.svg') || file.type === 'image/svg+xml';
}

/**
 * The web address of a dropped link to an SVG (the "text/uri-list" data, else the plain text),
 * or undefined: http and https only, the path ending in ".svg".
 */
export function droppedSvgAddress(uriList: string, plain = ''): string | undefined {
  const first = (text: string) => text.split(/\r?\n/).map((l) => l.trim()).find((l) => l !== '' && !l.startsWith('#'));
  const candidate = first(uriList) ?? first(plain);
  if (!candidate) return undefined;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return undefined;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return undefined;
  return url.pathname.toLowerCase().endsWith('.svg') ? url.href : undefined;
}

/** An SVG at a web address; the backend fetches it, since the page may not. */
export async function pictureFromUrl(url: string): Promise<ImportResult> {
  let name = '';
  try {
    name = decodeURIComponent(new URL(url).pathname.split('/').pop() ?? '').replace(/\.svg$/i, '');
  } catch {
    // a name is only a label
  }
  try {
    const markup = await call('FetchSvgFromUrl', url);
    const r = svgPicture(markup, 'svg', name);
    return r.ok ? r : { ok: false, message: `SVG download failed: ${r.message}` };
  } catch (e) {
    return { ok: false, message: `SVG download failed: ${errorText(e)}` };
  }
}
