// Drop-down menus of the canvas's tool strip: alignment to the bounds' centre and corners, the
// resets of aspect, position, scale and turn, the picture adjustments, and the canvas settings (snapping with what it
// snaps to, the nudge step, rulers and their crosshair), which are preferences.
import type { ReactNode } from 'react';
import { AlignCenter, RotateCcwSquare, SlidersHorizontal, SunMedium } from 'lucide-react';
import { usePref } from '../prefs/prefs';
import { isDefaultAdjustments } from '../job/adjust';
import { DEFAULT_ADJUSTMENTS, type Adjustments, type CanvasObject } from './model';
import type { Alignment } from './edit';
import type { DesignStore } from './store';
import { useDropdownSide } from './dropdownSide';

export const NUDGE_STEPS_MM = [0.1, 0.5, 1, 5] as const;

function Menu({ title, icon, disabled, testId, children }: { title: string; icon: ReactNode; disabled?: boolean; testId: string; children: ReactNode }) {
  const side = useDropdownSide();
  return (
    <div {...side}>
      <div tabIndex={0} role="button" className={`btn btn-ghost btn-xs btn-square ${disabled ? 'btn-disabled' : ''}`} title={title} aria-label={title} data-testid={testId}>
        {icon}
      </div>
      {!disabled && (
        <ul tabIndex={0} className="menu dropdown-content z-20 w-56 rounded-box bg-base-100 p-2 text-xs shadow-lg" data-testid={`${testId}-list`}>
          {children}
        </ul>
      )}
    </div>
  );
}

const ALIGNMENTS: [Alignment, string][] = [
  ['center', 'Centre'],
  ['topLeft', 'Top left corner'],
  ['topRight', 'Top right corner'],
  ['bottomLeft', 'Bottom left corner'],
  ['bottomRight', 'Bottom right corner'],
];

/** Moves the selection to the centre or a corner of the placement bounds. */
export function AlignMenu({ store, disabled }: { store: DesignStore; disabled: boolean }) {
  return (
    <Menu title="Align" icon={<AlignCenter size={16} />} disabled={disabled} testId="canvas-align">
      {ALIGNMENTS.map(([where, label]) => (
        <li key={where}>
          <button type="button" onClick={() => store.alignSelection(where)} data-testid={`align-${where}`}>{label}</button>
        </li>
      ))}
    </Menu>
  );
}

/** Resets of one object: its proportions, its place, its size and its turn and mirroring. */
export function ResetMenu({ store, id }: { store: DesignStore; id: string | undefined }) {
  const item = (label: string, fn: (id: string) => void, testId: string) => (
    <li>
      <button type="button" onClick={() => id && fn(id)} data-testid={testId}>{label}</button>
    </li>
  );
  return (
    <Menu title="Reset" icon={<RotateCcwSquare size={16} />} disabled={!id} testId="canvas-reset">
      {item('Reset aspect ratio', (i) => store.resetAspect(i), 'reset-aspect')}
      {item('Reset position (centre)', () => store.alignSelection('center'), 'reset-position')}
      {item('Reset scale (import size)', (i) => store.resetScale(i), 'reset-scale')}
      {item('Reset rotation and mirroring', (i) => store.resetTransform(i), 'reset-transform')}
    </Menu>
  );
}

function Toggle({ pref, label }: { pref: 'snap.enabled' | 'snap.edges' | 'snap.center' | 'snap.grid' | 'snap.distanceReadout' | 'precision.showRulers' | 'precision.showRulerCrosshair'; label: string }) {
  const [on, set] = usePref(pref);
  return (
    <li>
      <label className="flex items-center gap-2">
        <input type="checkbox" className="checkbox checkbox-xs" checked={on} onChange={(e) => set(e.target.checked)} data-testid={`pref-${pref}`} />
        {label}
      </label>
    </li>
  );
}

/** Snapping, nudge step, rulers and crosshair. */
export function CanvasSettingsMenu() {
  const [snap] = usePref('snap.enabled');
  const [step, setStep] = usePref('nudgeStepMM');
  return (
    <Menu title="Canvas settings" icon={<SlidersHorizontal size={16} />} testId="canvas-settings">
      <Toggle pref="snap.enabled" label="Snap while dragging (Alt bypasses)" />
      {snap && (
        <>
          <Toggle pref="snap.edges" label="… to the work-area edges" />
          <Toggle pref="snap.center" label="… to the centre lines" />
          <Toggle pref="snap.grid" label="… to the grid" />
        </>
      )}
      <Toggle pref="snap.distanceReadout" label="Distance read-out while dragging" />
      <li>
        <label className="flex items-center gap-2">
          Arrow-key step
          <select className="select select-xs" value={String(step)} onChange={(e) => setStep(Number(e.target.value))} data-testid="pref-nudgeStepMM">
            {NUDGE_STEPS_MM.map((s) => <option key={s} value={String(s)}>{s} mm</option>)}
            {!NUDGE_STEPS_MM.includes(step as (typeof NUDGE_STEPS_MM)[number]) && <option value={String(step)}>{step} mm</option>}
          </select>
        </label>
      </li>
      <Toggle pref="precision.showRulers" label="Rulers" />
      <Toggle pref="precision.showRulerCrosshair" label="Crosshair on the rulers" />
    </Menu>
  );
}

// Slider ranges of the picture adjustments; gamma is a factor, the rest percentages.
export const ADJUSTMENT_RANGES: [keyof Adjustments, string, number, number, number][] = [
  ['brightness', 'Brightness', -100, 100, 1],
  ['contrast', 'Contrast', -100, 100, 1],
  ['highlights', 'Highlights', -100, 100, 1],
  ['shadows', 'Shadows', -100, 100, 1],
  ['saturation', 'Saturation', -100, 100, 1],
  ['gamma', 'Gamma', 0.2, 3, 0.05],
];

/** The picture adjustments of one object; a drag of one slider is one undo step. */
export function AdjustMenu({ store, object }: { store: DesignStore; object: CanvasObject | undefined }) {
  const a = object?.adjustments ?? DEFAULT_ADJUSTMENTS;
  const set = (k: keyof Adjustments, v: number) => object && store.updateObject(object.id, { adjustments: { ...a, [k]: v } }, `adjust:${object.id}:${k}`);
  return (
    <Menu title="Picture adjustments" icon={<SunMedium size={16} />} disabled={!object} testId="canvas-adjust">
      {ADJUSTMENT_RANGES.map(([k, label, lo, hi, step]) => (
        <li key={k}>
          <label className="flex flex-col items-stretch gap-0.5">
            <span className="flex justify-between"><span>{label}</span><span className="tabular-nums">{a[k]}</span></span>
            <input type="range" className="range range-xs" min={lo} max={hi} step={step} value={a[k]}
              onChange={(e) => set(k, Number(e.target.value))} data-testid={`adjust-${k}`} />
          </label>
        </li>
      ))}
      <li>
        <button type="button" disabled={isDefaultAdjustments(a)} onClick={() => object && store.updateObject(object.id, { adjustments: { ...DEFAULT_ADJUSTMENTS } })} data-testid="adjust-reset">
          Reset adjustments
        </button>
      </li>
    </Menu>
  );
}
