// The page's one job store and its wiring: backend stream events, the Export menu actions and
// the design's changes. Screens read the state with useJob().

import { useEffect, useSyncExternalStore } from 'react';
import { call, on } from '../backend';
import type { Design } from './prepare';
import { JobStore, type JobDeps, type JobState } from './store';

const defaultDeps: JobDeps = {
  // Replaced through jobStore.setDeps by the frame's notices; until then nothing is lost.
  notify: (kind, text) => (kind === 'error' ? console.error(text) : console.warn(text)),
  confirm: async (_title, text) => window.confirm(text),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  flagsChanged: (() => {
    let exportEnabled = false;
    return (generated: boolean) => {
      if (generated === exportEnabled) return;
      exportEnabled = generated;
      // The Export menu follows the generated flag; a failure there must not stop the page.
      call('SetExportEnabled', generated).catch(() => {});
    };
  })(),
};

export const jobStore = new JobStore(defaultDeps);

export function useJob(): JobState {
  return useSyncExternalStore(jobStore.subscribe, jobStore.getState);
}

/** The menu actions this store answers, by "menu:action" type. */
export function exportAction(type: string, projectName: string): (() => Promise<void>) | undefined {
  switch (type) {
    case 'export.gcode':
      return () => jobStore.exportGCode(projectName);
    case 'export.previewSvg':
      return () => jobStore.exportPreviewSvg(projectName);
    case 'export.previewPng':
      return () => jobStore.exportPreviewPng(projectName);
    default:
      return undefined;
  }
}

/** Keeps the store in step with the design and the backend while the job screens are mounted. */
export function useJobWiring(design: Design, projectName: string): void {
  useEffect(() => {
    const offs = [
      on('stream-progress', (p) => jobStore.streamProgress(Number(p))),
      on('stream-status', (s) => jobStore.streamStatus(String(s))),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  useEffect(() => {
    const off = on('menu:action', (a) => {
      const run = a && typeof a.type === 'string' ? exportAction(a.type, projectName) : undefined;
      if (run) void run();
    });
    return off;
  }, [projectName]);

  useEffect(() => jobStore.designChanged(design), [design]);
}
