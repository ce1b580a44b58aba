// The canvas's preferences, read on use from the page's stored preferences.

import { getPref } from '../prefs/prefs';

export interface CanvasPrefs {
  nudgeStepMM: number;
  snap: { enabled: boolean; grid: boolean; center: boolean; edges: boolean; distanceReadout: boolean };
  showRulers: boolean;
  showRulerCrosshair: boolean;
  gridContrast: boolean;
}

export function canvasPrefs(): CanvasPrefs {
  const step = getPref('nudgeStepMM');
  return {
    nudgeStepMM: Number.isFinite(step) && step > 0 ? step : 1,
    snap: {
      enabled: getPref('snap.enabled'),
      grid: getPref('snap.grid'),
      center: getPref('snap.center'),
      edges: getPref('snap.edges'),
      distanceReadout: getPref('snap.distanceReadout'),
    },
    showRulers: getPref('precision.showRulers'),
    showRulerCrosshair: getPref('precision.showRulerCrosshair'),
    gridContrast: getPref('gridContrast'),
  };
}
