// The selected SVG object's sub-layers in the layer manager: each drawable element with its
// visibility, and on opening it, opacity, position and scale, with a reset per element and for
// all. Offsets are shown in millimetres on the canvas (Y up) and kept in the drawing's units.

import { useMemo, useState } from 'react';
import { ChevronRight, Eye, EyeOff, RotateCcw } from 'lucide-react';
import type { CanvasObject, SublayerEdit } from './model';
import { notice } from './notify';
import { editSublayer, listSublayers, normalizeEdit, resetSublayers, unitsPerMM } from './sublayers';
import type { DesignStore } from './store';

// Long drawings are listed only this far; the rest still draw as they are.
const MAX_ROWS = 300;

const round = (v: number, digits: number) => Number(v.toFixed(digits));

function NumberField({ label, value, step, min, max, onChange, testId }: {
  label: string;
  value: number;
  step: number;
  min?: number;
  max?: number;
  onChange: (v: number) => void;
  testId?: string;
}) {
  return (
    <label className="flex items-center gap-1">
      <span className="w-12 opacity-70">{label}</span>
      <input
        type="number"
        className="input input-xs w-20"
        value={value}
        step={step}
        min={min}
        max={max}
        data-testid={testId}
        onChange={(e) => {
          const v = Number(e.target.value);
          if (e.target.value.trim() !== '' && Number.isFinite(v)) onChange(v);
        }}
      />
    </label>
  );
}

export function SublayerList({ store, object }: { store: DesignStore; object: CanvasObject }) {
  const layers = useMemo(() => listSublayers(object.svgMarkup), [object.svgMarkup]);
  // Read again only when the drawing or its box changes: a move or a nudge of a large drawing
  // would parse all of it each time.
  const { svgMarkup, width, height } = object;
  const k = useMemo(() => unitsPerMM({ svgMarkup, width, height }), [svgMarkup, width, height]);
  const [open, setOpen] = useState<string | undefined>();
  if (!layers || layers.length === 0) return null;
  const edits = object.svgSublayerEdits ?? {};
  const edited = Object.keys(edits).length > 0;

  const change = (nodeId: string, patch: SublayerEdit | null, field?: string) => {
    const failed = editSublayer(store, object.id, nodeId, patch, field && `sublayer:${object.id}:${nodeId}:${field}`);
    if (failed) notice('error', failed);
  };

  return (
    <div className="border-t border-base-300" data-testid="sublayer-list">
      <div className="flex items-center gap-1 px-2 py-1 font-semibold">
        <span className="flex-1">Sub-layers</span>
        <button
          type="button"
          className="btn btn-ghost btn-xs"
          disabled={!edited}
          data-testid="sublayer-reset-all"
          onClick={() => {
            const failed = resetSublayers(store, object.id);
            if (failed) notice('error', failed);
          }}
        >
          <RotateCcw size={12} /> Reset all
        </button>
      </div>
      <ul className="max-h-60 overflow-y-auto">
        {layers.slice(0, MAX_ROWS).map((l) => {
          const e = normalizeEdit(edits[l.nodeId]) ?? {};
          const expanded = open === l.nodeId;
          return (
            <li key={l.nodeId} data-testid={`sublayer-${l.nodeId}`} className={e.hidden ? 'opacity-50' : ''}>
              <div className="flex items-center gap-1 py-0.5 pr-2" style={{ paddingLeft: `${0.5 + Math.min(l.depth, 6) * 0.5}rem` }}>
                <button
                  type="button"
                  className="btn btn-ghost btn-xs btn-square"
                  title={e.hidden ? 'Show' : 'Hide'}
                  data-testid={`sublayer-toggle-${l.nodeId}`}
                  onClick={() => change(l.nodeId, { hidden: !e.hidden })}
                >
                  {e.hidden ? <EyeOff size={12} /> : <Eye size={12} />}
                </button>
                <button type="button" className="flex flex-1 items-center gap-1 truncate text-left" onClick={() => setOpen(expanded ? undefined : l.nodeId)}>
                  <ChevronRight size={12} className={expanded ? 'rotate-90' : ''} />
                  <span className="truncate">{l.label || l.type}</span>
                  {l.label && <span className="opacity-50">{l.type}</span>}
                  {(e.opacity !== undefined || e.tx !== undefined || e.ty !== undefined || e.scale !== undefined) && (
                    <span className="badge badge-ghost badge-xs">edited</span>
                  )}
                </button>
              </div>
              {expanded && (
                <div className="flex flex-col gap-1 bg-base-200 px-3 py-1">
                  <label className="flex items-center gap-1">
                    <span className="w-12 opacity-70">Opacity</span>
                    <input
                      type="range"
                      className="range range-xs flex-1"
                      min={0}
                      max={100}
                      value={Math.round((e.opacity ?? 1) * 100)}
                      onChange={(ev) => change(l.nodeId, { opacity: Number(ev.target.value) / 100 }, 'opacity')}
                    />
                    <span className="w-8 text-right">{Math.round((e.opacity ?? 1) * 100)}%</span>
                  </label>
                  {k && (
                    <>
                      <NumberField label="X mm" value={round((e.tx ?? 0) / k.x, 3)} step={0.5}
                        onChange={(v) => change(l.nodeId, { tx: v * k.x }, 'tx')} />
                      <NumberField label="Y mm" value={round(-(e.ty ?? 0) / k.y, 3)} step={0.5}
                        onChange={(v) => change(l.nodeId, { ty: -v * k.y }, 'ty')} />
                    </>
                  )}
                  <NumberField label="Scale %" value={round((e.scale ?? 1) * 100, 2)} step={5} min={1} max={10000}
                    onChange={(v) => v > 0 && change(l.nodeId, { scale: v / 100 }, 'scale')} />
                  <button type="button" className="btn btn-ghost btn-xs self-start" data-testid={`sublayer-reset-${l.nodeId}`}
                    disabled={Object.keys(e).length === 0} onClick={() => change(l.nodeId, null)}>
                    <RotateCcw size={12} /> Reset
                  </button>
                </div>
              )}
            </li>
          );
        })}
        {layers.length > MAX_ROWS && <li className="px-2 py-1 opacity-60">…and {layers.length - MAX_ROWS} more elements</li>}
      </ul>
    </div>
  );
}
