// The canvas's tool strip: import, undo and redo, the selection's position and size in
// millimetres (Y up from the bottom edge), rotation, quarter turns, mirroring, grouping,
// alignment to the centre and corners, resets, and the view's zoom, grid and canvas settings. Buttons run the store's named actions.

import { useState, type ReactNode } from 'react';
import {
  Crosshair, Grid2x2, Group as GroupIcon, Grid3x3, Layers, ImagePlus, Link, LinkOff, Maximize, MirrorRectangular,
  Redo2, RotateCcw, RotateCw, Trash, Undo2, Ungroup, ZoomIn, ZoomOut,
} from 'lucide-react';
import { call, errorText } from '../backend';
import { importDialogOperation } from '../frame/machine';
import { machine } from '../frame/state';
import { mmToPx, pxToMm, toUserMM } from './model';
import { selectionBox } from './edit';
import { useDesign, type DesignStore, type DesignActionName } from './store';
import { notice } from './notify';
import { getPref, setPref } from '../prefs/prefs';
import { AddMenu } from './AddMenu';
import { MMField } from './MMField';
import { CodeMenu } from './CodeMenu';
import { AdjustMenu, AlignMenu, CanvasSettingsMenu, ResetMenu } from './CanvasMenus';
import { useDropdownSide } from './dropdownSide';

function Btn({ title, onClick, disabled, children, testId }: { title: string; onClick: () => void; disabled?: boolean; children: ReactNode; testId?: string }) {
  return (
    <button type="button" className="btn btn-ghost btn-xs btn-square" title={title} aria-label={title} onClick={onClick} disabled={disabled} data-testid={testId}>
      {children}
    </button>
  );
}

function StepRepeatMenu({ store, disabled }: { store: DesignStore; disabled: boolean }) {
  const [o, setO] = useState({ rows: 2, columns: 2, gapX: 5, gapY: 5 });
  const num = (k: keyof typeof o, lo: number, hi: number) => (
    <input type="number" min={lo} max={hi} className="input input-xs w-16" value={o[k]} aria-label={k}
      onChange={(e) => setO({ ...o, [k]: Math.min(hi, Math.max(lo, Number(e.target.value) || 0)) })} />
  );
  const side = useDropdownSide();
  return (
    <div {...side}>
      <div tabIndex={0} role="button" className={`btn btn-ghost btn-xs btn-square ${disabled ? 'btn-disabled' : ''}`} title="Step and repeat">
        <Grid2x2 size={16} />
      </div>
      <div tabIndex={0} className="dropdown-content z-20 grid w-56 grid-cols-2 gap-1 rounded-box bg-base-100 p-3 text-xs shadow-lg">
        <span>Rows</span>{num('rows', 1, 20)}
        <span>Columns</span>{num('columns', 1, 20)}
        <span>Gap X (mm)</span>{num('gapX', 0, 200)}
        <span>Gap Y (mm)</span>{num('gapY', 0, 200)}
        <button type="button" className="btn btn-primary btn-xs col-span-2" disabled={disabled}
          onClick={() => store.stepAndRepeat({ rows: o.rows, columns: o.columns, gapX: mmToPx(o.gapX), gapY: mmToPx(o.gapY) })}>
          Repeat
        </button>
      </div>
    </div>
  );
}

