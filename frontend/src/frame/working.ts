// Work that can take more than a moment (an import, a dialog loading its data, a generation),
// shown while it runs so the page never looks stuck: what is being done, and for work in steps,
// which step of how many.
//
// Use: `const w = startWork('Importing logo', 3); w.step(1, 'Cleaning the SVG'); await painted();
// ...; w.done()`, or `await withWork('Loading materials', () => call(...))`. `<WorkingStatus/>`
// (mounted once by the frame) shows them.
import { createStore } from './store';

export interface Work {
  id: number;
  label: string;
  /** The step being done, from 1, and how many there are; absent for work without steps. */
  step?: number;
  steps?: number;
  detail?: string;
}

export const works = createStore<Work[]>([]);

let nextId = 1;

export interface WorkHandle {
  step(step: number, detail?: string): void;
  done(): void;
}

export function startWork(label: string, steps?: number): WorkHandle {
  const id = nextId++;
  works.update((list) => [...list, { id, label, steps: steps && steps > 1 ? steps : undefined }]);
  const change = (patch: Partial<Work>) =>
    works.update((list) => (list.some((w) => w.id === id) ? list.map((w) => (w.id === id ? { ...w, ...patch } : w)) : list));
  return {
    step: (step, detail) => change({ step: Math.max(1, Math.round(step)), detail }),
    done: () => works.update((list) => (list.some((w) => w.id === id) ? list.filter((w) => w.id !== id) : list)),
  };
}

/** Runs `fn` with its work shown, taken away however it ends. */
export async function withWork<T>(label: string, fn: (w: WorkHandle) => Promise<T>, steps?: number): Promise<T> {
  const w = startWork(label, steps);
  try {
    await painted();
    return await fn(w);
  } finally {
    w.done();
  }
}

/**
 * Resolves once the browser had a chance to paint: long synchronous steps run after it, so the
 * status set before them is on screen while they run.
 */
export function painted(): Promise<void> {
  return new Promise((resolve) => {
    const after = () => setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === 'function' && typeof document !== 'undefined' && !document.hidden) {
      // A hidden page gets no frames; the timer still lets it go on.
      const fallback = setTimeout(resolve, 50);
      requestAnimationFrame(() => {
        clearTimeout(fallback);
        after();
      });
    } else after();
  });
}
