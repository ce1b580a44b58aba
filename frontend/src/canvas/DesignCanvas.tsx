// The design canvas: the work area in millimetres (rulers with Y counted up from the bottom),
// grid, zoom and pan, and the objects of the design store with selection, dragging with
// snapping, and the transformer for resizing and rotating. It draws and forwards gestures; every
// change goes through the store, so menu, keys and buttons share one path.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import Konva from 'konva';
import { Group, Image as KImage, Layer, Line, Rect as KRect, Shape, Stage, Text as KText, Transformer } from 'react-konva';
import { designStore, useDesign, ZOOM_STEP, type DesignStore } from './store';
import { mmToPx, rotatedBounds, snapRect, toUserMM, workAreaRect, type CanvasObject, type Rect } from './model';
import { clampMove, selectionBox } from './edit';
import { canvasToScreen, fitWorkArea, RULER_SIZE, rulerTicks, screenToCanvas } from './view';
import { picturesWaiting, prepareLargeDrawing, useShownPicture } from './pictures';
import { useStore } from '../frame/store';
import { applyAdjustments, isDefaultAdjustments } from '../job/adjust';
import { importShown, IMPORT_STEPS, pictureFromSelection } from './imports';
import { dropIntoDesign, droppedData } from './drops';
import { listenForPastes } from './paste';
import { placePicture } from './placing';
import { RdNonSvgDialog } from './RdNonSvgDialog';
import { canvasPrefs } from './prefs';
import { subscribePrefs } from '../prefs/prefs';
import { notice } from './notify';
import { claimEvent } from '../frame/claims';
import { listenForImportFailures, showImportWarnings } from './importNotices';
import { connectCanvasToFrame } from './wiring';
import { ObjectToolbar } from './ObjectToolbar';
import { LayerPanel } from './LayerPanel';
import { FloatingPanel } from './FloatingPanel';
import { GuideLayer } from './GuideLayer';
import { StreamPathOverlay } from './StreamPathOverlay';
import { TemplateEditor } from './TemplateEditor';
import { customShapeToolOf } from './customShape';
import { CustomShapeDraft, CustomShapeHint, useCustomShape } from './CustomShapeDraft';

interface Drag {
  kind: 'move' | 'pan' | 'marquee';
  additive: boolean;
  startX: number;
  startY: number;
  panX: number;
  panY: number;
  objects: CanvasObject[];
}

interface DragPreview {
  dx: number;
  dy: number;
  guidesX: number[];
  guidesY: number[];
  /** The selection rectangle in canvas pixels, while one is drawn. */
  marquee?: { x: number; y: number; width: number; height: number };
}

const overlaps = (a: { x: number; y: number; width: number; height: number }, b: typeof a) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) return !['range', 'checkbox', 'radio', 'button', 'submit', 'reset', 'color', 'file'].includes(el.type);
  return (el as HTMLElement).isContentEditable === true;
}

/** Places what the import dialogs send ("image-selected") into the design, with the
 * converter's warnings shown, and shows why an import failed ("import-failed"). */
export function listenForImports(store: DesignStore = designStore): () => void {
  const offSelected = claimEvent('image-selected', (dataUrl, svgMarkup, kind, warnings, name) => {
    void importShown(typeof name === 'string' ? name.trim() : '', async (progress) => {
      const r = await pictureFromSelection(dataUrl, svgMarkup, kind, undefined, name, progress);
      if (!r.ok) notice('error', r.message);
      else {
        // The backend reads a large drawing while the page places it.
        prepareLargeDrawing(r.picture.src);
        await progress(IMPORT_STEPS.length, IMPORT_STEPS[IMPORT_STEPS.length - 1]);
        await placePicture(store, r.picture);
      }
      showImportWarnings(warnings);
    });
  });
  const offFailed = listenForImportFailures();
  return () => {
    offSelected();
    offFailed();
  };
}

