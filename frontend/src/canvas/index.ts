// The design canvas and the design it edits.
//
//   <DesignCanvas/>                 the canvas with its tool strip; fills the box it is given
//   useDesign()                     React hook: { objects, selection, groups, workArea, gridMM, revision, view, ... }
//   designStore.getState()          the same snapshot outside React; designStore.subscribe(fn) to follow it
//   designStore.setWorkArea({ widthMM, heightMM }, gridMM)   from the active machine profile
//   designStore.run('edit.undo')    the canvas's actions by name (DESIGN_ACTIONS), for menu and keys
//   designStore.reset()             a new project: no objects, no history
// Objects are CanvasObject records in canvas pixels (PX_PER_MM per mm), Y down from the work
// area's top edge; toUserMM gives millimetres with Y up from the bottom edge.

export { DesignCanvas, listenForImports } from './DesignCanvas';
export { designStore, useDesign, DesignStore, DESIGN_ACTIONS, type DesignActionName, type DesignState, type DesignView } from './store';
export { connectCanvasToFrame } from './wiring';
export * from './model';
export type { Group } from './edit';
