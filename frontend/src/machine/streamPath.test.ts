import { describe, expect, it } from 'vitest';
import { mmToPx } from '../canvas/model';
import { overlayOutlines, reachedWaypoint, readStreamPath, runsOfLineMap, type StreamPoint } from './streamPath';
import { MachineStore, type MachineDeps } from './store';

// The page's reading of the full map: the way point of the latest command up to the line.
function reachedByScan(map: readonly number[], line: number): number {
  for (let i = Math.min(line, map.length) - 1; i >= 0; i--) if (map[i] >= 0) return map[i];
  return -1;
}

// The compact form the backend sends: per way point the first command that reached it.
const firstLines = (map: readonly number[]) => {
  const out: number[] = [];
  map.forEach((k, i) => {
    if (k >= 0 && out[k] === undefined) out[k] = i;
  });
  return out;
};

const pt = (x: number, y: number, type = 'engrave'): StreamPoint => ({ x, y, feed: 0, type });

describe('current line to way point', () => {
  // Full per-command maps as the backend plans them, thinned ones (runs of one way point) included.
  it.each<[string, number[]]>([
    ['every command a way point', [0, 1, 2, 3]],
    ['commands without a way point between', [-1, 0, -1, 1, 2, -1, 3, -1]],
    ['thinned: runs share a way point', [-1, -1, 0, 0, 0, -1, 1, 1, 2, -1, -1, 2, 3]],
    ['no way point at all', [-1, -1, -1]],
    ['a single command', [0]],
  ])('%s: the compact and the full map answer alike for every line', (_name, map) => {
    const points = Array.from({ length: Math.max(0, ...map) + 1 }, (_, i) => pt(i, i));
    const full = readStreamPath({ waypoints: points, lineToWaypoint: map, totalLines: map.length })!;
    const compact = readStreamPath({ waypoints: points, waypointLines: firstLines(map), totalLines: map.length })!;
    for (let line = 0; line <= map.length + 2; line++) {
      const want = reachedByScan(map, line);
      expect([line, reachedWaypoint(full, line)]).toEqual([line, want]);
      expect([line, reachedWaypoint(compact, line)]).toEqual([line, want]);
    }
  });

  it('a full map that goes back is still read as the latest command says', () => {
    const map = [2, -1, 0, 1];
    const path = { ...runsOfLineMap(map) };
    expect([1, 2, 3, 4].map((l) => reachedWaypoint(path, l))).toEqual([2, 2, 0, 1]);
  });
});

describe('reading "stream-path"', () => {
  it('takes the way points, line count and bounds', () => {
    const p = readStreamPath({
      waypoints: [{ x: 1, y: 2, feed: 1200, type: 'rapid' }, { x: 3, y: 4, feed: 600, type: 'engrave' }],
      waypointLines: [0, 2],
      totalLines: 5,
      bounds: { minX: 3, minY: 4, width: 1, height: 1 },
    })!;
    expect(p.points).toEqual([{ x: 1, y: 2, feed: 1200, type: 'rapid' }, { x: 3, y: 4, feed: 600, type: 'engrave' }]);
    expect([p.lineCount, p.bounds]).toEqual([5, { minX: 3, minY: 4, width: 1, height: 1 }]);
    expect([reachedWaypoint(p, 2), reachedWaypoint(p, 3)]).toEqual([0, 1]);
  });

  it.each<[string, unknown]>([
    ['a malformed way point (indices would shift)', { waypoints: [{ x: 1, y: 1 }, { x: 'a' }, { x: 2, y: 2 }], lineToWaypoint: [0, 1, 2] }],
    ['a map naming a way point that is not there', { waypoints: [{ x: 1, y: 1 }], lineToWaypoint: [0, 5] }],
    ['compact lines that do not ascend are dropped', { waypoints: [{ x: 1, y: 1 }, { x: 2, y: 2 }], waypointLines: [3, 1] }],
  ])('%s: no way point is reached by a wrong line', (_name, payload) => {
    const p = readStreamPath(payload)!;
    for (let line = 1; line <= 3; line++) expect(reachedWaypoint(p, line)).toBeLessThanOrEqual(0);
  });

  it('answers nothing for what is not an object', () => {
    expect([readStreamPath(null), readStreamPath(3), readStreamPath('x')]).toEqual([undefined, undefined, undefined]);
  });
});

describe('overlay outlines', () => {
  const H = 100;
  const at = (x: number, y: number) => `${Math.round(mmToPx(x) * 100) / 100} ${Math.round(mmToPx(H - y) * 100) / 100}`;
  const points = [pt(0, 0, 'rapid'), pt(10, 0), pt(10, 10), pt(0, 10, 'rapid'), pt(0, 20)];

  it('nothing sent yet: everything is still to come, no head', () => {
    const o = overlayOutlines(points, -1, H);
    expect([o.sentBurn, o.sentTravel]).toEqual(['', '']);
    expect(o.restBurn).toBe(`M${at(0, 0)}L${at(10, 0)}L${at(10, 10)}M${at(0, 10)}L${at(0, 20)}`);
    expect(o.restTravel).toBe(`M${at(10, 10)}L${at(0, 10)}`);
    expect(o.head).toBeUndefined();
  });

  it('splits at the reached way point, Y counted up from the bottom edge', () => {
    const o = overlayOutlines(points, 2, H);
    expect(o.sentBurn).toBe(`M${at(0, 0)}L${at(10, 0)}L${at(10, 10)}`);
    expect(o.sentTravel).toBe('');
    expect(o.restTravel).toBe(`M${at(10, 10)}L${at(0, 10)}`);
    expect(o.restBurn).toBe(`M${at(0, 10)}L${at(0, 20)}`);
    expect(o.head).toEqual({ x: mmToPx(10), y: mmToPx(90) });
  });

  it('all sent: nothing left to come', () => {
    const o = overlayOutlines(points, 4, H);
    expect([o.restBurn, o.restTravel]).toEqual(['', '']);
    expect(o.head).toEqual({ x: 0, y: mmToPx(80) });
  });
});

describe('the store keeps the path for the send only', () => {
  const deps = (): MachineDeps => ({
    call: async () => null,
    notify: () => {},
    profileDialect: () => 'grbl',
    streaming: () => true,
    sendEnded: () => {},
    stored: () => ({ deviceKey: '', port: '' }),
    store: () => {},
  });
  const payload = { waypoints: [pt(0, 0), pt(1, 1)], waypointLines: [0, 3], totalLines: 4 };

  it.each([
    'G-code transmission completed successfully',
    'Streaming stopped',
    'Error: controller alarm',
    'Starting G-code transmission',
  ])('"%s" clears it', (status) => {
    const s = new MachineStore(deps());
    s.streamPath(payload);
    s.lineIndex(3);
    expect([s.getState().path?.points.length, s.getState().line]).toEqual([2, 3]);
    s.streamStatus(status);
    expect([s.getState().path, s.getState().line]).toEqual([undefined, 0]);
  });

  it('progress texts keep it; an empty path is none', () => {
    const s = new MachineStore(deps());
    s.streamPath(payload);
    s.streamStatus('Processing... 40.0% done');
    expect(s.getState().path?.lineCount).toBe(4);
    s.streamPath({ waypoints: [], waypointLines: [] });
    expect(s.getState().path).toBeUndefined();
  });
});