function CanvasImage({ o, zoom, offset, onDown, nodeRef }: {
  o: CanvasObject;
  zoom: number;
  offset: { dx: number; dy: number } | undefined;
  onDown: (e: Konva.KonvaEventObject<MouseEvent>, id: string) => void;
  nodeRef: (id: string, node: Konva.Image | null) => void;
}) {
  const px = zoom * (window.devicePixelRatio || 1);
  const { img } = useShownPicture(o.id, o.src, { width: Math.abs(o.width * o.scaleX) * px, height: Math.abs(o.height * o.scaleY) * px });
  const node = useRef<Konva.Image | null>(null);
  const plain = isDefaultAdjustments(o.adjustments);
  const filters = useMemo(() => (plain ? [] : [(d: ImageData) => applyAdjustments(d.data, o.adjustments)]), [plain, o.adjustments]);
  // Konva filters work on a cached bitmap of the node; redo it whenever the look changes.
  useEffect(() => {
    const n = node.current;
    if (!n || !img) return;
    try {
      if (plain) n.clearCache();
      else n.cache({ pixelRatio: 2 });
    } catch {
      n.clearCache();
    }
  }, [img, plain, filters, o.width, o.height]);
  return (
    <KImage
      ref={(n) => {
        node.current = n;
        nodeRef(o.id, n);
      }}
      filters={filters}
      image={img}
      name="object"
      x={o.x + o.width / 2 + (offset?.dx ?? 0)}
      y={o.y + o.height / 2 + (offset?.dy ?? 0)}
      width={o.width}
      height={o.height}
      offsetX={o.width / 2}
      offsetY={o.height / 2}
      rotation={o.rotation}
      scaleX={o.scaleX}
      scaleY={o.scaleY}
      onMouseDown={(e) => onDown(e, o.id)}
    />
  );
}

