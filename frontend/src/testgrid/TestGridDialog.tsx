// The material test grid dialog (Tools menu): the grid's fields with their checks, the preview
// whose cells apply their power and speed, Generate, Save and Send with the stream's progress.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { callByName, on } from '../backend';
import { onMenuAction } from '../frame/actions';
import { useModalDialog, ownClose } from '../frame/modal';
import { notify } from '../frame/notices';
import { jobStore } from '../job/useJob';
import { machineStore } from '../machine/useMachine';
import { cellLabelLayout, FIELD_LABELS, NUMBER_FIELDS, TestGridStore, type PreviewBox, type TestGridConfig } from './grid';

export const testGrid = new TestGridStore({
  call: (name, ...args) => callByName(name, ...args),
  link: () => {
    const m = machineStore.getState();
    return { port: m.port, connected: m.connection === 'connected' };
  },
  updateSettings: (patch) => jobStore.updateSettings(patch),
  notify: (kind, text) => void notify({ kind, text }),
});

function Preview({ boxes, viewBox, onPick }: { boxes: PreviewBox[]; viewBox: string; onPick: (b: PreviewBox) => void }) {
  if (!boxes.length || !viewBox) return null;
  const strongest = Math.max(1, ...boxes.map((b) => b.power));
  return (
    // As wide as the dialog (its height following the grid's shape): the cells and their labels
    // are shown as large as there is room for.
    <svg viewBox={viewBox} className="max-h-[60vh] w-full rounded bg-base-200" data-testid="testgrid-preview">
      {boxes.map((b) => (
        <g key={`${b.row}-${b.col}`} onClick={() => onPick(b)} className="cursor-pointer" data-testid="testgrid-cell" data-row={b.row} data-col={b.col}>
          <title>{b.tooltip}</title>
          <rect x={b.x} y={b.y} width={b.width} height={b.height} fill="#78350f" fillOpacity={0.15 + (0.85 * b.power) / strongest} stroke="#1f2937" strokeWidth={0.2} />
          {(() => {
            const l = cellLabelLayout(b);
            return l.lines.map((line, i) => (
              <text key={i} x={line.x} y={line.y} fontSize={l.fontSize} textAnchor="middle" dominantBaseline="central" fill="#fff"
                stroke="#111827" strokeWidth={l.fontSize * 0.12} paintOrder="stroke" pointerEvents="none" data-testid="testgrid-cell-label">
                {line.text}
              </text>
            ));
          })()}
        </g>
      ))}
    </svg>
  );
}

export function TestGridDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const ref = useModalDialog(open);
  const s = useSyncExternalStore(testGrid.subscribe, testGrid.getState);
  useEffect(() => {
    if (!open) return;
    void testGrid.open();
    const offs = [
      on('stream-progress', (p) => testGrid.streamProgress(Number(p))),
      on('stream-status', (t) => testGrid.streamStatus(String(t))),
    ];
    return () => {
      testGrid.cancelRefresh();
      offs.forEach((off) => off());
    };
  }, [open]);

  const numberField = (k: (typeof NUMBER_FIELDS)[number]) => (
    <label key={k} className="flex flex-col gap-0.5 text-xs">
      {FIELD_LABELS[k]}
      <input
        type="number"
        className={`input input-sm ${s.errors[k] ? 'input-error' : ''}`}
        value={Number.isFinite(s.config[k]) ? s.config[k] : ''}
        step="any"
        onChange={(e) => testGrid.edit({ [k]: e.target.value === '' ? Number.NaN : Number(e.target.value) } as Partial<TestGridConfig>)}
        data-testid={`testgrid-${k}`}
      />
      {s.errors[k] && <span className="text-error" data-testid="testgrid-error">{s.errors[k]}</span>}
    </label>
  );
  const toggle = (k: 'bidirectional' | 'outlineOnly' | 'swapAxes', label: string) => (
    <label className="flex items-center gap-2 text-xs">
      <input type="checkbox" className="checkbox checkbox-sm" checked={s.config[k]} onChange={(e) => testGrid.edit({ [k]: e.target.checked })} data-testid={`testgrid-${k}`} />
      {label}
    </label>
  );

  return (
    <dialog ref={ref} className="modal" onClose={ownClose(onClose)} data-testid="testgrid-dialog">
      <div className="modal-box max-w-4xl">
        <h3 className="text-lg font-semibold">Material Test Grid</h3>
        <div className="mt-3 grid grid-cols-[16rem_1fr] gap-4">
          <div className="grid grid-cols-2 gap-2">
            {NUMBER_FIELDS.map(numberField)}
            <label className="flex flex-col gap-0.5 text-xs">
              Laser mode
              <select className="select select-sm" value={s.config.laserMode} onChange={(e) => testGrid.edit({ laserMode: e.target.value })} data-testid="testgrid-laserMode">
                <option value="M4">M4 (dynamic)</option>
                <option value="M3">M3 (constant)</option>
              </select>
            </label>
            <div className="col-span-2 flex flex-col gap-1">
              {toggle('bidirectional', 'Bidirectional hatch')}
              {toggle('outlineOnly', 'Outline only')}
              {toggle('swapAxes', 'Power by row, speed by column')}
            </div>
          </div>
          <div className="flex flex-col gap-2">
            <Preview boxes={s.preview?.boxes ?? []} viewBox={s.preview?.viewBox ?? ''} onPick={(b) => testGrid.applyCell(b)} />
            {s.preview && <p className="text-xs opacity-70">{s.preview.widthMm.toFixed(1)} × {s.preview.heightMm.toFixed(1)} mm · click a cell to use its power and speed</p>}
            <div className="flex gap-2">
              <button className="btn btn-primary btn-sm" disabled={s.busy || s.sending || !!s.layoutError} onClick={() => void testGrid.generate()} data-testid="testgrid-generate">Generate</button>
              <button className="btn btn-sm" disabled={!s.gcode || s.sending} onClick={() => void testGrid.save()} data-testid="testgrid-save">Save</button>
              <button className="btn btn-sm" disabled={s.sending || !!s.layoutError} onClick={() => void testGrid.send()} data-testid="testgrid-send">Send</button>
            </div>
            {s.sending && (
              <div className="flex items-center gap-2 text-xs" data-testid="testgrid-progress">
                <progress className="progress progress-primary w-40" value={s.progress} max={100} />
                <span>{Math.round(s.progress)}%</span>
                <span>{s.status}</span>
              </div>
            )}
            {s.message && <p className={`text-sm ${s.layoutError ? 'text-error' : ''}`} data-testid="testgrid-message">{s.message}</p>}
          </div>
        </div>
        <div className="modal-action">
          <button className="btn" onClick={onClose}>Close</button>
        </div>
      </div>
    </dialog>
  );
}

/** The dialog, opened from the Tools menu. */
export function TestGridScreen() {
  const [open, setOpen] = useState(false);
  useEffect(() => onMenuAction('tools.materialTestGrid', () => setOpen(true)), []);
  return <TestGridDialog open={open} onClose={() => setOpen(false)} />;
}
