import { beforeEach, describe, expect, it, vi } from 'vitest';
import { makeObject } from '../canvas/model';
import { DesignStore } from '../canvas/store';
import { MIXING_WARNING } from './payload';
import type { Design, JobObject } from './prepare';
import { Rasterizer, type PaintJob } from './rasterize';
import { ALREADY_STREAMING, FRAMING_NOT_VECTOR, genericForKnown, JobStore, NOT_CONNECTED, NOT_GENERATED, type JobMachine } from './store';
import { S_MAX_FROM_BACKEND } from './vectorRoad';

vi.mock('../backend', async (importOriginal) => ({ ...(await importOriginal<typeof import('../backend')>()), call: vi.fn() }));
const backend = await import('../backend');
const call = backend.call as unknown as ReturnType<typeof vi.fn>;

const area = { widthMM: 60, heightMM: 60 };
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>';
const png = (f: Partial<JobObject> = {}): JobObject =>
  makeObject({ id: 'p1', name: 'photo.png', src: 'data:image/png;base64,AA', x: 0, y: 0, width: 37.8, height: 37.8, processingLocalMode: 'raster-grayscale', ...f });
const svg = (f: Partial<JobObject> = {}): JobObject =>
  makeObject({ id: 's1', name: 'logo.svg', src: '', svgMarkup: SVG, sourceFormat: 'svg', x: 100, y: 100, width: 37.8, height: 37.8, ...f });
const design = (...objects: JobObject[]): Design => ({ objects, area, groups: [] });

const GENERATED = {
  success: true,
  timestamp: 't',
  svgVisualisation: '<svg>preview</svg>',
  exactSvgVisualisation: '<svg>exact</svg>',
  presentationSvgVisualisation: '',
  pngPreview: 'data:image/png;base64,UFJF',
  pathCount: 4,
  individualSvgs: null,
  modeCompatibilityWarnings: [],
  estimatedTime: 30,
  message: 'ok',
};

type Handler = (...args: unknown[]) => unknown;
let handlers: Record<string, Handler>;
let notices: [string, string][];
let painted: PaintJob[];
let confirmAnswer: boolean;
let painter: (job: PaintJob) => Promise<string>;
let exportEnabled: boolean[];

function makeStore(): JobStore {
  return new JobStore(
    {
      notify: (kind, text) => notices.push([kind, text]),
      confirm: async () => confirmAnswer,
      sleep: async () => {},
      flagsChanged: (generated) => {
        if (exportEnabled.at(-1) !== generated) exportEnabled.push(generated);
      },
    },
    new Rasterizer((job) => painter(job)),
  );
}

const calls = (name: string) => call.mock.calls.filter((c) => c[0] === name).map((c) => c.slice(1));

beforeEach(() => {
  localStorage.clear();
  notices = [];
  exportEnabled = [];
  painted = [];
  confirmAnswer = true;
  painter = async (job) => {
    painted.push(job);
    return `data:image/png;base64,${job.width}x${job.height}`;
  };
  URL.createObjectURL = vi.fn(() => 'blob:svg');
  URL.revokeObjectURL = vi.fn();
  handlers = {
    GetConnectionStatus: () => ({ isConnected: true, laserMaxS: 1000, maxFeedRate: 6000, controllerDialect: 'grbl' }),
    IsSerialConnected: () => true,
    GenerateGCode: () => GENERATED,
    SendGeneratedGCode: () => null,
    ForgetGeneratedProgram: () => null,
  };
  call.mockReset();
  call.mockImplementation(async (name: string, ...args: unknown[]) => {
    const h = handlers[name];
    if (!h) throw `unknown operation ${name}`;
    return h(...args);
  });
});