export function DesignCanvas({ store = designStore }: { store?: DesignStore }) {
  const design = useDesign(store);
  const waiting = useStore(picturesWaiting);
  const { objects, selection, workArea, view, gridMM } = design;
  const shapeTool = customShapeToolOf(store);
  const drawingShape = useCustomShape(shapeTool);
  const boxRef = useRef<HTMLDivElement>(null);
  const stageRef = useRef<Konva.Stage>(null);
  const trRef = useRef<Konva.Transformer>(null);
  const nodes = useRef(new Map<string, Konva.Image>());
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [preview, setPreviewState] = useState<DragPreview | undefined>();
  const previewRef = useRef<DragPreview | undefined>(undefined);
  const setPreview = (p: DragPreview | undefined) => {
    previewRef.current = p;
    setPreviewState(p);
  };
  const [pointer, setPointer] = useState<{ x: number; y: number } | undefined>();
  const drag = useRef<Drag | undefined>(undefined);
  const spaceHeld = useRef(false);
  const [showLayers, setShowLayers] = useState(false);
  // Rulers, crosshair and read-out follow their switches at once.
  const [, prefsChanged] = useState(0);
  useEffect(() => subscribePrefs(() => prefsChanged((n) => n + 1)), []);
  const prefs = canvasPrefs();

  const area = workAreaRect(workArea);
  const selected = useMemo(() => new Set(selection), [selection]);

  // Follow the box the frame gives us. A first size (at the start, or shown again after the
  // preview) comes with its fit of the work area, in the same render: a fit a render later drew
  // the whole canvas once more before the page was usable.
  const fitted = useRef('');
  const fitKey = `${view.fitRequest}|${workArea.widthMM}|${workArea.heightMM}`;
  const latest = useRef({ workArea, fitKey });
  latest.current = { workArea, fitKey };
  useLayoutEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const measure = () => {
      const width = el.clientWidth, height = el.clientHeight;
      setSize({ width, height });
      store.setViewportSize(width, height);
      if (width === 0 || height === 0) fitted.current = '';
      else if (fitted.current === '') {
        fitted.current = latest.current.fitKey;
        store.setView(fitWorkArea(latest.current.workArea, width, height));
      }
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [store]);

  // Fit the work area whenever asked, or for a new work area; later resizes keep the view.
  const hasSize = size.width > 0 && size.height > 0;
  useEffect(() => {
    if (!hasSize || fitted.current === fitKey) return;
    fitted.current = fitKey;
    store.setViewportSize(size.width, size.height);
    store.setView(fitWorkArea(workArea, size.width, size.height));
  }, [fitKey, hasSize]);

  useEffect(() => listenForImports(store), [store]);
  useEffect(() => listenForPastes(store), [store]);
  useEffect(() => connectCanvasToFrame(store), [store]);

  // The transformer follows the selected nodes.
  useEffect(() => {
    const tr = trRef.current;
    if (!tr) return;
    const list = selection.map((id) => nodes.current.get(id)).filter((n): n is Konva.Image => n !== undefined);
    tr.nodes(list);
    tr.getLayer()?.batchDraw();
  }, [selection, objects, preview]);

  const nodeRef = useCallback((id: string, node: Konva.Image | null) => {
    if (node) nodes.current.set(id, node);
    else nodes.current.delete(id);
  }, []);

  const pointerIn = (clientX: number, clientY: number) => {
    const r = boxRef.current!.getBoundingClientRect();
    return { x: clientX - r.left, y: clientY - r.top };
  };

  // ---- dragging and panning ----------------------------------------------------------------

  const onMove = useCallback((e: MouseEvent) => {
    const d = drag.current;
    if (!d) return;
    const p = pointerIn(e.clientX, e.clientY);
    const v = store.getState().view;
    if (d.kind === 'pan') {
      store.setView({ panX: d.panX + p.x - d.startX, panY: d.panY + p.y - d.startY });
      return;
    }
    let dx = (p.x - d.startX) / v.zoom, dy = (p.y - d.startY) / v.zoom;
    if (d.kind === 'marquee') {
      const a = screenToCanvas(v, d.startX, d.startY);
      setPreview({ dx: 0, dy: 0, guidesX: [], guidesY: [], marquee: { x: Math.min(a.x, a.x + dx), y: Math.min(a.y, a.y + dy), width: Math.abs(dx), height: Math.abs(dy) } });
      return;
    }
    const box = selectionBox(d.objects)!;
    let guidesX: number[] = [], guidesY: number[] = [];
    const snap = canvasPrefs().snap;
    // Alt held while dragging bypasses snapping.
    if (snap.enabled && !e.altKey) {
      const s = snapRect({ ...box, x: box.x + dx, y: box.y + dy }, store.getState().workArea, { ...snap, gridMM: store.getState().gridMM, zoom: v.zoom });
      dx = s.x - box.x;
      dy = s.y - box.y;
      guidesX = s.guidesX;
      guidesY = s.guidesY;
    }
    const c = clampMove(d.objects, dx, dy, store.bounds());
    setPreview({ dx: c.dx, dy: c.dy, guidesX, guidesY });
  }, [store]);

  const onUp = useCallback(() => {
    const d = drag.current;
    drag.current = undefined;
    window.removeEventListener('mousemove', onMove);
    window.removeEventListener('mouseup', onUp);
    const p = previewRef.current;
    setPreview(undefined);
    if (d?.kind === 'marquee' && p?.marquee && p.marquee.width > 1 && p.marquee.height > 1) {
      const m = p.marquee;
      const hit = store.getState().objects.filter((o) => !o.hidden && overlaps(rotatedBounds(o, o.rotation), m)).map((o) => o.id);
      store.select(hit, d.additive);
    }
    if (d?.kind === 'move' && p && (p.dx !== 0 || p.dy !== 0)) store.moveSelection(p.dx, p.dy);
  }, [onMove, store]);

  const beginDrag = (kind: Drag['kind'], e: MouseEvent) => {
    const p = pointerIn(e.clientX, e.clientY);
    const s = store.getState();
    drag.current = {
      kind,
      additive: e.shiftKey || e.ctrlKey || e.metaKey,
      startX: p.x,
      startY: p.y,
      panX: s.view.panX,
      panY: s.view.panY,
      objects: s.objects.filter((o) => s.selection.includes(o.id)),
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
  };

  useEffect(() => () => {
    window.removeEventListener('mousemove', onMove);
    window.removeEventListener('mouseup', onUp);
  }, [onMove, onUp]);

  // While the custom shape is drawn, a left click adds a corner instead of selecting.
  const addCorner = (e: MouseEvent) => {
    const p = pointerIn(e.clientX, e.clientY);
    const v = store.getState().view;
    shapeTool.click(screenToCanvas(v, p.x, p.y), v.zoom);
  };

  const onObjectDown = (e: Konva.KonvaEventObject<MouseEvent>, id: string) => {
    if (e.evt.button !== 0) return;
    e.cancelBubble = true;
    boxRef.current?.focus();
    if (shapeTool.getState().active && !spaceHeld.current) {
      addCorner(e.evt);
      return;
    }
    const additive = e.evt.shiftKey || e.evt.ctrlKey || e.evt.metaKey;
    if (additive || !store.getState().selection.includes(id)) store.select([id], additive);
    if (store.getState().selection.includes(id)) beginDrag('move', e.evt);
  };

  const onStageDown = (e: Konva.KonvaEventObject<MouseEvent>) => {
    boxRef.current?.focus();
    if (e.target.getParent() instanceof Konva.Transformer) return;
    // Middle button, or Space held, pans; the left button draws a selection rectangle.
    if (e.evt.button === 1 || (e.evt.button === 0 && spaceHeld.current)) {
      e.evt.preventDefault();
      beginDrag('pan', e.evt);
    } else if (e.evt.button === 0 && shapeTool.getState().active) {
      addCorner(e.evt);
    } else if (e.evt.button === 0) {
      if (!(e.evt.shiftKey || e.evt.ctrlKey || e.evt.metaKey)) store.clearSelection();
      beginDrag('marquee', e.evt);
    }
  };

  const onWheel = (e: Konva.KonvaEventObject<WheelEvent>) => {
    e.evt.preventDefault();
    const p = pointerIn(e.evt.clientX, e.evt.clientY);
    store.zoomBy(e.evt.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP, p);
  };

  // ---- resizing and rotating ---------------------------------------------------------------

  const onTransformEnd = () => {
    const patches = new Map<string, Partial<CanvasObject>>();
    for (const o of store.getState().objects) {
      const n = nodes.current.get(o.id);
      if (!n || !selected.has(o.id)) continue;
      const sx = n.scaleX(), sy = n.scaleY();
      const width = o.width * Math.abs(sx), height = o.height * Math.abs(sy);
      const rotation = ((n.rotation() % 360) + 360) % 360;
      patches.set(o.id, {
        x: n.x() - width / 2,
        y: n.y() - height / 2,
        width,
        height,
        rotation,
        scaleX: Math.sign(sx) || 1,
        scaleY: Math.sign(sy) || 1,
      });
      // The node keeps what the transformer set until React draws it again; give it the new size now.
      n.size({ width, height });
      n.offset({ x: width / 2, y: height / 2 });
      n.scale({ x: Math.sign(sx) || 1, y: Math.sign(sy) || 1 });
    }
    if (patches.size) store.updateObjects(patches);
  };

  // ---- keys and dropped files --------------------------------------------------------------

  useEffect(() => {
    const onKeyUp = (e: KeyboardEvent) => {
      if (e.key === ' ') spaceHeld.current = false;
    };
    const onKey = (e: KeyboardEvent) => {
      if (isTextField(document.activeElement)) return;
      if (e.key === ' ' && document.activeElement === boxRef.current) {
        spaceHeld.current = true;
        e.preventDefault();
        return;
      }
      if (!boxRef.current || boxRef.current.offsetParent === null) return;
      const k = e.key;
      if (k === 'ArrowLeft' || k === 'ArrowRight' || k === 'ArrowUp' || k === 'ArrowDown') {
        if (!store.getState().selection.length) return;
        e.preventDefault();
        store.nudge(k, canvasPrefs().nudgeStepMM, { shift: e.shiftKey, alt: e.altKey });
      } else if ((k === 'Delete' || k === 'Backspace') && document.activeElement === boxRef.current) {
        // A guide picked in the template editor is the frame's to delete, not the objects.
        if (store.getState().selectedGuide) return;
        e.preventDefault();
        store.deleteSelection();
      } else if (k === 'Escape') {
        store.clearSelection();
      } else if ((e.ctrlKey || e.metaKey) && k.toLowerCase() === 'g') {
        e.preventDefault();
        store.run(e.shiftKey ? 'edit.ungroup' : 'edit.group');
      }
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKeyUp);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKeyUp);
    };
  }, [store]);

  const onDrop = (e: React.DragEvent) => {
    e.preventDefault();
    void dropIntoDesign(store, droppedData(e.dataTransfer));
  };

  // ---- drawing -----------------------------------------------------------------------------

  const vt = { zoom: view.zoom, panX: view.panX, panY: view.panY };
  const gridPx = mmToPx(gridMM);
  const showGrid = view.showGrid && gridPx * view.zoom >= 3;
  const readout = (() => {
    if (!preview || preview.marquee || !prefs.snap.distanceReadout) return undefined;
    const moved = selectionBox(drag.current?.objects ?? []);
    if (!moved) return undefined;
    const box = { ...moved, x: moved.x + preview.dx, y: moved.y + preview.dy };
    const mm = toUserMM(box, workArea);
    const at = canvasToScreen(vt, box.x + box.width, box.y);
    return { text: `X ${mm.xMM.toFixed(1)}  Y ${mm.yMM.toFixed(1)} mm`, x: at.x + 8, y: at.y - 22 };
  })();

  return (
    <div className="flex h-full w-full flex-col" data-testid="design-canvas-area">
      <ObjectToolbar store={store} onToggleLayers={() => setShowLayers(!showLayers)} />
      <div
        ref={boxRef}
        tabIndex={0}
        className="relative min-h-0 flex-1 overflow-hidden bg-base-300 outline-none"
        data-testid="design-canvas"
        data-object-count={objects.length}
        data-pictures-waiting={waiting}
        data-selected-count={selection.length}
        data-view={JSON.stringify({ zoom: view.zoom, panX: view.panX, panY: view.panY })}
        data-work-area={JSON.stringify(workArea)}
        onDragOver={(e) => e.preventDefault()}
        onDrop={onDrop}
        onMouseMove={(e) => setPointer(pointerIn(e.clientX, e.clientY))}
        onMouseLeave={() => setPointer(undefined)}
      >
        {hasSize && (
          <Stage ref={stageRef} width={size.width} height={size.height} onMouseDown={onStageDown} onWheel={onWheel}>
            <Layer>
              <Group x={view.panX} y={view.panY} scaleX={view.zoom} scaleY={view.zoom}>
                <WorkAreaShadow area={area} zoom={view.zoom} />
                <KRect {...area} fill="#ffffff" />
                {showGrid && (
                  <Shape
                    listening={false}
                    sceneFunc={(ctx, shape) => {
                      ctx.beginPath();
                      for (let x = 0; x <= area.width + 1e-6; x += gridPx) {
                        ctx.moveTo(x, 0);
                        ctx.lineTo(x, area.height);
                      }
                      for (let y = area.height; y >= -1e-6; y -= gridPx) {
                        ctx.moveTo(0, y);
                        ctx.lineTo(area.width, y);
                      }
                      ctx.strokeShape(shape);
                    }}
                    stroke={prefs.gridContrast ? '#64748b' : '#e2e8f0'}
                    strokeWidth={1}
                    strokeScaleEnabled={false}
                  />
                )}
                {objects.filter((o) => !o.hidden).map((o) => (
                  <CanvasImage key={o.id} o={o} zoom={view.zoom} offset={selected.has(o.id) ? preview : undefined} onDown={onObjectDown} nodeRef={nodeRef} />
                ))}
                <GuideLayer guides={design.guides} />
                {drawingShape.active && (
                  <CustomShapeDraft points={drawingShape.points} pointer={pointer && screenToCanvas(vt, pointer.x, pointer.y)} zoom={view.zoom} />
                )}
                <KRect {...area} stroke="#94a3b8" strokeWidth={1} strokeScaleEnabled={false} listening={false} />
                {preview?.marquee && (
                  <KRect {...preview.marquee} fill="rgba(59,130,246,0.08)" stroke="#3b82f6" strokeWidth={1} strokeScaleEnabled={false} dash={[4, 3]} listening={false} />
                )}
                {preview?.guidesX.map((x) => (
                  <Line key={`gx${x}`} points={[x, 0, x, area.height]} stroke="#ec4899" strokeWidth={1} strokeScaleEnabled={false} dash={[4, 4]} listening={false} />
                ))}
                {preview?.guidesY.map((y) => (
                  <Line key={`gy${y}`} points={[0, y, area.width, y]} stroke="#ec4899" strokeWidth={1} strokeScaleEnabled={false} dash={[4, 4]} listening={false} />
                ))}
              </Group>
              <Transformer
                ref={trRef}
                flipEnabled={false}
                rotationSnaps={[0, 45, 90, 135, 180, 225, 270, 315]}
                rotationSnapTolerance={4}
                anchorSize={9}
                onTransformEnd={onTransformEnd}
                boundBoxFunc={(oldBox, newBox) => (newBox.width < 2 || newBox.height < 2 ? oldBox : newBox)}
              />
            </Layer>
            {prefs.showRulers && (
              <Layer listening={false}>
                <Rulers vt={vt} size={size} workArea={workArea} pointer={prefs.showRulerCrosshair ? pointer : undefined} />
              </Layer>
            )}
            {readout && (
              <Layer listening={false}>
                <KText text={readout.text} x={readout.x} y={readout.y} fontSize={12} fill="#ffffff" padding={4} />
              </Layer>
            )}
          </Stage>
        )}
        {hasSize && <StreamPathOverlay view={view} heightMM={workArea.heightMM} />}
        {objects.length === 0 && (
          <p className="pointer-events-none absolute inset-x-0 bottom-4 text-center text-sm opacity-60">
            Import a picture or drawing from the File menu, or drop files here.
          </p>
        )}
        <SelectionReadout store={store} />
        {drawingShape.active && <CustomShapeHint points={drawingShape.points.length} />}
        <TemplateEditor store={store} />
        <RdNonSvgDialog />
        {showLayers && (
          <FloatingPanel panelKey="layers" title="Layers" fallback={{ left: Math.max(0, size.width - 272), top: 32 }}>
            <LayerPanel store={store} />
          </FloatingPanel>
        )}
      </div>
    </div>
  );
}

