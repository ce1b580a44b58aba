// Pasting onto the canvas: a picture on the system clipboard is placed like an import; without
// one the canvas's own clipboard of copied objects is pasted. Text fields keep their paste.
//
// In the application the native menu owns Ctrl+V, so the page hears "edit.paste" and asks the
// window shell for the clipboard's picture; in a plain browser the page's `paste` event carries it.

import { backendAvailable, clipboard } from '../backend';
import { isTextField } from '../frame/textedit';
import { rasterPicture, type Measure, measureImage } from './imports';
import { placePicture, type PlaceEnv } from './placing';
import { notice } from './notify';
import type { DesignStore } from './store';

const PASTED_FORMATS: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpeg', 'image/webp': 'webp' };

export const PASTED_NAME = 'Pasted picture';

/** The picture a paste carries, if it carries one. */
export function pastedPictureFile(data: DataTransfer | null): File | undefined {
  if (!data) return undefined;
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== 'file' || !(item.type in PASTED_FORMATS)) continue;
    const file = item.getAsFile();
    if (file) return file;
  }
  return Array.from(data.files ?? []).find((f) => f.type in PASTED_FORMATS);
}

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error('the picture could not be read'));
    r.readAsDataURL(file);
  });
}

export interface PasteEnv extends PlaceEnv {
  measure?: Measure;
}

/** Places a pasted picture given as a data URL. */
export async function pastePictureUrl(store: DesignStore, url: string, env: PasteEnv = {}): Promise<boolean> {
  const mime = /^data:([^;,]+)/i.exec(url)?.[1].toLowerCase() ?? '';
  const r = await rasterPicture(url, PASTED_FORMATS[mime] ?? 'png', PASTED_NAME, env.measure ?? measureImage);
  if (!r.ok) {
    notice('error', `The pasted picture could not be placed: ${r.message}`);
    return false;
  }
  return placePicture(store, r.picture, env);
}

/** The page's `paste` event (plain browser, or a paste the web view itself starts). */
export async function onPagePaste(store: DesignStore, e: ClipboardEvent, focused: Element | null, env: PasteEnv = {}): Promise<void> {
  if (e.defaultPrevented || isTextField(focused)) return;
  const file = pastedPictureFile(e.clipboardData);
  e.preventDefault();
  if (!file) {
    store.paste();
    return;
  }
  try {
    await pastePictureUrl(store, await readDataUrl(file), env);
  } catch (err) {
    notice('error', `The pasted picture could not be read: ${err instanceof Error ? err.message : String(err)}`);
  }
}

export function listenForPastes(store: DesignStore, target: Window = window): () => void {
  const onPaste = (e: ClipboardEvent) => void onPagePaste(store, e, target.document.activeElement);
  target.addEventListener('paste', onPaste);
  return () => target.removeEventListener('paste', onPaste);
}

/** The picture on the system clipboard as a PNG data URL, '' when it holds none. */
export type ReadClipboardImage = () => Promise<string>;

export const readSystemImage: ReadClipboardImage = async () => {
  if (!backendAvailable()) return '';
  const read = window.quorvel?.clipboard.readImage;
  return typeof read === 'function' ? read() : '';
};

/** "edit.paste" on the canvas: the system clipboard's picture first, else the copied objects. */
export async function pasteFromClipboard(store: DesignStore, readImage: ReadClipboardImage = readSystemImage, env: PasteEnv = {}): Promise<void> {
  let url = '';
  try {
    url = await readImage();
  } catch {
    // an unreadable clipboard holds no picture for us
  }
  if (url) await pastePictureUrl(store, url, env);
  else store.paste();
}

/**
 * After the canvas copies objects the system clipboard must not still offer an older picture,
 * or the next paste would place that instead: copying takes the clipboard over.
 */
export function claimSystemClipboard(): void {
  if (backendAvailable()) void clipboard.writeText('').catch(() => undefined);
}
