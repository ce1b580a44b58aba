// The work in progress (see working.ts), at the top of the page above everything.
import { useStore } from './store';
import { works } from './working';
import { Spinner } from './Spinner';

export default function WorkingStatus() {
  const list = useStore(works);
  if (list.length === 0) return null;
  return (
    <div className="pointer-events-none fixed inset-x-0 top-2 z-50 flex flex-col items-center gap-1" aria-live="polite">
      {list.map((w) => (
        <div key={w.id} role="status" className="alert max-w-md py-2 shadow-lg" data-testid="working">
          <Spinner />
          <div className="flex flex-col text-sm">
            <span data-testid="working-label">
              {w.label}
              {w.steps && w.step ? ` (step ${Math.min(w.step, w.steps)} of ${w.steps})` : '…'}
            </span>
            {w.detail && <span className="opacity-70" data-testid="working-detail">{w.detail}</span>}
            {w.steps && w.step ? <progress className="progress progress-primary w-64" value={Math.min(w.step, w.steps) - 1} max={w.steps} /> : null}
          </div>
        </div>
      ))}
    </div>
  );
}
