// What the import dialog tells about a file besides the picture: the converter's warnings that
// come with a converted PDF or DXF, and why a file could not be imported ("import-failed").
import { on } from '../backend';
import { notice } from './notify';

/** Shows the fourth value of "image-selected", when it is a list of warnings. */
export function showImportWarnings(warnings: unknown): void {
  if (!Array.isArray(warnings)) return;
  for (const w of warnings) notice('warning', String(w));
}

/** Shows every "import-failed" as an error notice; returns the unsubscribe function. */
export function listenForImportFailures(subscribe: typeof on = on): () => void {
  return subscribe('import-failed', (message) => notice('error', String(message)));
}
