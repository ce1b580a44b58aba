// The custom shape while it is drawn: its corners, the line so far with a rubber band to the
// pointer, the first corner marked when a click would close the shape, and the tool's hint.

import { useSyncExternalStore } from 'react';
import { Circle, Line } from 'react-konva';
import { CLOSE_PX, CUSTOM_SHAPE_HINT, type CustomShapeState, type CustomShapeTool, type Pt } from './customShape';

export function useCustomShape(tool: CustomShapeTool): CustomShapeState {
  return useSyncExternalStore(tool.subscribe, tool.getState, tool.getState);
}

/** Konva nodes in canvas pixels (inside the zoomed group). */
export function CustomShapeDraft({ points, pointer, zoom }: { points: Pt[]; pointer?: Pt; zoom: number }) {
  if (points.length === 0) return null;
  const closable = points.length >= 3 && pointer !== undefined &&
    Math.hypot(pointer.x - points[0].x, pointer.y - points[0].y) <= CLOSE_PX / Math.max(zoom, 0.1);
  const line = points.flatMap((p) => [p.x, p.y]);
  if (pointer) line.push(pointer.x, pointer.y);
  return (
    <>
      <Line points={line} stroke="#2563eb" strokeWidth={1.5} strokeScaleEnabled={false} dash={[6, 4]} listening={false} />
      {points.map((p, i) => (
        <Circle
          key={i}
          x={p.x}
          y={p.y}
          radius={(i === 0 && closable ? 6 : 3) / Math.max(zoom, 0.1)}
          fill={i === 0 ? (closable ? '#22c55e' : '#ffffff') : '#2563eb'}
          stroke="#1e3a8a"
          strokeWidth={1}
          strokeScaleEnabled={false}
          listening={false}
        />
      ))}
    </>
  );
}

export function CustomShapeHint({ points }: { points: number }) {
  return (
    <p className="pointer-events-none absolute inset-x-0 top-2 mx-auto w-fit rounded bg-base-100/90 px-3 py-1 text-xs shadow"
      data-testid="custom-shape-hint" data-points={points}>
      {CUSTOM_SHAPE_HINT}
    </p>
  );
}
