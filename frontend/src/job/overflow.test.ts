import { beforeEach, describe, expect, it, vi } from 'vitest';
import { makeObject } from '../canvas/model';
import { normalizeGuide } from '../canvas/guides';
import type { Design, JobObject } from './prepare';
import { Rasterizer } from './rasterize';
import { JobStore, OVERFLOW_WARNING } from './store';

vi.mock('../backend', async (importOriginal) => ({ ...(await importOriginal<typeof import('../backend')>()), call: vi.fn() }));
const backend = await import('../backend');
const call = backend.call as unknown as ReturnType<typeof vi.fn>;

const area = { widthMM: 60, heightMM: 60 };
// A guide from 50 to 150 canvas pixels with 5 mm buffers, which the check before a job ignores.
const guides = [normalizeGuide({ role: 'outline', x: 50, y: 50, width: 100, height: 100, edgeBufferMM: 5 })];
const png = (id: string, x: number, f: Partial<JobObject> = {}): JobObject =>
  makeObject({ id, name: `${id}.png`, src: 'data:image/png;base64,AA', x, y: 60, width: 20, height: 20, processingLocalMode: 'raster-grayscale', ...f });
const design = (...objects: JobObject[]): Design => ({ objects, area, groups: [], guides });

let notices: [string, string][];
let sMax: number;
const generations = () => call.mock.calls.filter((c) => c[0] === 'GenerateGCode').length;

function makeStore(): JobStore {
  return new JobStore(
    { notify: (kind, text) => notices.push([kind, text]), confirm: async () => true, sleep: async () => {}, flagsChanged: () => {} },
    new Rasterizer(async (job) => `data:image/png;base64,${job.width}`),
  );
}

beforeEach(() => {
  notices = [];
  sMax = 1000;
  URL.createObjectURL = vi.fn(() => 'blob:svg');
  URL.revokeObjectURL = vi.fn();
  call.mockReset();
  call.mockImplementation(async (name: string) => {
    switch (name) {
      case 'GetConnectionStatus': return { isConnected: true, laserMaxS: sMax, maxFeedRate: 0, controllerDialect: 'grbl' };
      case 'IsSerialConnected': return true;
      case 'SendGeneratedGCode': return null;
      case 'GenerateGCode': return { success: true, svgVisualisation: '<svg/>', pngPreview: 'data:image/png;base64,UA==', pathCount: 1, estimatedTime: 9, modeCompatibilityWarnings: [] };
    }
    throw `unknown operation ${name}`;
  });
});

describe('template overflow before generation', () => {
  it('an object outside the guide stops the job and keeps the previous program', async () => {
    const store = makeStore();
    expect(await store.generate(design(png('in', 60)))).toBe(true);
    const before = store.getState();
    expect(await store.generate(design(png('in', 60), png('out', 140)))).toBe(false);
    expect(generations()).toBe(1);
    expect(store.getState()).toMatchObject({ generated: true, busy: false, preview: before.preview, seconds: 9 });
    expect(store.getState().overflow).toEqual([{ objectId: 'out', name: 'out.png', sides: ['right'] }]);
    expect(notices).toEqual([]);
  });

  it('hidden objects, edge buffers and half a pixel do not stop it', async () => {
    const store = makeStore();
    const ok = await store.generate(design(png('buffer', 50), png('edge', 130.4), png('hidden', 200, { hidden: true })));
    expect(ok).toBe(true);
    expect(store.getState().overflow).toBeUndefined();
  });

  it('generating anyway warns, skips the check, and so does the regeneration before a send', async () => {
    const store = makeStore();
    await store.generate(design(png('out', 140)));
    expect(await store.generateDespiteOverflow()).toBe(true);
    expect(notices).toEqual([['warning', OVERFLOW_WARNING]]);
    expect(store.getState()).toMatchObject({ generated: true, overflow: undefined });
    // The controller's S range changed: the send generates again without asking about the guide.
    sMax = 255;
    expect(await store.send()).toBe(true);
    expect(generations()).toBe(2);
  });

  it('cancelling forgets the violations', async () => {
    const store = makeStore();
    await store.generate(design(png('out', 140)));
    store.dismissOverflow();
    expect(store.getState()).toMatchObject({ overflow: undefined, generated: false });
    expect(generations()).toBe(0);
  });
});

describe('objects outside the work area before generation', () => {
  const noGuides = (...objects: JobObject[]): Design => ({ objects, area, groups: [] });
  // The 60 mm area is 226.8 canvas pixels a side.
  it.each<[string, JobObject[], { objectId: string; sides: string[] }[]]>([
    ['inside, touching the far edge', [png('a', 206.8)], []],
    ['past the right edge', [png('a', 220)], [{ objectId: 'a', sides: ['right'] }]],
    ['above the top edge and left of the area', [png('a', -5, { y: -5 })], [{ objectId: 'a', sides: ['left', 'top'] }]],
    ['turned so its box leaves the area', [png('a', 0, { y: 0, width: 60, height: 20, rotation: 90 })], [{ objectId: 'a', sides: ['top'] }]],
    ['hidden', [png('a', 400, { hidden: true }), png('b', 0)], []],
  ])('%s', async (_name, objects, want) => {
    const store = makeStore();
    const ok = await store.generate(noGuides(...objects));
    expect(ok).toBe(want.length === 0);
    expect((store.getState().overflow ?? []).map(({ objectId, sides }) => ({ objectId, sides }))).toEqual(want);
    if (want.length) expect(store.getState()).toMatchObject({ overflowOf: 'workArea' });
    expect(generations()).toBe(want.length === 0 ? 1 : 0);
  });

  it('the user may generate anyway, warned', async () => {
    const store = makeStore();
    await store.generate(noGuides(png('a', 220)));
    expect(await store.generateDespiteOverflow()).toBe(true);
    expect(notices.at(-1)![0]).toBe('warning');
    expect(notices.at(-1)![1]).toMatch(/outside the work area/);
    expect(generations()).toBe(1);
  });
});
