// The streamed job's path as the page keeps and draws it: the way points of "stream-path", which
// way point the controller has reached at an acknowledged line, and the outlines of the part
// already sent and the part still to come in canvas pixels.
import { mmToPx } from '../canvas/model';

export interface StreamPoint {
  x: number;
  y: number;
  feed: number;
  type: string;
}

export interface StreamPath {
  points: StreamPoint[];
  /**
   * The line map as runs: from the 0-based command `atLine[j]` on (until the next run) the last
   * way point reached is `waypoint[j]`. Ascending lines; before the first run none is reached.
   */
  atLine: number[];
  waypoint: number[];
  lineCount: number;
  bounds?: { minX: number; minY: number; width: number; height: number };
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The runs of a full per-command map (-1: the command made no way point). */
export function runsOfLineMap(map: readonly unknown[]): { atLine: number[]; waypoint: number[] } {
  const atLine: number[] = [];
  const waypoint: number[] = [];
  let last = -1;
  map.forEach((v, i) => {
    if (isNum(v) && v >= 0 && v !== last) {
      last = v;
      atLine.push(i);
      waypoint.push(v);
    }
  });
  return { atLine, waypoint };
}

/**
 * The runs of the compact map: for each way point, in order, the first command that reached it.
 * Entries that do not ascend are dropped rather than read out of order.
 */
function runsOfFirstLines(lines: readonly unknown[]): { atLine: number[]; waypoint: number[] } {
  const atLine: number[] = [];
  const waypoint: number[] = [];
  lines.forEach((v, k) => {
    if (isNum(v) && v >= 0 && (atLine.length === 0 || v > atLine[atLine.length - 1])) {
      atLine.push(Math.trunc(v));
      waypoint.push(k);
    }
  });
  return { atLine, waypoint };
}

/** "stream-path" read leniently: the compact `waypointLines` or a full `lineToWaypoint` list. */
export function readStreamPath(payload: unknown): StreamPath | undefined {
  if (!payload || typeof payload !== 'object') return undefined;
  const r = payload as Record<string, unknown>;
  const raw = Array.isArray(r.waypoints) ? r.waypoints : [];
  const points = raw
    .filter((w): w is Record<string, unknown> => !!w && typeof w === 'object' && isNum((w as Record<string, unknown>).x) && isNum((w as Record<string, unknown>).y))
    .map((w) => ({ x: w.x as number, y: w.y as number, feed: isNum(w.feed) ? w.feed : 0, type: typeof w.type === 'string' ? w.type : 'rapid' }));
  // A way point the filter dropped would shift every index after it: trust no map then.
  const whole = points.length === raw.length;
  const runs = !whole
    ? { atLine: [], waypoint: [] }
    : Array.isArray(r.waypointLines)
      ? runsOfFirstLines(r.waypointLines)
      : Array.isArray(r.lineToWaypoint)
        ? runsOfLineMap(r.lineToWaypoint)
        : { atLine: [], waypoint: [] };
  const inRange = runs.waypoint.every((k) => k < points.length);
  const b = r.bounds as Record<string, unknown> | undefined;
  const bounds = b && isNum(b.minX) && isNum(b.minY) && isNum(b.width) && isNum(b.height)
    ? { minX: b.minX, minY: b.minY, width: b.width, height: b.height }
    : undefined;
  return {
    points,
    ...(inRange ? runs : { atLine: [], waypoint: [] }),
    lineCount: isNum(r.totalLines) ? r.totalLines : isNum(r.lineCount) ? r.lineCount : 0,
    bounds,
  };
}

/**
 * The way point reached once the controller acknowledged command `line` (1-based, as
 * "stream-line-index" counts): the one of the latest command up to it that made one; -1 before any.
 */
export function reachedWaypoint(path: Pick<StreamPath, 'atLine' | 'waypoint'>, line: number): number {
  const at = line - 1;
  let lo = 0, hi = path.atLine.length - 1, found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (path.atLine[mid] <= at) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found < 0 ? -1 : path.waypoint[found];
}

export interface OverlayOutlines {
  sentBurn: string;
  sentTravel: string;
  restBurn: string;
  restTravel: string;
  /** The head's way point in canvas pixels, once one is reached. */
  head?: { x: number; y: number };
}

const px = (v: number) => String(Math.round(v * 100) / 100);

/**
 * SVG outlines in canvas pixels (Y up from the work area's bottom edge): each move from one way
 * point to the next, burning when its end point is "engrave"; sent up to way point `reached`.
 */
export function overlayOutlines(points: readonly StreamPoint[], reached: number, heightMM: number): OverlayOutlines {
  const parts = { sentBurn: [] as string[], sentTravel: [] as string[], restBurn: [] as string[], restTravel: [] as string[] };
  const at = (p: StreamPoint) => `${px(mmToPx(p.x))} ${px(mmToPx(heightMM - p.y))}`;
  let open: keyof typeof parts | undefined;
  for (let i = 1; i < points.length; i++) {
    const kind: keyof typeof parts = `${i <= reached ? 'sent' : 'rest'}${points[i].type === 'engrave' ? 'Burn' : 'Travel'}` as keyof typeof parts;
    // A run of moves of one kind is one polyline.
    if (kind !== open) parts[kind].push(`M${at(points[i - 1])}`);
    parts[kind].push(`L${at(points[i])}`);
    open = kind;
  }
  const h = reached >= 0 && reached < points.length ? points[reached] : undefined;
  return {
    sentBurn: parts.sentBurn.join(''),
    sentTravel: parts.sentTravel.join(''),
    restBurn: parts.restBurn.join(''),
    restTravel: parts.restTravel.join(''),
    head: h ? { x: mmToPx(h.x), y: mmToPx(heightMM - h.y) } : undefined,
  };
}
