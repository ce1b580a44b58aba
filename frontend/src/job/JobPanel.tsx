// The job panel: generate, the estimate and warnings, exports, and the send with its repeat
// count, dry run and framing with its power and speed. The preview itself is shown by JobPreviewPane in the Preview view.

import { useState } from 'react';
import { AlertTriangle, Download, Loader2, Play, Send } from 'lucide-react';
import { MMField } from '../canvas/MMField';
import { limitField } from '../modes/settings';
import type { Design } from './prepare';
import { useStore } from '../frame/store';
import { project } from '../frame/state';
import { formatDuration } from './results';
import { jobStore, useJob, useJobWiring } from './useJob';
import { ProcessingPanel } from './ProcessingPanel';

const QUALITIES: [string, string][] = [
  ['low', 'Low (Fast)'],
  ['medium', 'Medium'],
  ['high', 'High'],
  ['ultra', 'Ultra (Slow)'],
];

export function JobPanel({ design }: { design: Design }) {
  useJobWiring(design);
  const s = useJob();
  const projectName = useStore(project).name;
  const noObjects = design.objects.every((o) => o.hidden);
  const [note, setNote] = useState<string | undefined>(undefined);

  return (
    <section className="flex h-full flex-col gap-3 p-3 text-sm" data-testid="job-panel" data-gcode-exports={s.gcodeExports} aria-label="Job">
      <div className="flex items-center gap-2">
        <button
          type="button"
          className="btn btn-primary btn-sm"
          data-testid="job-generate"
          disabled={s.busy || s.streaming || noObjects}
          onClick={() => void jobStore.generate(design)}
        >
          {s.busy ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" /> : <Play className="h-4 w-4" aria-hidden="true" />}
          Generate G-code
        </button>
        {s.generated && s.stale && (
          <span className="badge badge-warning" data-testid="job-stale" title="The design changed since the G-code was generated">
            Out of date
          </span>
        )}
        {s.generated && !s.stale && <span className="badge badge-success" data-testid="job-generated">Ready</span>}
      </div>
      {s.generating && (
        <div role="status" className="flex flex-col gap-1" data-testid="job-generating">
          <span>
            Generating G-code (step {s.generating.step} of {s.generating.steps}): {s.generating.label}…
          </span>
          <progress className="progress progress-primary w-full" value={s.generating.step - 1} max={s.generating.steps} />
        </div>
      )}

      <ProcessingPanel />

      <label className="flex items-center gap-2">
        <span className="w-28 opacity-70">Preview quality</span>
        <select
          className="select select-bordered select-xs"
          value={s.settings.previewQuality}
          data-testid="job-preview-quality"
          disabled={s.busy}
          onChange={(e) => void jobStore.setPreviewQuality(e.target.value, s.generated ? design : undefined)}
        >
          {QUALITIES.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </label>

      {s.seconds !== undefined && (
        <div data-testid="job-estimate">
          Estimated time: <strong>{formatDuration(s.seconds)}</strong>
          {s.preview && <span className="opacity-60"> · {s.preview.pathCount} paths</span>}
          {s.power && (
            <p className={s.power.full ? 'text-warning' : 'truncate opacity-70'} title={s.power.text} data-testid="job-power-range" data-full={s.power.full}>
              Power: {s.power.text}
            </p>
          )}
        </div>
      )}

      {(s.warnings.length > 0 || s.blocks.length > 0 || s.rasterFailures.length > 0 || s.problems.length > 0) && (
        <div className="alert alert-warning flex flex-col items-start gap-1 py-2" data-testid="job-compatibility">
          <div className="flex items-center gap-1 font-semibold">
            <AlertTriangle className="h-4 w-4" aria-hidden="true" /> Processing compatibility
          </div>
          <ul className="list-disc pl-5">
            {s.blocks.map((b, i) => (
              <li key={`b${i}`}>Blocked: {b.sourceImageName || b.sourceImageId || `Image ${b.imageIndex}`} – {b.reason}</li>
            ))}
            {s.warnings.map((w, i) => (
              <li key={`w${i}`}>
                {w.sourceImageName || w.sourceImageId || `Image ${w.imageIndex}`}: {w.requestedMode} → {w.effectiveMode} ({w.reason})
              </li>
            ))}
            {s.problems.map((p, i) => (
              <li key={`p${i}`}>{p}</li>
            ))}
            {s.rasterFailures.map((f) => (
              <li key={`r${f.objectId}${f.channel}`}>{f.name}: {f.message}</li>
            ))}
          </ul>
        </div>
      )}

      <div className="flex flex-wrap gap-2">
        <button type="button" className="btn btn-outline btn-xs" data-testid="job-export-gcode" disabled={!s.generated} onClick={() => void jobStore.exportGCode(projectName)}>
          <Download className="h-3 w-3" aria-hidden="true" /> G-code
        </button>
        <button type="button" className="btn btn-outline btn-xs" disabled={!s.generated} onClick={() => void jobStore.exportPreviewSvg(projectName)}>
          <Download className="h-3 w-3" aria-hidden="true" /> Preview SVG
        </button>
        <button type="button" className="btn btn-outline btn-xs" disabled={!s.generated} onClick={() => void jobStore.exportPreviewPng(projectName)}>
          <Download className="h-3 w-3" aria-hidden="true" /> Preview PNG
        </button>
      </div>

      <fieldset className="flex flex-col gap-2 border-t border-base-300 pt-2">
        <div className="flex flex-wrap items-center gap-3">
          <label className="flex items-center gap-1">
            Runs
            <input
              type="number"
              min={1}
              className="input input-bordered input-xs w-16"
              value={s.repeat}
              disabled={s.streaming}
              onChange={(e) => jobStore.setRepeat(Number(e.target.value))}
            />
          </label>
          <label className="flex items-center gap-1">
            <input type="checkbox" className="checkbox checkbox-xs" checked={s.framing.dryRun} disabled={s.streaming} onChange={(e) => jobStore.updateFraming({ dryRun: e.target.checked })} />
            Dry run (laser off)
          </label>
          <label className="flex items-center gap-1">
            <input type="checkbox" className="checkbox checkbox-xs" checked={s.framing.enabled} disabled={s.streaming} onChange={(e) => jobStore.updateFraming({ enabled: e.target.checked })} />
            Framing
          </label>
          {s.framing.enabled && (
            <>
              <MMField label="Frame %" step={1} value={s.framing.power} disabled={s.streaming} testId="job-framing-power"
                onCommit={(v) => { const r = limitField('framingPower', v); setNote(r.note); jobStore.updateFraming({ power: r.value }); }} />
              <MMField label="Frame mm/min" step={100} value={s.framing.feed} disabled={s.streaming} testId="job-framing-feed"
                onCommit={(v) => { const r = limitField('framingFeed', v); setNote(r.note); jobStore.updateFraming({ feed: r.value }); }} />
            </>
          )}
        </div>
        {note && <p className="text-xs text-warning" data-testid="job-framing-note">{note}</p>}
        <div className="flex items-center gap-2">
          <button type="button" className="btn btn-accent btn-sm" data-testid="job-send" disabled={!s.generated || s.streaming || s.busy} onClick={() => void jobStore.send()}>
            <Send className="h-4 w-4" aria-hidden="true" />
            Send to machine
          </button>
          {/* Its room is kept and its text held to two lines (a longer one scrolls; the machine
              panel shows it too), so a status that comes, goes or grows moves nothing below. */}
          <div className={`flex min-w-0 flex-1 flex-col gap-1 ${s.streaming || s.status ? '' : 'invisible'}`} data-testid={s.streaming || s.status ? 'job-send-status' : undefined}>
            <progress className="progress progress-accent w-full" value={s.progress} max={100} />
            <span className="h-8 overflow-y-auto break-words text-xs opacity-70">
              {s.status}
              {s.elapsed > 0 && ` · ${formatDuration(s.elapsed)}`}
            </span>
          </div>
        </div>
      </fieldset>
    </section>
  );
}