describe('generate on the mixed road', () => {
  it('rasterises each object, sends the job and keeps the result', async () => {
    const store = makeStore();
    expect(await store.generate(design(png(), svg({ processingLocalMode: 'raster-threshold', processingLocalSettings: { laserDPI: 254 } })))).toBe(true);
    const [job] = calls('GenerateGCode')[0] as [{ images: Record<string, unknown>[]; laserSettings: Record<string, unknown> }];
    expect(job.images.map((i) => [i.sourceImageId, i.sourceType, i.imageBase64, i.processingModeOverride])).toEqual([
      ['p1', 'raster', 'data:image/png;base64,100x100', 'raster-grayscale'],
      ['s1', 'raster', 'data:image/png;base64,100x100', 'raster-threshold'],
    ]);
    // 10 mm at the top edge of a 60 mm area.
    expect(job.images[0].offsetYMM).toBeCloseTo(50, 9);
    expect(job.laserSettings).toMatchObject({ imageProcessingType: 'raster-grayscale', rasterMode: 'grayscale', cutFeedRate: 5000, rapidFeedRate: 6000 });
    // The SVG is drawn framed on white, the bitmap directly.
    expect(painted.map((p) => p.framed)).toEqual([false, true]);
    const s = store.getState();
    expect(s).toMatchObject({ generated: true, stale: false, busy: false, seconds: 30, display: 'png', road: 'mixed', madeFor: { sMax: 1000, maxFeed: 6000 } });
    expect(s.preview).toMatchObject({ exactSvg: '<svg>exact</svg>', png: 'data:image/png;base64,UFJF' });
    expect(exportEnabled).toEqual([true]);
  });

  it('reuses a cached bitmap while nothing about the object changed', async () => {
    const store = makeStore();
    await store.generate(design(png()));
    await store.generate(design(png()));
    expect(painted).toHaveLength(1);
    await store.generate(design(png({ x: 20, y: 20, rotation: 45 })));
    expect(painted).toHaveLength(2);
  });

  it.each<[string, () => Design, () => void, [string, RegExp | string]]>([
    ['the mixing warning makes no backend call', () => design(png(), svg({ processingLocalMode: 'vector-fill-true' })), () => {}, ['warning', MIXING_WARNING]],
    ['a bitmap past the bound is refused naming the object and what to change',
      () => ({ ...design(png({ name: 'huge.png', width: 2000, height: 2000, processingLocalSettings: { laserDPI: 1200 } })), area: { widthMM: 1000, heightMM: 1000 } }), () => {},
      ['error', /^"huge.png" would rasterize to .* Make the object smaller or lower its DPI\.$/]],
    ['a drawing failure blocks the job', () => design(png()), () => { painter = async () => { throw new Error('decode failed'); }; },
      ['error', 'Generate blocked: photo.png Image channel failed to rasterize. Fix channel mode/settings and try again.']],
    ['a backend error is shown with its text', () => design(png()), () => { handlers.GenerateGCode = () => { throw 'no valid images to process'; }; },
      ['error', 'Failed to generate G-code: no valid images to process']],
    ['a strict-mode block is shown', () => design(png()),
      () => { handlers.GenerateGCode = () => ({ success: false, strictVectorModeBlocked: true, modeCompatibilityBlocks: [] }); },
      ['warning', 'Strict Vector Mode blocked generation due to non-path-compatible channels.']],
  ])('%s', async (_name, d, arrange, [kind, text]) => {
    const store = makeStore();
    await store.generate(design(png({ id: 'first' })));
    const before = store.getState();
    call.mockClear();
    arrange();
    expect(await store.generate(d())).toBe(false);
    const s = store.getState();
    expect(notices.at(-1)![0]).toBe(kind);
    expect(notices.at(-1)![1]).toMatch(text);
    // The page refused the mix itself: the backend was not asked to generate.
    if (text === MIXING_WARNING) expect(calls('GenerateGCode')).toEqual([]);
    // A failed or refused generation leaves no program to export or send, in the page and in
    // the backend, which is told to forget the earlier one.
    expect(s).toMatchObject({ generated: false, stale: false, busy: false, preview: undefined, seconds: undefined });
    expect(before.generated).toBe(true);
    expect(exportEnabled.at(-1)).toBe(false);
    expect(calls('ForgetGeneratedProgram')).toEqual([[]]);
  });

  it('after a failed generation Export and Send refuse instead of using the previous program', async () => {
    const store = makeStore();
    await store.generate(design(png()));
    handlers.GenerateGCode = () => { throw 'no valid images to process'; };
    await store.generate(design(png(), svg({ hidden: true })));
    call.mockClear();
    await store.exportGCode('p');
    expect(await store.send()).toBe(false);
    expect(calls('ExportGCode')).toEqual([]);
    expect(calls('SendGeneratedGCode')).toEqual([]);
    expect(notices.slice(-2)).toEqual([
      ['warning', 'No G-code generated yet. Generate G-code first.'],
      ['error', NOT_GENERATED],
    ]);
  });

});

describe('messages that name what to change', () => {
  // [object mode, the advice given with many paths]
  it.each<[string, string]>([
    ['raster-grayscale', 'Consider lowering the DPI.'],
    ['raster-dither', 'Consider lowering the DPI or switching to Grayscale mode for large raster areas.'],
  ])('many paths from a %s object', async (mode, advice) => {
    handlers.GenerateGCode = () => ({ ...GENERATED, pathCount: 600000 });
    const store = makeStore();
    await store.generate(design(png({ processingLocalMode: mode })));
    expect(notices).toContainEqual(['warning', `Generated 600K paths – this may take a long time to send. ${advice}`]);
  });

  it('the mixing warning names the objects on each side and stays until dismissed', async () => {
    const shown: [string, number | undefined][] = [];
    const store = makeStore();
    store.setDeps({ notify: (_kind, text, ms) => shown.push([text, ms]) });
    await store.generate(design(png(), svg({ processingLocalMode: 'vector-fill-true' }), svg({ id: 's2', name: '', processingLocalMode: 'vector-outline-true' })));
    expect(shown).toEqual([[`${MIXING_WARNING} Vector modes: "logo.svg", "SVG object". Bitmap modes: "photo.png".`, 0]]);
  });
});

