// Connects the canvas to the page frame: the menu's and the keys' actions by name, the active
// machine's work area and grid, the grid preference, new projects and the unsaved flag.

import { onAction, onMenuAction, type MenuActionType } from '../frame/actions';
import { designResets } from '../frame/defaults';
import { machine, markUnsaved } from '../frame/state';
import { getPref, subscribePrefs } from '../prefs/prefs';
import { designStore, type DesignStore } from './store';
import { claimSystemClipboard, pasteFromClipboard } from './paste';
import { notice } from './notify';

export const GUIDE_PROTECTED = 'This guide cannot be deleted.';

/** Menu actions the canvas carries out (the grid switch is the frame's preference). */
export const CANVAS_MENU_ACTIONS: MenuActionType[] = [
  'edit.undo', 'edit.redo', 'edit.cut', 'edit.copy', 'edit.paste', 'edit.selectAll',
  'edit.rotateCW', 'edit.rotateCCW', 'edit.flipHorizontal', 'edit.flipVertical',
  'view.zoomIn', 'view.zoomOut', 'view.resetView', 'view.recenterView',
];

function canvasAction(store: DesignStore, t: MenuActionType): () => void | Promise<void> {
  if (t === 'edit.paste') return () => pasteFromClipboard(store);
  if (t === 'edit.copy' || t === 'edit.cut') {
    return () => {
      const copying = store.getState().selection.length > 0;
      store.run(t);
      if (copying) claimSystemClipboard();
    };
  }
  return () => void store.run(t);
}

export function connectCanvasToFrame(store: DesignStore = designStore): () => void {
  const offs = CANVAS_MENU_ACTIONS.map((t) => onMenuAction(t, canvasAction(store, t)));
  const applySetup = () => {
    const s = machine.get().setup;
    const { workArea, gridMM } = store.getState();
    if (!s || (s.widthMM === workArea.widthMM && s.heightMM === workArea.heightMM && s.gridSquareMM === gridMM)) return;
    store.setWorkArea({ widthMM: s.widthMM, heightMM: s.heightMM }, s.gridSquareMM);
  };
  const applyGrid = () => {
    const showGrid = getPref('showGrid');
    if (showGrid !== store.getState().view.showGrid) store.setView({ showGrid });
  };
  applySetup();
  applyGrid();
  // Any change of the objects, groups, guides or processing groups is an unsaved change of the
  // project; a change of the selection alone is not (nothing in the file changes), nor is
  // emptying the design for a new project.
  let resetting = false;
  let seen = store.getState().revision;
  const watchChanges = () => {
    const { revision } = store.getState();
    if (!resetting && revision !== seen) markUnsaved();
    seen = revision;
  };
  const reset = () => {
    resetting = true;
    try {
      store.reset();
    } finally {
      resetting = false;
    }
  };
  offs.push(onAction('template.deleteGuide', () => {
    if (store.deleteSelectedGuide() === 'protected') notice('warning', GUIDE_PROTECTED);
  }));
  offs.push(machine.subscribe(applySetup), subscribePrefs(applyGrid), designResets.subscribe(reset), store.subscribe(watchChanges));
  return () => offs.forEach((off) => off());
}
