// The path of the job being streamed, drawn over the design while it runs: what the controller
// has already been sent in strong colours, the rest faint, travel moves dashed, and the head at
// the last way point reached. It takes no clicks.
import { useMemo } from 'react';
import { useMachine } from '../machine/useMachine';
import { overlayOutlines, reachedWaypoint } from '../machine/streamPath';
import type { ViewTransform } from './view';
import { RULER_SIZE } from './view';

export function StreamPathOverlay({ view, heightMM }: { view: ViewTransform; heightMM: number }) {
  const { path, line } = useMachine();
  const reached = path ? reachedWaypoint(path, line) : -1;
  const outlines = useMemo(() => (path ? overlayOutlines(path.points, reached, heightMM) : undefined), [path, reached, heightMM]);
  if (!path || !outlines) return null;
  const thin = 1.5 / view.zoom;
  return (
    <svg
      className="pointer-events-none absolute inset-0 h-full w-full"
      style={{ clipPath: `inset(${RULER_SIZE}px 0 0 ${RULER_SIZE}px)` }}
      data-testid="stream-path-overlay"
      data-points={path.points.length}
      data-reached={reached + 1}
      aria-hidden="true"
    >
      <g transform={`translate(${view.panX} ${view.panY}) scale(${view.zoom})`} fill="none" strokeLinejoin="round" strokeLinecap="round">
        <path d={outlines.restTravel} stroke="#94a3b8" strokeWidth={thin} strokeDasharray={`${4 / view.zoom} ${3 / view.zoom}`} opacity={0.6} />
        <path d={outlines.restBurn} stroke="#f97316" strokeWidth={thin} opacity={0.35} />
        <path d={outlines.sentTravel} stroke="#2563eb" strokeWidth={thin} strokeDasharray={`${4 / view.zoom} ${3 / view.zoom}`} />
        <path d={outlines.sentBurn} stroke="#dc2626" strokeWidth={2 * thin} />
        {outlines.head && <circle cx={outlines.head.x} cy={outlines.head.y} r={4 / view.zoom} fill="#dc2626" stroke="#ffffff" strokeWidth={thin} />}
      </g>
    </svg>
  );
}