describe('channels of mixed SVG objects', () => {
  const MIXED = (image = false) =>
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M0 0H5V5Z"/><text>A</text>' +
    (image ? '<image href="data:image/png;base64,AA" width="2" height="2"/>' : '') + '</svg>';
  const mixed = (id: string, f: Partial<JobObject> = {}) => svg({ id, name: id, svgMarkup: MIXED(), processingLocalMode: 'raster-grayscale', ...f });
  const DEFAULTS = {
    path: { enabled: true, mode: 'raster-grayscale', settings: {}, modeFollowsObject: true },
    nonPathText: { enabled: true, mode: 'raster-grayscale', settings: {}, modeFollowsObject: true },
    nonPathImage: { enabled: false, mode: 'raster-grayscale', settings: {}, modeFollowsObject: true },
  };

  // A job store wired to a real design, as the page wires them.
  function wired(...objects: JobObject[]) {
    const canvas = new DesignStore();
    canvas.addObjects(objects);
    const store = makeStore();
    store.setDeps({ storeChannels: (writes) => canvas.storeChannels(writes) });
    const current = (): Design => ({ objects: [...canvas.getState().objects], area: canvas.getState().workArea, groups: [] });
    canvas.subscribe(() => store.designChanged(current()));
    return { canvas, store, current };
  }
  const stored = (canvas: DesignStore) => canvas.getState().objects.map((o) => o.processingChannels);

  it('stores the channels of the first generation, without an undo step, and the program stays current', async () => {
    const { canvas, store, current } = wired(mixed('a'), png());
    expect(await store.generate(current())).toBe(true);
    expect(stored(canvas)).toEqual([DEFAULTS, undefined]);
    expect(store.getState().stale).toBe(false);
    expect(notices).toContainEqual(['info', '1 mixed SVG image processed as Path/Text/Embedded Image channels (1 text channel run).']);

    // A later object is reported alone, with its own runs; stored channels are not written again.
    const first = canvas.getState().objects[0];
    canvas.addObjects([mixed('b', { svgMarkup: MIXED(true), processingChannels: { nonPathImage: { enabled: true, mode: 'raster-dither' } } })]);
    notices = [];
    expect(await store.generate(current())).toBe(true);
    expect(canvas.getState().objects[0]).toBe(first);
    expect(notices.filter(([k]) => k === 'info')).toEqual([
      ['info', '1 mixed SVG image processed as Path/Text/Embedded Image channels (1 text channel run, 1 embedded image channel run).'],
    ]);
    // Storing made no undo steps: one undo takes the second import back, the next the first.
    canvas.undo();
    expect(stored(canvas)).toEqual([DEFAULTS, undefined]);
    canvas.undo();
    expect(canvas.getState().objects).toEqual([]);
  });

  it.each<[string, () => void, JobObject]>([
    ['strict vector mode is on', () => {}, mixed('a')],
    ['the generation fails', () => { handlers.GenerateGCode = () => { throw 'no valid images to process'; }; }, mixed('a')],
    ['the user set channels', () => {}, mixed('a', { processingChannels: { nonPathText: { enabled: false, mode: 'raster-dither' } } })],
  ])('stores nothing when %s', async (name, arrange, object) => {
    const { canvas, store, current } = wired(object);
    if (name.startsWith('strict')) store.updateSettings({ strictVectorMode: true });
    arrange();
    const before = stored(canvas);
    await store.generate(current());
    expect(stored(canvas)).toEqual(before);
  });
});

