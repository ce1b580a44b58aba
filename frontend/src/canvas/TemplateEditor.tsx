// The template editor: a switch on the canvas that opens the guide panel. While it is on, the
// user makes outlines, safe areas and image bounds from a rectangle or a circle (a dropped SVG
// file becomes an outline too), sets their edge buffers, place, visibility and lock, deletes
// those that allow it, and centres or fits the objects to the active guide.

import { useState } from 'react';
import { Circle, Frame, ImagePlus, Maximize2, Square, Trash, Crosshair } from 'lucide-react';
import { mmToPx, pxToMm, toUserMM, fromUserMM, workAreaRect } from './model';
import { activeGuide, checkGuides, type Cutout, type Guide } from './guides';
import { GUIDE_KIND_LABELS, guideKindFields, guideKindOf, outlineGuideRecord, shapeOutline, svgOutline, type GuideKind } from './guideOutline';
import { svgSize } from './svg';
import { sanitizeImportedSvg } from '../frame/sanitize';
import { useDesign, type DesignStore } from './store';
import { MMField } from './MMField';
import type { Picture } from './imports';
import { notice } from './notify';
import { placeholderBox, placeholderPicture } from '../templates/record';

export const SVG_OUTLINE_NOTICE = 'SVG converted into a template outline';
export const SVG_OUTLINE_FAILED = 'The SVG holds no shape to use as a template outline.';

/** A dropped or imported SVG made into an outline guide; false when it holds no shape. */
export function addSvgOutlineGuide(store: DesignStore, markup: string, name = ''): boolean {
  const outline = svgOutline(markup);
  if (!outline) return false;
  const root = sanitizeImportedSvg(markup);
  const size = root ? svgSize(root) : undefined;
  const area = workAreaRect(store.getState().workArea);
  store.addGuide({ ...outlineGuideRecord(outline, 'path', 'outline', area, size), ...(name ? { name } : {}) });
  return true;
}

const KINDS = Object.keys(GUIDE_KIND_LABELS) as GuideKind[];

/** A new cut-out in the middle of its guide: a hole a fifth of the guide's smaller side across. */
export function newCutout(g: Guide, type: 'circle' | 'rect'): Cutout {
  const size = Math.min(g.width, g.height) / 5;
  const base = { type, cx: 0, cy: 0, radius: 0, x: 0, y: 0, width: 0, height: 0, margin: 0 };
  return type === 'circle'
    ? { ...base, cx: g.width / 2, cy: g.height / 2, radius: size / 2 }
    : { ...base, x: (g.width - size) / 2, y: (g.height - size) / 2, width: size, height: size };
}

/** One cut-out's place and size in mm from its guide's left and top edges. */
function CutoutRow({ c, onChange, onRemove }: { c: Cutout; onChange: (c: Cutout) => void; onRemove: () => void }) {
  const field = (label: string, value: number, apply: (px: number) => Partial<Cutout>, positive = false) => (
    <MMField label={label} value={pxToMm(value)} testId={`cutout-${label.toLowerCase()}`}
      onCommit={(v) => (!positive || v > 0) && onChange({ ...c, ...apply(mmToPx(v)) })} />
  );
  return (
    <div className="flex flex-wrap items-center gap-1 rounded bg-base-200 px-1 py-1" data-testid="cutout-row">
      {c.type === 'circle' ? (
        <>
          {field('Left', c.cx, (cx) => ({ cx }))}
          {field('Top', c.cy, (cy) => ({ cy }))}
          {field('Diameter', c.radius * 2, (d) => ({ radius: d / 2 }), true)}
        </>
      ) : (
        <>
          {field('Left', c.x, (x) => ({ x }))}
          {field('Top', c.y, (y) => ({ y }))}
          {field('Width', c.width, (width) => ({ width }), true)}
          {field('Height', c.height, (height) => ({ height }), true)}
        </>
      )}
      {field('Margin', c.margin, (margin) => ({ margin: Math.max(0, margin) }))}
      <button type="button" className="btn btn-ghost btn-xs btn-square" aria-label="Remove cut-out" title="Remove cut-out" onClick={onRemove}>
        <Trash size={12} />
      </button>
    </div>
  );
}

