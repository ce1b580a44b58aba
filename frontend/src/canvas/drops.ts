// What is dropped on the canvas: files, each in turn, or a link to an SVG on the web.

import { droppedSvgAddress, importShown, IMPORT_STEPS, isSvgFile, pictureFromFile, pictureFromUrl } from './imports';
import { admitFile, placePicture, type PlaceEnv } from './placing';
import { notice } from './notify';
import { showImportWarnings } from './importNotices';
import { pdfRejection } from '../frame/PdfRejectedDialog';
import type { DesignStore } from './store';

export interface Dropped {
  files: File[];
  uriList: string;
  text: string;
}

export function droppedData(dt: DataTransfer): Dropped {
  return { files: Array.from(dt.files), uriList: dt.getData('text/uri-list'), text: dt.getData('text/plain') };
}

export async function dropIntoDesign(store: DesignStore, drop: Dropped, placeEnv: PlaceEnv = {}): Promise<void> {
  const env: PlaceEnv = { ...placeEnv, dropped: true };
  if (drop.files.length === 0) {
    const url = droppedSvgAddress(drop.uriList, drop.text);
    if (!url) return;
    const r = await pictureFromUrl(url);
    if (!r.ok) notice('error', r.message);
    else await placePicture(store, r.picture, env);
    return;
  }
  for (const file of drop.files) {
    const svg = isSvgFile(file);
    if (!admitFile(svg, file.name, env)) continue;
    await importShown(file.name.replace(/\.[^.]+$/, ''), async (progress) => {
      const r = await pictureFromFile(file, undefined, progress);
      if (!r.ok) {
        // A refused PDF opens the same dialog with its reasons as one chosen through the menu.
        if (r.rejectedReasons) pdfRejection.set(r.rejectedReasons);
        else notice('error', r.message);
        return;
      }
      await progress(IMPORT_STEPS.length, IMPORT_STEPS[IMPORT_STEPS.length - 1]);
      if (!(await placePicture(store, r.picture, env))) return;
      if (r.notice) notice('success', r.notice);
      showImportWarnings(r.warnings);
    });
  }
}