describe('generate on the vector road', () => {
  beforeEach(() => {
    handlers.AnalyzeVectorV2 = (svgText) => ({ analysed: svgText });
    handlers.GenerateVectorV2Batch = () => ({
      status: 'generated',
      gcode: { combined: 'G1 X1\n' },
      preview: { svg: '<svg>v</svg>', pngBase64: '' , pathCount: 2 },
      estimate: { seconds: 5 },
      warnings: [],
    });
  });

  it('analyses every wrapped SVG and sends one batch', async () => {
    const store = makeStore();
    const ok = await store.generate(design(svg({ processingLocalMode: 'vector-fill-true' }), svg({ id: 's2', processingLocalMode: 'vector-outline-true' })));
    expect(ok).toBe(true);
    expect(calls('AnalyzeVectorV2')).toHaveLength(2);
    const [requests] = calls('GenerateVectorV2Batch')[0] as [Record<string, unknown>[]];
    expect(requests.map((r) => [r.mode, Object.keys(r).includes('fill'), Object.keys(r).includes('lineStroke')])).toEqual([
      ['fill', true, false],
      ['line-stroke', false, true],
    ]);
    expect(requests.map((r) => r.replyForm)).toEqual(['summary', 'summary']);
    expect(requests[0]).toMatchObject({
      controllerDialect: 'grbl',
      general: { controllerMaxS: S_MAX_FROM_BACKEND, previewQuality: 'medium', feedRateMmMin: 5000, travelFeedRateMmMin: 6000 },
    });
    // Without an id from the analysis the SVG texts themselves go, analysed in the backend.
    expect(requests[0].svg).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width=/);
    expect(requests.map((r) => ['document' in r, 'documentId' in r])).toEqual([[false, false], [false, false]]);
    expect(store.getState()).toMatchObject({ generated: true, road: 'vector', seconds: 5, display: 'svg' });
  });

  it('objects without vector settings of their own take the laser panel\'s travel feed, passes and air assist', async () => {
    handlers.GetConnectionStatus = () => ({ isConnected: false, laserMaxS: 0, maxFeedRate: 0, controllerDialect: '' });
    const store = makeStore();
    store.updateSettings({ rapidFeedRate: 9000, passes: 3, airAssist: true });
    const own = { version: 1, mode: 'line-stroke', laser: { passes: 2, airAssist: false } };
    await store.generate(design(svg({ processingLocalMode: 'vector-outline-true' }), { ...svg({ id: 's2', processingLocalMode: 'vector-outline-true' }), vectorV2: own } as JobObject));
    const [[first, second]] = calls('GenerateVectorV2Batch')[0] as [Record<string, { travelFeedRateMmMin?: number; passes?: number; airAssist?: boolean }>[]];
    expect(first.general).toMatchObject({ travelFeedRateMmMin: 9000, passes: 3, airAssist: true });
    expect(second.general).toMatchObject({ passes: 2, airAssist: false });
  });

  it('names the documents the backend kept, and sends the SVG texts when it no longer keeps one', async () => {
    let next = 0;
    const analysed: unknown[] = [];
    handlers.AnalyzeVectorV2 = (svgText) => {
      analysed.push(svgText);
      return { documentId: `vd-${++next}`, metadata: { elementCount: 1 } };
    };
    const generated = handlers.GenerateVectorV2Batch;
    let refused = false;
    handlers.GenerateVectorV2Batch = (requests) => {
      if (!refused && (requests as Record<string, unknown>[]).some((r) => 'documentId' in r)) {
        refused = true;
        throw 'requests[1].documentId: vector v2: the analysed document "vd-2" is no longer kept';
      }
      return generated(requests);
    };
    const store = makeStore();
    expect(await store.generate(design(svg({ processingLocalMode: 'vector-fill-true' }), svg({ id: 's2', processingLocalMode: 'vector-outline-true' })))).toBe(true);
    const [[named], [full]] = calls('GenerateVectorV2Batch') as [Record<string, unknown>[]][];
    expect(named.map((r) => [r.documentId, 'document' in r, r.mode])).toEqual([
      ['vd-1', false, 'fill'],
      ['vd-2', false, 'line-stroke'],
    ]);
    expect(full.map((r) => [r.svg, 'documentId' in r, 'document' in r, r.mode])).toEqual([
      [analysed[0], false, false, 'fill'],
      [analysed[1], false, false, 'line-stroke'],
    ]);
    expect(calls('AnalyzeVectorV2Document')).toHaveLength(0);
    expect(store.getState()).toMatchObject({ generated: true, road: 'vector', seconds: 5 });

    // Any other failure is the job's own: shown, never sent again.
    handlers.GenerateVectorV2Batch = () => { throw 'requests: at most 1000 requests fit in one batch'; };
    const before = calls('GenerateVectorV2Batch').length;
    expect(await store.generate(design(svg({ processingLocalMode: 'vector-fill-true' })))).toBe(false);
    expect(calls('GenerateVectorV2Batch').length - before).toBe(1);
    expect(notices.at(-1)?.[1]).toContain('at most 1000 requests');
  });

  it.each<[string, JobObject[], string]>([
    ['one mode names it', [svg({ processingLocalMode: 'vector-fill-true' })], 'Failed to generate Fill: Vector generation returned empty G-code.'],
    ['different modes are mixed', [svg({ processingLocalMode: 'vector-fill-true' }), svg({ id: 's2', processingLocalMode: 'vector-preserve-true' })],
      'Failed to generate Mixed Vector: Vector generation returned empty G-code.'],
  ])('a failure: %s', async (_name, objects, text) => {
    handlers.GenerateVectorV2Batch = () => ({ status: 'generated', gcode: { combined: '' } });
    const store = makeStore();
    expect(await store.generate(design(...objects))).toBe(false);
    expect(notices).toEqual([['error', text]]);
    expect(store.getState().preview).toBeUndefined();
  });
});

