// What a job reads of the canvas: its objects, work area, processing groups and guides. The
// page follows these alone, so a pan, a zoom or a new selection does not render it all again
// (the canvas's first fit of its view did so before the page was usable).
import { useRef, useSyncExternalStore } from 'react';
import { designStore, type DesignStore } from '../canvas/store';
import type { Design } from './prepare';

export function useJobDesign(store: DesignStore = designStore): Design {
  const last = useRef<{ from: readonly unknown[]; design: Design } | null>(null);
  const snapshot = () => {
    const { objects, workArea, processingGroups, guides } = store.getState();
    const from = [objects, workArea, processingGroups, guides];
    if (last.current && last.current.from.every((v, i) => v === from[i])) return last.current.design;
    const design: Design = { objects: [...objects], area: workArea, groups: [...processingGroups], guides };
    last.current = { from, design };
    return design;
  };
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
}