/**
 * A soft shadow around the work area, as faint rings a few screen pixels wide: a blurred shadow
 * of the whole area cost tens of milliseconds of every draw of the canvas where the window
 * paints without a GPU.
 */
function WorkAreaShadow({ area, zoom }: { area: Rect; zoom: number }) {
  return (
    <Shape
      listening={false}
      sceneFunc={(ctx) => {
        const ring = 2 / zoom;
        ctx.setAttr('fillStyle', 'rgba(0, 0, 0, 0.05)');
        for (let i = 4; i >= 1; i--) ctx.fillRect(area.x - i * ring, area.y - i * ring, area.width + 2 * i * ring, area.height + 2 * i * ring);
      }}
    />
  );
}

function Rulers({ vt, size, workArea, pointer }: {
  vt: { zoom: number; panX: number; panY: number };
  size: { width: number; height: number };
  workArea: { widthMM: number; heightMM: number };
  pointer?: { x: number; y: number };
}) {
  const xs = rulerTicks(vt, workArea, 'x', size.width);
  const ys = rulerTicks(vt, workArea, 'y', size.height);
  const fine = (mm: number) => `${mm}`;
  return (
    <>
      <KRect x={0} y={0} width={size.width} height={RULER_SIZE} fill="#f1f5f9" />
      <KRect x={0} y={0} width={RULER_SIZE} height={size.height} fill="#f1f5f9" />
      {xs.filter((t) => t.at >= RULER_SIZE).map((t) => (
        <Group key={`x${t.mm}`}>
          <Line points={[t.at, RULER_SIZE - 8, t.at, RULER_SIZE]} stroke="#475569" strokeWidth={1} />
          <KText x={t.at + 2} y={3} text={fine(t.mm)} fontSize={10} fill="#334155" />
        </Group>
      ))}
      {ys.filter((t) => t.at >= RULER_SIZE).map((t) => (
        <Group key={`y${t.mm}`}>
          <Line points={[RULER_SIZE - 8, t.at, RULER_SIZE, t.at]} stroke="#475569" strokeWidth={1} />
          <KText x={3} y={t.at - 2} text={fine(t.mm)} fontSize={10} fill="#334155" rotation={-90} />
        </Group>
      ))}
      {pointer && (
        <>
          <Line points={[pointer.x, 0, pointer.x, RULER_SIZE]} stroke="#ef4444" strokeWidth={1} />
          <Line points={[0, pointer.y, RULER_SIZE, pointer.y]} stroke="#ef4444" strokeWidth={1} />
        </>
      )}
      <KRect x={0} y={0} width={RULER_SIZE} height={RULER_SIZE} fill="#e2e8f0" />
      <KText x={2} y={6} text="mm" fontSize={9} fill="#334155" />
    </>
  );
}

/** The pointer's and the selection's place in millimetres, Y up. */
function SelectionReadout({ store }: { store: DesignStore }) {
  const { objects, selection, workArea } = useDesign(store);
  const sel = objects.filter((o) => selection.includes(o.id));
  const box = selectionBox(sel);
  if (!box) return null;
  const mm = toUserMM(box, workArea);
  return (
    <div className="pointer-events-none absolute bottom-2 right-2 rounded bg-base-100/80 px-2 py-1 font-mono text-xs" data-testid="selection-readout">
      {sel.length} selected · X {mm.xMM.toFixed(2)} Y {mm.yMM.toFixed(2)} · {(box.width / mmToPx(1)).toFixed(2)} × {(box.height / mmToPx(1)).toFixed(2)} mm
    </div>
  );
}