describe('the machine a program is made for', () => {
  beforeEach(() => {
    handlers.AnalyzeVectorV2 = (svgText) => ({ analysed: svgText });
    handlers.GenerateVectorV2Batch = () => ({ status: 'generated', gcode: { combined: 'G1 X1\n' }, preview: { svg: '<svg>v</svg>' }, estimate: { seconds: 5 } });
  });
  const offline = () => {
    handlers.GetConnectionStatus = () => ({ isConnected: false, laserMaxS: 0, maxFeedRate: 0, controllerDialect: '' });
  };

  // [name, active profile, connected controller's S (0 offline), dialect, arc fitting, S on the vector road]
  // The S range is the backend's to choose: the page names none, whatever the machine.
  it.each<[string, JobMachine | undefined, number, string, boolean, number]>([
    ['a Marlin profile offline', { dialect: 'marlin', arcFitting: false, maxS: 255 }, 0, 'marlin', false, S_MAX_FROM_BACKEND],
    ['a Smoothieware profile offline', { dialect: 'smoothie', arcFitting: true, maxS: 1 }, 0, 'smoothie', true, S_MAX_FROM_BACKEND],
    ['a generic profile with no S range', { dialect: 'generic', arcFitting: false }, 0, 'generic', false, S_MAX_FROM_BACKEND],
    ['a GRBL profile with arcs, connected', { dialect: 'grbl', arcFitting: true, maxS: 1000 }, 500, 'grbl', true, S_MAX_FROM_BACKEND],
    ['no profile at all', undefined, 0, 'grbl', false, S_MAX_FROM_BACKEND],
  ])('%s', async (_name, machine, linkS, dialect, arcs, sMax) => {
    if (linkS === 0) offline();
    else handlers.GetConnectionStatus = () => ({ isConnected: true, laserMaxS: linkS, maxFeedRate: 0, controllerDialect: 'grbl' });
    const store = makeStore();
    store.setDeps({ machine: () => machine });
    expect(await store.generate(design(png()))).toBe(true);
    const [job] = calls('GenerateGCode')[0] as [{ laserSettings: Record<string, unknown> }];
    expect([job.laserSettings.controllerDialect, job.laserSettings.arcFittingEnabled]).toEqual([dialect, arcs]);
    expect(await store.generate(design(svg({ processingLocalMode: 'vector-fill-true' })))).toBe(true);
    const [[request]] = calls('GenerateVectorV2Batch')[0] as [Record<string, unknown>[]];
    expect([request.controllerDialect, request.arcFittingEnabled, (request.general as Record<string, unknown>).controllerMaxS]).toEqual([dialect, arcs, sMax]);
  });

  // What a program was made for is the S range the backend chose, on either road; only where it
  // does not say is it the controller's own. Either road's note on the range is shown, in full
  // where it set a value aside.
  it.each<[string, () => Design, string, number, number]>([
    ['the job road', () => design(png()), 'GenerateGCode', 255, 0],
    ['the vector road', () => design(svg({ processingLocalMode: 'vector-fill-true' })), 'GenerateVectorV2Batch', 1, 0],
    ['the vector road setting a value aside', () => design(svg({ processingLocalMode: 'vector-fill-true' })), 'GenerateVectorV2Batch', 1000, 99999],
    ['a reply that does not say', () => design(png()), '', 1000, 0],
  ])('%s keeps the S range the backend chose', async (_name, made, operation, sMax, setAsideMaxS) => {
    const message = `S 0 to ${sMax} for full power`;
    if (operation) {
      const reply = handlers[operation];
      handlers[operation] = (...args) => ({ ...(reply(...args) as object), powerRange: { maxS: sMax, source: 'profile', message, setAsideMaxS } });
    }
    const store = makeStore();
    expect(await store.generate(made())).toBe(true);
    expect(store.getState().madeFor?.sMax).toBe(sMax);
    expect(store.getState().power).toEqual(operation ? { text: message, full: setAsideMaxS > 0 } : undefined);
  });

  // [name, change after generating, stale]
  it.each<[string, (s: JobStore, m: { current: JobMachine }) => void, boolean]>([
    ['nothing', () => {}, false],
    ['framing on', (s) => s.updateFraming({ enabled: true }), true],
    ['framing on and off again', (s) => { s.updateFraming({ enabled: true }); s.updateFraming({ enabled: false }); }, false],
    ['dry run alone (it is read when sending)', (s) => s.updateFraming({ dryRun: true }), false],
    ['the laser panel power', (s) => s.updateSettings({ laserPower: 40 }), true],
    ['the preview quality', (s) => s.updateSettings({ previewQuality: 'high' }), false],
    ['another machine profile', (s, m) => { m.current = { dialect: 'marlin', arcFitting: false, maxS: 255 }; s.machineChanged(); }, true],
  ])('changing %s after generating', async (_name, change, stale) => {
    const m = { current: { dialect: 'grbl', arcFitting: false, maxS: 1000 } as JobMachine };
    const store = makeStore();
    store.setDeps({ machine: () => m.current });
    await store.generate(design(png()));
    change(store, m);
    expect(store.getState()).toMatchObject({ generated: true, stale });
  });

  it('a vector-mode job with Framing ticked is not generated, with the reason', async () => {
    const store = makeStore();
    store.updateFraming({ enabled: true });
    expect(await store.generate(design(svg({ processingLocalMode: 'vector-fill-true' })))).toBe(false);
    expect(calls('GenerateVectorV2Batch')).toEqual([]);
    expect(notices).toEqual([['warning', FRAMING_NOT_VECTOR]]);
  });

  it('asks before sending a program the framing switch made stale, and sends the one made again', async () => {
    const store = makeStore();
    await store.generate(design(png()));
    store.updateFraming({ enabled: true });
    confirmAnswer = false;
    expect(await store.send()).toBe(false);
    expect(calls('SendGeneratedGCode')).toEqual([]);
    confirmAnswer = true;
    expect(await store.send()).toBe(true);
    const jobs = calls('GenerateGCode') as [{ laserSettings: Record<string, unknown> }][];
    expect(jobs.map(([j]) => j.laserSettings.framingEnabled)).toEqual([0, 1]);
    expect(calls('SendGeneratedGCode')).toHaveLength(1);
  });

  it('an edit made while generating leaves the program stale, and the next generation builds the edit', async () => {
    const store = makeStore();
    let release!: () => void;
    handlers.GenerateGCode = () => new Promise((resolve) => (release = () => resolve(GENERATED)));
    const running = store.generate(design(png()));
    await vi.waitFor(() => expect(release).toBeDefined());
    store.designChanged(design(png({ x: 50 })));
    release();
    expect(await running).toBe(true);
    expect(store.getState()).toMatchObject({ generated: true, stale: true });
    handlers.GenerateGCode = () => GENERATED;
    await store.setPreviewQuality('high');
    const jobs = calls('GenerateGCode') as [{ images: { offsetXMM: number }[] }][];
    expect(jobs.at(-1)![0].images[0].offsetXMM).toBeCloseTo(50 / 3.78, 9);
    expect(store.getState().stale).toBe(false);
  });

  it('framing switched on while generating leaves the program stale', async () => {
    const store = makeStore();
    let release!: () => void;
    handlers.GenerateGCode = () => new Promise((resolve) => (release = () => resolve(GENERATED)));
    const running = store.generate(design(png()));
    await vi.waitFor(() => expect(release).toBeDefined());
    store.updateFraming({ enabled: true });
    release();
    await running;
    expect(store.getState()).toMatchObject({ generated: true, stale: true });
  });
});

