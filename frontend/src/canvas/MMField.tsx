// The millimetre (or other number) field of the tool strip and the panels, kept apart from the
// tool strip so the template editor and the panels use it without importing the strip.
import { useState } from 'react';

/** A number field that applies its value on Enter or when it loses the focus. */
export function MMField({ label, value, onCommit, disabled, testId, step = 0.1 }: {
  label: string; value: number | undefined; onCommit: (v: number) => void; disabled?: boolean; testId: string; step?: number;
}) {
  const shown = value === undefined ? '' : String(Math.round(value * 100) / 100);
  // What the user is typing, until applied or abandoned; otherwise the field shows the value of
  // the same render, so an undo or a drag is on screen at once and a later blur cannot apply
  // a stale text over it.
  const [draft, setDraft] = useState<string | undefined>(undefined);
  const text = draft ?? shown;
  const commit = () => {
    setDraft(undefined);
    if (draft === undefined) return;
    const v = Number(draft);
    if (draft.trim() !== '' && Number.isFinite(v) && shown !== draft) onCommit(v);
  };
  return (
    <label className="flex items-center gap-1 text-xs">
      <span className="opacity-70">{label}</span>
      <input
        type="number"
        step={step}
        className="input input-xs w-20"
        value={text}
        disabled={disabled}
        data-testid={testId}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
          if (e.key === 'Escape') setDraft(undefined);
        }}
      />
    </label>
  );
}