export function ObjectToolbar({ store, onToggleLayers }: { store: DesignStore; onToggleLayers: () => void }) {
  const { objects, selection, workArea, canUndo, canRedo, view } = useDesign(store);
  const [lockAspect, setLockAspect] = useState(true);
  const sel = objects.filter((o) => selection.includes(o.id));
  const one = sel.length === 1 ? sel[0] : undefined;
  const box = selectionBox(sel);
  const pos = box ? toUserMM(box, workArea) : undefined;
  const grouped = sel.some((o) => o.groupId !== undefined);
  const run = (name: DesignActionName) => () => store.run(name);

  const moveTo = (xMM: number | undefined, yMM: number | undefined) => {
    if (!box || !pos) return;
    const dx = xMM === undefined ? 0 : mmToPx(xMM - pos.xMM);
    // Larger Y in mm is further up, which is smaller canvas Y.
    const dy = yMM === undefined ? 0 : -mmToPx(yMM - pos.yMM);
    store.moveSelection(dx, dy);
  };

  const resize = (wMM: number | undefined, hMM: number | undefined) => {
    if (!one) return;
    let width = wMM === undefined ? one.width : mmToPx(Math.max(0.1, wMM));
    let height = hMM === undefined ? one.height : mmToPx(Math.max(0.1, hMM));
    if (lockAspect && one.height > 0) {
      const ratio = one.width / one.height;
      if (wMM !== undefined) height = width / ratio;
      else width = height * ratio;
    }
    // Keep the box's centre where it was.
    store.updateObject(one.id, { width, height, x: one.x + (one.width - width) / 2, y: one.y + (one.height - height) / 2 });
  };

  const importFile = () => call(importDialogOperation(machine.get().setup)).catch((e) => notice('error', errorText(e)));

  return (
    <div className="flex flex-wrap items-center gap-1 border-b border-base-300 bg-base-100 px-2 py-1" data-testid="canvas-toolbar">
      <Btn title="Import" onClick={() => void importFile()} testId="canvas-import"><ImagePlus size={16} /></Btn>
      <AddMenu store={store} />
      <CodeMenu store={store} />
      <Btn title="Undo" onClick={run('edit.undo')} disabled={!canUndo} testId="canvas-undo"><Undo2 size={16} /></Btn>
      <Btn title="Redo" onClick={run('edit.redo')} disabled={!canRedo} testId="canvas-redo"><Redo2 size={16} /></Btn>
      <div className="divider divider-horizontal mx-0" />
      <MMField label="X" value={pos?.xMM} onCommit={(v) => moveTo(v, undefined)} disabled={!box} testId="field-x" />
      <MMField label="Y" value={pos?.yMM} onCommit={(v) => moveTo(undefined, v)} disabled={!box} testId="field-y" />
      <MMField label="W" value={one ? pxToMm(one.width) : undefined} onCommit={(v) => resize(v, undefined)} disabled={!one} testId="field-w" />
      <Btn title={lockAspect ? 'Aspect locked' : 'Aspect free'} onClick={() => setLockAspect(!lockAspect)}>
        {lockAspect ? <Link size={14} /> : <LinkOff size={14} />}
      </Btn>
      <MMField label="H" value={one ? pxToMm(one.height) : undefined} onCommit={(v) => resize(undefined, v)} disabled={!one} testId="field-h" />
      <MMField
        label="°"
        step={1}
        value={one?.rotation}
        onCommit={(v) => one && store.updateObject(one.id, { rotation: ((v % 360) + 360) % 360 })}
        disabled={!one}
        testId="field-rotation"
      />
      <div className="divider divider-horizontal mx-0" />
      <Btn title="Rotate -90°" onClick={run('edit.rotateCCW')} disabled={!box} testId="canvas-rotate-ccw"><RotateCcw size={16} /></Btn>
      <Btn title="Rotate +90°" onClick={run('edit.rotateCW')} disabled={!box} testId="canvas-rotate-cw"><RotateCw size={16} /></Btn>
      <Btn title="Mirror horizontally" onClick={run('edit.flipHorizontal')} disabled={!box} testId="canvas-flip-h"><MirrorRectangular size={16} /></Btn>
      <Btn title="Mirror vertically" onClick={run('edit.flipVertical')} disabled={!box} testId="canvas-flip-v"><MirrorRectangular size={16} className="rotate-90" /></Btn>
      <Btn title="Centre in the work area" onClick={() => store.alignSelection('center')} disabled={!box}><Crosshair size={16} /></Btn>
      <AlignMenu store={store} disabled={!box} />
      <ResetMenu store={store} id={one?.id} />
      <AdjustMenu store={store} object={one} />
      <Btn title="Group" onClick={run('edit.group')} disabled={sel.length < 2} testId="canvas-group"><GroupIcon size={16} /></Btn>
      <Btn title="Ungroup" onClick={run('edit.ungroup')} disabled={!grouped} testId="canvas-ungroup"><Ungroup size={16} /></Btn>
      <StepRepeatMenu store={store} disabled={!box} />
      <Btn title="Delete" onClick={run('edit.delete')} disabled={!box}><Trash size={16} /></Btn>
      <Btn title="Layers" onClick={onToggleLayers} testId="canvas-layers"><Layers size={16} /></Btn>
      <div className="flex-1" />
      <Btn title="Zoom out" onClick={run('view.zoomOut')}><ZoomOut size={16} /></Btn>
      <span className="w-12 text-center text-xs tabular-nums">{Math.round(view.zoom * 100)}%</span>
      <Btn title="Zoom in" onClick={run('view.zoomIn')}><ZoomIn size={16} /></Btn>
      <Btn title="Fit the work area" onClick={run('view.resetView')}><Maximize size={16} /></Btn>
      <Btn title={view.showGrid ? 'Hide grid' : 'Show grid'} onClick={() => setPref('showGrid', !getPref('showGrid'))}><Grid3x3 size={16} /></Btn>
      <CanvasSettingsMenu />
      <span className="text-xs opacity-60" data-testid="work-area">{workArea.widthMM} × {workArea.heightMM} mm</span>
    </div>
  );
}