describe('stale program', () => {
  it('marks a changed design stale and clears everything when the design is emptied', async () => {
    const store = makeStore();
    await store.generate(design(png()));
    store.designChanged(design(png()));
    expect(store.getState().stale).toBe(false);
    store.designChanged(design(png({ x: 5 })));
    expect(store.getState().stale).toBe(true);
    // Hidden objects are not part of the job.
    store.designChanged(design(png(), svg({ hidden: true })));
    expect(store.getState().stale).toBe(false);
    store.designChanged(design());
    expect(store.getState()).toMatchObject({ generated: false, preview: undefined, seconds: undefined });
    expect(exportEnabled).toEqual([true, false]);
  });

  it('a change of a processing group makes the program stale', async () => {
    const store = makeStore();
    const grouped = (groups: Design['groups']): Design => ({ ...design(png({ processingGroupId: 'g1' })), groups });
    await store.generate(grouped([{ id: 'g1', mode: 'raster-dither', settings: { laserPower: 40 } }]));
    store.designChanged(grouped([{ id: 'g1', mode: 'raster-dither', settings: { laserPower: 40 } }]));
    expect(store.getState().stale).toBe(false);
    store.designChanged(grouped([{ id: 'g1', mode: 'raster-dither', settings: { laserPower: 60 } }]));
    expect(store.getState().stale).toBe(true);
  });
});

describe('exports', () => {
  const result = (f: object) => ({ success: false, filePath: '', fileName: '', message: '', error: '', ...f });

  it.each<[string, 'exportGCode' | 'exportPreviewSvg' | 'exportPreviewPng', boolean, Handler, [string, string][]]>([
    ['G-code without a program', 'exportGCode', false, () => null, [['warning', 'No G-code generated yet. Generate G-code first.']]],
    ['preview without a program', 'exportPreviewPng', false, () => null, [['warning', 'No preview generated yet. Generate G-code first.']]],
    ['a written file', 'exportGCode', true, () => result({ success: true, fileName: 'job.gcode' }), [['success', 'Exported: job.gcode']]],
    ['a cancelled dialog says nothing', 'exportPreviewSvg', true, () => result({ message: 'Export cancelled.' }), []],
    ['a failure shows its message', 'exportPreviewPng', true, () => result({ message: 'Failed to write file: full', error: 'full' }), [['error', 'Failed to write file: full']]],
    ['a failure without message shows its error', 'exportGCode', true, () => result({ error: 'disk' }), [['error', 'disk']]],
    ['a thrown error', 'exportGCode', true, () => { throw 'unknown operation ExportGCode'; }, [['error', 'Export failed: unknown operation ExportGCode']]],
  ])('%s', async (_name, action, generate, handler, want) => {
    const store = makeStore();
    if (generate) await store.generate(design(png()));
    handlers.ExportGCode = handlers.ExportPreviewSVG = handlers.ExportPreviewPNG = handler;
    notices = [];
    await store[action]('My Project');
    expect(notices).toEqual(want);
  });

  // A stale program (the design changed after it was made) is never exported as current: each
  // export asks, and exports only a program made again.
  const exportOps = { exportGCode: 'ExportGCode', exportPreviewSvg: 'ExportPreviewSVG', exportPreviewPng: 'ExportPreviewPNG' } as const;
  it.each<[string, keyof typeof exportOps, boolean, 'works' | 'fails', number]>([
    ['G-code, cancelled', 'exportGCode', false, 'works', 0],
    ['G-code, generated again', 'exportGCode', true, 'works', 1],
    ['G-code, generating again fails', 'exportGCode', true, 'fails', 0],
    ['preview SVG, cancelled', 'exportPreviewSvg', false, 'works', 0],
    ['preview SVG, generated again', 'exportPreviewSvg', true, 'works', 1],
    ['preview PNG, cancelled', 'exportPreviewPng', false, 'works', 0],
    ['preview PNG, generating again fails', 'exportPreviewPng', true, 'fails', 0],
  ])('a stale program: %s', async (_name, action, answer, regenerate, exports) => {
    const store = makeStore();
    await store.generate(design(png()));
    store.designChanged(design(png({ processingLocalMode: 'raster-threshold' })));
    expect(store.getState()).toMatchObject({ generated: true, stale: true });
    if (regenerate === 'fails') handlers.GenerateGCode = () => { throw 'no valid images to process'; };
    const questions: string[] = [];
    store.setDeps({
      confirm: async (_title, text) => {
        questions.push(text);
        return answer;
      },
    });
    handlers[exportOps[action]] = () => result({ success: true, fileName: 'x' });
    await store[action]('P');
    expect(questions).toEqual(['The design or the settings changed since this G-code was generated. Generate again before exporting?']);
    expect(calls('GenerateGCode')).toHaveLength(answer ? 2 : 1);
    expect(calls(exportOps[action])).toHaveLength(exports);
  });

  it('sends the exact SVG and the PNG with the project name', async () => {
    const store = makeStore();
    await store.generate(design(png()));
    handlers.ExportPreviewSVG = handlers.ExportPreviewPNG = () => result({ success: true, fileName: 'x' });
    await store.exportPreviewSvg('P');
    await store.exportPreviewPng('P');
    expect(calls('ExportPreviewSVG')).toEqual([['P', '<svg>exact</svg>']]);
    expect(calls('ExportPreviewPNG')).toEqual([['P', 'data:image/png;base64,UFJF']]);
  });
});