function GuideRow({ store, g, active, picked }: { store: DesignStore; g: Guide; active: boolean; picked: boolean }) {
  const { workArea } = useDesign(store);
  const up = (patch: Partial<Guide>, key?: string) => store.updateGuide(g.id, patch, key ? `${g.id}:${key}` : undefined);
  const pos = toUserMM(g, workArea);
  const side = (k: 'edgeBufferTopMM' | 'edgeBufferRightMM' | 'edgeBufferBottomMM' | 'edgeBufferLeftMM', label: string) => (
    <MMField label={label} value={g[k] ?? 0} onCommit={(v) => up({ [k]: Math.max(0, v) })} testId={`guide-${k}`} />
  );
  const flag = (k: 'visible' | 'locked' | 'strictEdges' | 'respectCutouts', label: string) => (
    <label className="flex items-center gap-1">
      <input type="checkbox" className="checkbox checkbox-xs" checked={g[k]} onChange={(e) => up({ [k]: e.target.checked })} data-testid={`guide-${k}`} />
      {label}
    </label>
  );
  return (
    <li
      className={`flex flex-col gap-1 border-b border-base-300 px-2 py-2 ${active ? 'bg-warning/10' : ''} ${picked ? 'outline outline-2 -outline-offset-2 outline-warning' : ''}`}
      data-testid="guide-row"
      data-guide-id={g.id}
      aria-selected={picked}
      // Picking a guide lets Delete or Backspace remove it.
      onClick={() => store.selectGuide(g.id)}
    >
      <div className="flex items-center gap-1">
        <input className="input input-xs flex-1" value={g.name} aria-label="Guide name" onChange={(e) => up({ name: e.target.value }, 'name')} />
        <select
          className="select select-xs"
          aria-label="Guide kind"
          value={guideKindOf(g)}
          onChange={(e) => up(guideKindFields(e.target.value as GuideKind))}
          data-testid="guide-kind"
        >
          {KINDS.map((k) => <option key={k} value={k}>{GUIDE_KIND_LABELS[k]}</option>)}
        </select>
        <button
          type="button"
          className="btn btn-ghost btn-xs btn-square"
          title={g.allowDelete ? 'Delete guide' : 'This guide cannot be deleted'}
          aria-label="Delete guide"
          disabled={!g.allowDelete}
          onClick={() => store.removeGuide(g.id)}
          data-testid="guide-delete"
        >
          <Trash size={14} />
        </button>
      </div>
      <div className="flex flex-wrap gap-x-3 gap-y-1">
        {flag('visible', 'Visible')}
        {flag('locked', 'Locked')}
        {flag('strictEdges', 'Strict edges')}
        {g.cutouts.length > 0 && flag('respectCutouts', 'Keep off cut-outs')}
      </div>
      <div className="grid grid-cols-2 gap-1">
        <MMField label="X" value={pos.xMM} onCommit={(v) => up({ x: mmToPx(v) })} testId="guide-x" />
        <MMField label="Y" value={pos.yMM} onCommit={(v) => up({ y: fromUserMM(pos.xMM, v, g.height, workArea).y })} testId="guide-y" />
        <MMField label="W" value={pxToMm(g.width)} onCommit={(v) => v > 0 && up({ width: mmToPx(v) })} testId="guide-width" />
        <MMField label="H" value={pxToMm(g.height)} onCommit={(v) => v > 0 && up({ height: mmToPx(v), y: g.y + g.height - mmToPx(v) })} testId="guide-height" />
      </div>
      <div className="flex items-center gap-1">
        <span className="opacity-70">Cut-outs (mm from the guide's left and top)</span>
        <button type="button" className="btn btn-ghost btn-xs" onClick={() => up({ cutouts: [...g.cutouts, newCutout(g, 'circle')], respectCutouts: true })} data-testid="cutout-add-circle">
          + Round
        </button>
        <button type="button" className="btn btn-ghost btn-xs" onClick={() => up({ cutouts: [...g.cutouts, newCutout(g, 'rect')], respectCutouts: true })} data-testid="cutout-add-rect">
          + Square
        </button>
      </div>
      {g.cutouts.map((c, i) => (
        <CutoutRow key={i} c={c}
          onChange={(next) => up({ cutouts: g.cutouts.map((x, j) => (j === i ? next : x)) })}
          onRemove={() => up({ cutouts: g.cutouts.filter((_, j) => j !== i) })} />
      ))}
      {g.role !== 'imageBounds' && (
        <>
          <MMField label="Edge buffer (mm)" value={g.edgeBufferMM ?? 0} onCommit={(v) => up({ edgeBufferMM: Math.max(0, v) })} testId="guide-edgeBufferMM" />
          <div className="grid grid-cols-2 gap-1">
            {side('edgeBufferTopMM', 'Top')}
            {side('edgeBufferRightMM', 'Right')}
            {side('edgeBufferBottomMM', 'Bottom')}
            {side('edgeBufferLeftMM', 'Left')}
          </div>
        </>
      )}
    </li>
  );
}

export function TemplateEditor({ store }: { store: DesignStore }) {
  const { templateEditor, guides, objects, workArea, selectedGuide } = useDesign(store);
  const [kind, setKind] = useState<GuideKind>('outline');
  const active = activeGuide(guides)?.guide;
  const outside = checkGuides(objects.filter((o) => !o.hidden), guides, workArea);
  const addShape = (shape: 'rect' | 'circle') =>
    store.addGuide(outlineGuideRecord(shapeOutline(shape), shape, kind, workAreaRect(workArea)));

  return (
    <div className="absolute left-8 top-8 z-10 flex flex-col items-start gap-1">
      <button
        type="button"
        className={`btn btn-xs ${templateEditor ? 'btn-warning' : 'btn-ghost bg-base-100/80'}`}
        onClick={() => store.setTemplateEditor(!templateEditor)}
        aria-pressed={templateEditor}
        data-testid="template-editor-toggle"
        title="Template editor: outlines, safe areas and edge buffers"
      >
        <Frame size={14} /> Template
      </button>
      {templateEditor && (
        <div className="flex max-h-[32rem] w-72 flex-col rounded-box bg-base-100 text-xs shadow-lg" data-testid="template-editor">
          <div className="flex flex-wrap items-center gap-1 border-b border-base-300 px-2 py-2">
            <select className="select select-xs" value={kind} onChange={(e) => setKind(e.target.value as GuideKind)} aria-label="New guide kind" data-testid="guide-new-kind">
              {KINDS.map((k) => <option key={k} value={k}>{GUIDE_KIND_LABELS[k]}</option>)}
            </select>
            <button type="button" className="btn btn-outline btn-xs" onClick={() => addShape('rect')} data-testid="guide-add-rect">
              <Square size={12} /> Rectangle
            </button>
            <button type="button" className="btn btn-outline btn-xs" onClick={() => addShape('circle')} data-testid="guide-add-circle">
              <Circle size={12} /> Circle
            </button>
            <p className="w-full opacity-60">Drop an SVG file on the canvas to use its outline.</p>
          </div>
          <ul className="overflow-y-auto">
            {guides.length === 0 && <li className="px-2 py-2 opacity-60">No template guides yet.</li>}
            {guides.map((g) => <GuideRow key={g.id} store={store} g={g} active={g === active} picked={g.id === selectedGuide} />)}
          </ul>
          <div className="flex flex-wrap items-center gap-1 border-t border-base-300 px-2 py-2">
            <button type="button" className="btn btn-ghost btn-xs" disabled={!active || objects.length === 0} onClick={() => store.centreInGuide()} data-testid="guide-centre">
              <Crosshair size={12} /> Centre objects
            </button>
            <button type="button" className="btn btn-ghost btn-xs" disabled={!active || objects.length === 0} onClick={() => store.matchGuideSize()} data-testid="guide-match">
              <Maximize2 size={12} /> Match size
            </button>
            <button type="button" className="btn btn-ghost btn-xs" onClick={() => { const n = addPlaceholder(store); if (n) notice(n.kind, n.text); }} data-testid="guide-placeholder">
              <ImagePlus size={12} /> Placeholder
            </button>
            {active && (
              <span className={outside.length ? 'text-warning' : 'opacity-60'} data-testid="guide-status">
                {outside.length ? `${outside.length} object${outside.length > 1 ? 's' : ''} outside the guide` : 'All objects inside the guide'}
              </span>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

/** A placeholder picture for a photo to come, in two thirds of the active guide; else why not. */
export function addPlaceholder(store: DesignStore): { kind: 'warning'; text: string } | undefined {
  const s = store.getState();
  const box = placeholderBox(s.guides, s.workArea);
  if (typeof box === 'string') return { kind: 'warning', text: box };
  store.addPictureAt(placeholderPicture(box.width, box.height), box);
  return undefined;
}

/**
 * Places an imported picture; while the template editor is on, a dropped SVG drawing becomes an
 * outline guide instead. Returns the notice to show, if any.
 */
export function placeImported(store: DesignStore, p: Picture, dropped = false): { kind: 'success' | 'warning' | 'error'; text: string } | undefined {
  // Only a dropped SVG file becomes an outline: an import through the dialog is a design to burn.
  if (dropped && store.getState().templateEditor && p.sourceFormat === 'svg' && p.svgMarkup) {
    return addSvgOutlineGuide(store, p.svgMarkup, p.name) ? { kind: 'success', text: SVG_OUTLINE_NOTICE } : { kind: 'error', text: SVG_OUTLINE_FAILED };
  }
  return store.addPicture(p) ? undefined : { kind: 'warning', text: 'The picture has no size and was skipped.' };
}