describe('send', () => {
  it('a Stop from the machine panel ends the display at once, and the run failing afterwards reports nothing more', async () => {
    const store = makeStore();
    await store.generate(design(png()));
    let fail!: (e: unknown) => void;
    handlers.SendGeneratedGCode = () => new Promise((_r, reject) => (fail = reject));
    store.setRepeat(2);
    const sending = store.send();
    await vi.waitFor(() => expect(fail).toBeDefined());
    notices = [];
    store.endSend('Stopped');
    expect(store.getState()).toMatchObject({ streaming: false, progress: 0, status: 'Stopped' });
    fail('stream stopped by user');
    expect(await sending).toBe(false);
    expect(store.getState().status).toBe('Stopped');
    expect(notices).toEqual([]);
    expect(calls('SendGeneratedGCode')).toHaveLength(1);
  });

  it.each([
    ['the link stopped the job without the panel', null, 'streaming stopped by user', 'Stopped'],
    ['the backend said how it left the controller', 'Streaming stopped by user. The controller is ready (Idle) and the origin still holds. A new send starts the job from the beginning.', null,
      'Streaming stopped by user. The controller is ready (Idle) and the origin still holds. A new send starts the job from the beginning.'],
  ])('a user stop reads as a stop: %s', async (_name, told, failure, want) => {
    const store = makeStore();
    await store.generate(design(png()));
    let fail!: (e: unknown) => void;
    handlers.SendGeneratedGCode = () => new Promise((_r, reject) => (fail = reject));
    const sending = store.send();
    await vi.waitFor(() => expect(fail).toBeDefined());
    notices = [];
    if (told !== null) {
      store.streamStatus(told);
      store.endSend('Stopped');
    }
    fail(failure ?? 'streaming stopped by user');
    expect(await sending).toBe(false);
    expect(store.getState()).toMatchObject({ streaming: false, progress: 0, status: want });
    // The backend's account is shown whole as well; the plain failure adds nothing.
    expect(notices).toEqual(told === null ? [] : [['warning', told]]);
  });

  it('a stop that asks for work at the machine stays whole in a notice until dismissed', () => {
    const store = makeStore();
    const shown: [string, string, number | undefined][] = [];
    store.setDeps({ notify: (kind, text, ms) => shown.push([kind, text, ms]) });
    const text =
      "Streaming stopped by user. This controller's firmware is unknown, so Quorvel could not clear what it may still hold of the job. Reset the controller by hand (its reset button, or switch it off and on) before the next job.";
    store.streamStatus(text);
    expect(shown).toEqual([['warning', text, 0]]);
    store.streamStatus('Processing... 20.0% done');
    expect(shown).toHaveLength(1);
  });

  it.each<[string, string, boolean, number]>([
    ['GRBL, sent anyway', 'grbl', true, 1],
    ['Marlin, not sent', 'marlin', false, 0],
    ['a generic controller, not asked', 'generic', false, 1],
  ])('a generic program for a controller known as %s', async (_name, shows, answer, sends) => {
    const store = makeStore();
    store.setDeps({ machine: () => ({ dialect: 'generic', arcFitting: false, maxS: 1000 }) });
    handlers.GetConnectionStatus = () => ({ isConnected: true, laserMaxS: 1000, maxFeedRate: 6000, controllerDialect: shows });
    await store.generate(design(png()));
    const asked: string[] = [];
    store.setDeps({ confirm: async (_title: string, text: string) => (asked.push(text), answer) });
    await store.send();
    expect(calls('SendGeneratedGCode')).toHaveLength(sends);
    if (shows === 'generic') expect(asked).toEqual([]);
    else expect(asked).toEqual([genericForKnown(shows === 'grbl' ? 'GRBL' : 'Marlin', shows)]);
  });

  async function generatedStore(): Promise<JobStore> {
    const store = makeStore();
    await store.generate(design(png()));
    notices = [];
    call.mockClear();
    return store;
  }

  it('refuses without a program, while streaming and without a connection', async () => {
    const fresh = makeStore();
    expect(await fresh.send()).toBe(false);
    expect(notices.at(-1)).toEqual(['error', NOT_GENERATED]);

    const store = await generatedStore();
    handlers.IsSerialConnected = () => false;
    expect(await store.send()).toBe(false);
    expect(notices.at(-1)).toEqual(['error', NOT_CONNECTED]);
    expect(calls('SendGeneratedGCode')).toEqual([]);

    handlers.IsSerialConnected = () => true;
    let release!: () => void;
    handlers.SendGeneratedGCode = () => new Promise<null>((r) => (release = () => r(null)));
    const running = store.send();
    await vi.waitFor(() => expect(calls('SendGeneratedGCode')).toHaveLength(1));
    expect(await store.send()).toBe(false);
    expect(notices.at(-1)).toEqual(['error', ALREADY_STREAMING]);
    release();
    expect(await running).toBe(true);
  });

  it('sends a repeat count of 3 as three runs and reports them all', async () => {
    const store = await generatedStore();
    store.setRepeat(3);
    store.updateFraming({ dryRun: true });
    const statuses: string[] = [];
    store.subscribe(() => {
      const s = store.getState().status;
      if (s && statuses.at(-1) !== s) statuses.push(s);
    });
    expect(await store.send()).toBe(true);
    expect(calls('SendGeneratedGCode')).toEqual([[true], [true], [true]]);
    expect(statuses).toEqual([
      'Starting transmission (Run 1 of 3)...',
      'Starting run 1 of 3...',
      'Run 1 of 3 completed. Preparing next run...',
      'Starting run 2 of 3...',
      'Run 2 of 3 completed. Preparing next run...',
      'Starting run 3 of 3...',
      'All 3 runs completed successfully!',
    ]);
    expect(store.getState()).toMatchObject({ streaming: false, progress: 100 });
  });

  it('stops early when streaming is stopped', async () => {
    const store = await generatedStore();
    store.setRepeat(3);
    handlers.SendGeneratedGCode = () => {
      if (calls('SendGeneratedGCode').length === 2) store.streamStatus('Streaming stopped by user');
      return null;
    };
    expect(await store.send()).toBe(false);
    expect(calls('SendGeneratedGCode')).toHaveLength(2);
  });

  it('ends the whole send at a failed run', async () => {
    const store = await generatedStore();
    store.setRepeat(2);
    handlers.SendGeneratedGCode = () => {
      throw 'controller alarm';
    };
    expect(await store.send()).toBe(false);
    expect(notices).toEqual([['error', 'Failed to send G-code to printer: controller alarm']]);
    expect(store.getState()).toMatchObject({ status: 'Error: controller alarm', progress: 0, streaming: false });
    expect(calls('SendGeneratedGCode')).toHaveLength(1);
  });

  it.each<[string, boolean, number]>([
    ['confirming generates again and sends', true, 1],
    ['cancelling sends nothing', false, 0],
  ])('a GRBL controller with another power range: %s', async (_name, answer, sends) => {
    const store = await generatedStore();
    handlers.GetConnectionStatus = () => ({ isConnected: true, laserMaxS: 255, maxFeedRate: 6000, controllerDialect: 'grbl' });
    confirmAnswer = answer;
    await store.send();
    expect(calls('GenerateGCode')).toHaveLength(sends);
    expect(calls('SendGeneratedGCode')).toHaveLength(sends);
  });
});

describe('a generation shows how far it is', () => {
  const stepsSeen = (store: JobStore, names: string[]) => {
    const seen: [string, string | undefined][] = [];
    for (const name of names) {
      const h = handlers[name];
      handlers[name] = (...args) => {
        const g = store.getState().generating;
        seen.push([name, g && `${g.step}/${g.steps} ${g.label}`]);
        return h(...args);
      };
    }
    return seen;
  };

  it.each([
    ['the job road', () => design(png()), {}, [['GenerateGCode', '3/3 Making the program']], true],
    ['the job road when it fails', () => design(png()), { GenerateGCode: () => { throw 'no memory'; } }, [['GenerateGCode', '3/3 Making the program']], false],
    [
      'the vector road',
      () => design(svg({ processingLocalMode: 'vector-fill-true' })),
      {
        AnalyzeVectorV2: (svgText: unknown) => ({ analysed: svgText }),
        GenerateVectorV2Batch: () => ({ status: 'generated', gcode: { combined: 'G1 X1\n' }, preview: { svg: '<svg>v</svg>', pngBase64: '', pathCount: 1 }, estimate: { seconds: 5 }, warnings: [] }),
      },
      [['AnalyzeVectorV2', '2/3 Tracing the drawings'], ['GenerateVectorV2Batch', '3/3 Making the program']],
      true,
    ],
  ] as const)('%s', async (_road, made, extra, expected, ok) => {
    Object.assign(handlers, extra);
    const store = makeStore();
    const seen = stepsSeen(store, expected.map(([n]) => n));
    let drawing: string | undefined;
    painter = async (job) => {
      const g = store.getState().generating;
      drawing = g && `${g.step}/${g.steps} ${g.label}`;
      return `data:image/png;base64,${job.width}x${job.height}`;
    };
    expect(await store.generate(made())).toBe(ok);
    expect(seen).toEqual(expected);
    if (_road.startsWith('the job road')) expect(drawing).toBe('2/3 Drawing the pictures');
    expect(store.getState().generating).toBeUndefined();
    expect(store.getState().busy).toBe(false);
  });
});
