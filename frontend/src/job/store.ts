// The job's state in the page and its actions: generate on either road, keep the result and
// whether it still matches the design, export it, and send it to the machine n times.

import { call, errorText, type CompatibilityReport } from '../backend';
import { buildJob, clampGlobalFeeds, DEFAULT_GLOBAL_SETTINGS, type FramingOptions, type GlobalSettings, type PreparedObject } from './payload';
import { planJob, svgOf, type Design, type JobObject } from './prepare';
import { objectLabel, type ProcessingChannelsRecord } from '../canvas/model';
import { Rasterizer } from './rasterize';
import { channelNotice } from './channels';
import { channelLabel, previewDisplay, readGenerateResult, type Message, type NoticeKind, type PowerNote, type Preview, type RenderMode } from './results';
import { runVectorRoad, vectorLabel } from './vectorRoad';
import { checkGuides, checkWorkArea, type GuideViolation } from '../canvas/guides';

export const OVERFLOW_WARNING = 'Generating even though artwork exceeds the template guide. Output will include the overflow.';
export const FRAMING_NOT_VECTOR = 'Framing does not apply to vector-mode jobs. Untick Framing to generate this job, or use a bitmap mode to frame it.';
export const WORK_AREA_WARNING = 'Generating even though artwork lies outside the work area. Output will include it.';

export interface RasterFailure {
  objectId: string;
  name: string;
  channel: string;
  message: string;
}

export interface GenerateStep {
  step: number;
  steps: number;
  label: string;
}

/** The steps of a generation on each road, in order. */
export const GENERATE_STEPS = {
  job: ['Checking the design', 'Drawing the pictures', 'Making the program'],
  vector: ['Checking the design', 'Tracing the drawings', 'Making the program'],
} as const;

const stepOf = (road: keyof typeof GENERATE_STEPS, step: number): GenerateStep => ({
  step,
  steps: GENERATE_STEPS[road].length,
  label: GENERATE_STEPS[road][step - 1],
});

export interface JobState {
  generated: boolean;
  stale: boolean;
  busy: boolean;
  /** While a generation runs: which of its steps, so a long one shows how far it is. */
  generating?: GenerateStep;
  preview?: Preview;
  /** Bumped with every new preview so views can reset. */
  revision: number;
  seconds?: number;
  /** The S range the kept program burns with, as the backend told it (mixed road only). */
  power?: PowerNote;
  warnings: CompatibilityReport[];
  blocks: CompatibilityReport[];
  rasterFailures: RasterFailure[];
  /** Problems the backend reported for a job it still generated. */
  problems: string[];
  /** Visible objects outside the template guide (or the work area) that stopped the last generation (the overflow dialog). */
  overflow?: GuideViolation[];
  /** What the objects in `overflow` lie outside of. */
  overflowOf?: 'guide' | 'workArea';
  road?: 'vector' | 'mixed';
  /** The controller limits the kept program was made for: the S of full power as the backend chose it. */
  madeFor?: { sMax: number; maxFeed: number; dialect?: string };
  display: 'svg' | 'png' | 'none';
  settings: GlobalSettings;
  framing: FramingOptions;
  repeat: number;
  renderMode: RenderMode;
  alwaysVectorPreview: boolean;
  streaming: boolean;
  progress: number;
  status: string;
  elapsed: number;
  /** G-code exports that have run their course (written, cancelled, declined or failed). */
  gcodeExports: number;
}

/** What a job takes from the active machine profile. */
export interface JobMachine {
  dialect: string;
  arcFitting: boolean;
  /**
   * The profile's S value of full power; undefined when it does not say. The backend chooses a
   * job's S range; a change here only makes a generated program out of date.
   */
  maxS?: number;
}

/** The firmware a controller named itself as, by the link's dialect. */
const FIRMWARE_NAMES: Record<string, string> = { grbl: 'GRBL', marlin: 'Marlin', smoothie: 'Smoothieware' };

/** Why a generic program should not go to a controller known to be `name` (dialect `dialect`). */
export function genericForKnown(name: string, dialect: string): string {
  return (
    `The connected controller is ${name}, but this G-code was made for a generic controller. ${name} ` +
    'stops the machine at every change of power in it (each pixel of a picture): raster work burns ' +
    `dots and takes many times longer. Choose a machine profile for ${name} (controller type ` +
    `"${dialect}") and generate again. Send this G-code anyway?`
  );
}

export interface JobDeps {
  /** The active machine profile's dialect, arc fitting and S range. */
  machine?(): JobMachine | undefined;
  notify(kind: NoticeKind, text: string, ms?: number): void;
  /** The stale-program dialog: true to generate again. */
  confirm(title: string, text: string): Promise<boolean>;
  sleep(ms: number): Promise<void>;
  /** The generated and stale flags changed (the Export menu follows `generated`). */
  flagsChanged(generated: boolean, stale: boolean): void;
  /** A new program and preview are there to be looked at. */
  generated?(): void;
  /** Keep on the design the channels that mixed SVG objects were first split into. */
  storeChannels?(entries: ChannelWrite[]): void;
}

export interface ChannelWrite {
  /** The object as the job read it. */
  object: JobObject;
  channels: ProcessingChannelsRecord;
}

// The design as it is once the channels are stored, so that storing them does not make the
// program stale.
function withChannels(d: Design, writes: ChannelWrite[]): Design {
  if (writes.length === 0) return d;
  const byId = new Map(writes.map((w) => [w.object.id, w.channels]));
  return {
    ...d,
    objects: d.objects.map((o) => {
      const channels = byId.get(o.id);
      return channels && o.processingChannels == null ? { ...o, processingChannels: channels } : o;
    }),
  };
}

const storage = (): Storage | undefined => (typeof localStorage === 'undefined' ? undefined : localStorage);

function readPrefs(): Pick<JobState, 'renderMode' | 'alwaysVectorPreview'> & Partial<GlobalSettings> {
  const s = storage();
  const get = (k: string) => s?.getItem(k) ?? null;
  const num = (k: string, d: number) => {
    const v = Number(get(k));
    return get(k) !== null && Number.isFinite(v) ? v : d;
  };
  const mode = get('previewRenderMode');
  const renderMode: RenderMode = mode === 'exact' || mode === 'svg' ? 'exact' : mode === 'performance' || mode === 'fast' || mode === 'png' ? 'performance' : 'auto';
  const quality = get('previewQuality');
  return {
    renderMode,
    alwaysVectorPreview: get('alwaysVectorPreview') === '1',
    previewQuality: quality && ['low', 'medium', 'high', 'ultra'].includes(quality) ? quality : 'medium',
    strictVectorMode: get('strictVectorMode') === '1',
    vectorFillEdgePass: get('vectorFillEdgePass') === '1',
    vectorFillEdgeFeedRate: num('vectorFillEdgeFeedRate', 5000),
    vectorFillEdgePower: num('vectorFillEdgePower', 100),
    vectorFillEdgePasses: num('vectorFillEdgePasses', 1),
  };
}

export const NO_GCODE = 'No G-code generated yet. Generate G-code first.';
export const NO_PREVIEW = 'No preview generated yet. Generate G-code first.';
export const NOT_GENERATED = 'G-code has not been generated yet. Please generate G-code first.';
export const ALREADY_STREAMING = 'Already streaming G-code. Please wait for the current operation to complete.';
export const NOT_CONNECTED = 'No machine connected. Please connect your laser first, then try again.';

// Everything a generated program depends on beyond the design: the laser panel (the preview
// quality aside), framing and the machine it was made for.
export interface JobContext {
  settings: GlobalSettings;
  framing: FramingOptions;
  machine?: JobMachine;
}

const contextKey = (c: JobContext): unknown[] => {
  const { previewQuality: _q, ...settings } = c.settings;
  const f = c.framing;
  return [settings, f.enabled ? [f.power, f.feed, f.dryRun] : 'off', c.machine ?? null];
};

const signatureOf = (d: Design, c: JobContext): string =>
  JSON.stringify([
    contextKey(c),
    d.area,
    d.groups,
    d.objects
      .filter((o) => !o.hidden)
      .map((o) => {
        const { src, svgMarkup, svgMarkupRendered, ...rest } = o;
        return [rest, (src ?? '').length, svgOf({ ...o, src, svgMarkup, svgMarkupRendered } as typeof o)];
      }),
  ]);

export class JobStore {
  private state: JobState;
  private listeners = new Set<() => void>();
  private rasterizer: Rasterizer;
  private signature?: string;
  private timer?: ReturnType<typeof setInterval>;
  private lastDesign?: Design;
  private splitReported = new Set<string>();

  constructor(private deps: JobDeps, rasterizer = new Rasterizer()) {
    this.rasterizer = rasterizer;
    const prefs = readPrefs();
    const { renderMode, alwaysVectorPreview, ...globals } = prefs;
    this.state = {
      generated: false,
      stale: false,
      busy: false,
      revision: 0,
      warnings: [],
      blocks: [],
      rasterFailures: [],
      problems: [],
      display: 'none',
      settings: { ...DEFAULT_GLOBAL_SETTINGS, ...globals },
      framing: { enabled: false, power: 5, feed: 3000, dryRun: false },
      repeat: 1,
      renderMode,
      alwaysVectorPreview,
      streaming: false,
      progress: 0,
      status: '',
      elapsed: 0,
      gcodeExports: 0,
    };
  }

  setDeps(deps: Partial<JobDeps>): void {
    this.deps = { ...this.deps, ...deps };
  }

  getState = (): JobState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<JobState>): void {
    const { generated, stale } = this.state;
    this.state = { ...this.state, ...patch };
    if (this.state.generated !== generated || this.state.stale !== stale) {
      this.deps.flagsChanged(this.state.generated, this.state.stale);
    }
    for (const fn of this.listeners) fn();
  }

  private context(): JobContext {
    return { settings: this.state.settings, framing: this.state.framing, machine: this.deps.machine?.() };
  }

  // Whether the kept program still matches the design and the settings as they are now.
  private refreshStale(): void {
    if (!this.state.generated || this.signature === undefined || !this.lastDesign) return;
    const stale = signatureOf(this.lastDesign, this.context()) !== this.signature;
    if (stale !== this.state.stale) this.set({ stale });
  }

  /** Laser panel and framing changes. */
  updateSettings(patch: Partial<GlobalSettings>): void {
    this.set({ settings: { ...this.state.settings, ...patch } });
    if (patch.previewQuality !== undefined) storage()?.setItem('previewQuality', patch.previewQuality);
    this.refreshStale();
  }

  updateFraming(patch: Partial<FramingOptions>): void {
    this.set({ framing: { ...this.state.framing, ...patch } });
    this.refreshStale();
  }

  /** The active machine profile changed. */
  machineChanged(): void {
    this.refreshStale();
  }

  setRepeat(n: number): void {
    this.set({ repeat: Math.max(1, Math.floor(Number.isFinite(n) ? n : 1)) });
  }

  setDisplay(display: 'svg' | 'png'): void {
    this.set({ display });
  }

  /** Called whenever the design changes: a different design makes the program stale. */
  designChanged(d: Design): void {
    this.lastDesign = d;
    if (d.objects.length === 0) {
      if (this.state.generated || this.state.preview) this.clear();
      this.rasterizer.retain(new Set());
      return;
    }
    this.rasterizer.retain(new Set(d.objects.map((o) => o.id)));
    this.refreshStale();
  }

  /** The controller's S maximum and maximum feed; unknown values when the link cannot say. */
  private async linkLimits(): Promise<{ sMax: number; maxFeed: number; dialect: string; connected: boolean }> {
    try {
      const s = await call('GetConnectionStatus');
      return {
        sMax: s && s.isConnected && s.laserMaxS > 0 ? s.laserMaxS : 0,
        maxFeed: s && s.maxFeedRate > 0 ? s.maxFeedRate : 0,
        dialect: (s && typeof s.controllerDialect === 'string' ? s.controllerDialect : '').trim().toLowerCase(),
        connected: !!s?.isConnected,
      };
    } catch {
      return { sMax: 0, maxFeed: 0, dialect: '', connected: false };
    }
  }

  /**
   * Generates the job of the design; resolves true when a program was made. Visible objects
   * outside the active template guide stop it (`overflow`) unless `skipGuideCheck`.
   */
  async generate(design: Design, opts: { skipGuideCheck?: boolean } = {}): Promise<boolean> {
    if (this.state.busy) return false;
    this.lastDesign = design;
    // What the program is made of, taken now: edits made while it is generated make it stale.
    const context = this.context();
    const startSignature = signatureOf(design, context);
    const previous = this.state;
    // A stop before anything was generated keeps the previous program as it was.
    const restore = (messages: Message[], extra: Partial<JobState> = {}) => {
      this.set({
        busy: false,
        generating: undefined,
        generated: previous.generated,
        stale: previous.stale,
        preview: previous.preview,
        seconds: previous.seconds,
        power: previous.power,
        warnings: previous.warnings,
        display: previous.display,
        ...extra,
      });
      for (const m of messages) this.deps.notify(m.kind, m.text, m.sticky ? 0 : 6000);
      return false;
    };
    // A generation that failed, or that the page refused, leaves no program current: Export and
    // Send wait for one that works, and the backend forgets its copy too, so that nothing reads
    // the earlier program as the one the design asked for.
    const fail = async (messages: Message[], extra: Partial<JobState> = {}) => {
      this.signature = undefined;
      this.set({ busy: false, generating: undefined, generated: false, stale: false, preview: undefined, seconds: undefined, power: undefined, display: 'none', ...extra });
      try {
        await call('ForgetGeneratedProgram');
      } catch {
        // A backend that cannot be reached has nothing to export either.
      }
      for (const m of messages) this.deps.notify(m.kind, m.text, m.sticky ? 0 : 6000);
      return false;
    };
    this.set({ busy: true, generating: stepOf('job', 1), generated: false, preview: undefined, seconds: undefined, power: undefined, warnings: [], blocks: [], rasterFailures: [], problems: [], overflow: undefined });
    if (!opts.skipGuideCheck) {
      const visible = design.objects.filter((o) => !o.hidden);
      const overGuide = design.guides?.length ? checkGuides(visible, design.guides, design.area, { forGeneration: true }) : [];
      if (overGuide.length > 0) return restore([], { overflow: overGuide, overflowOf: 'guide' });
      // The machine cannot reach past its work area: burning there is never done unasked.
      const overArea = checkWorkArea(visible, design.area);
      if (overArea.length > 0) return restore([], { overflow: overArea, overflowOf: 'workArea' });
    }

    const limits = await this.linkLimits();
    const machine = context.machine;
    const dialect = machine?.dialect || 'grbl';
    const settings = {
      ...clampGlobalFeeds(context.settings, limits.maxFeed),
      controllerDialect: dialect,
      arcFittingEnabled: machine?.arcFitting ?? false,
    };
    const plan = planJob(design, settings);
    if ('stop' in plan) return fail([{ kind: plan.kind, text: plan.stop, sticky: plan.sticky }]);

    // The vector road has no framing program: generating it with Framing ticked would make the
    // full-power job where the user asked for a frame.
    if (plan.road === 'vector' && context.framing.enabled) return fail([{ kind: 'warning', text: FRAMING_NOT_VECTOR }]);

    let made = design;
    let writes: ChannelWrite[] = [];
    let preview: Preview;
    let seconds: number;
    let power: PowerNote | undefined;
    // The S of full power the backend mapped the power onto; where it does not say, the
    // controller's own as the link reported it.
    let sMax = 0;
    let warnings: CompatibilityReport[] = [];
    let problems: string[] = [];
    const messages: Message[] = [];
    if (plan.road === 'vector') {
      this.set({ generating: stepOf('vector', 2) });
      try {
        const r = await runVectorRoad(plan.choices, {
          area: design.area,
          controllerDialect: settings.controllerDialect,
          arcFittingEnabled: settings.arcFittingEnabled,
          maxFeed: limits.maxFeed,
          previewQuality: settings.previewQuality,
          analysed: () => this.set({ generating: stepOf('vector', 3) }),
          panel: {
            rapidFeedRate: settings.rapidFeedRate,
            useDynamicPower: settings.useDynamicPower,
            minLaserPower: settings.minLaserPower,
            maxLaserPower: settings.maxLaserPower,
            passes: settings.passes,
            airAssist: settings.airAssist,
          },
        });
        preview = r.preview;
        seconds = r.seconds;
        power = r.power;
        sMax = r.sMax ?? 0;
        if (r.warning) messages.push({ kind: 'warning', text: r.warning });
      } catch (e) {
        return fail([{ kind: 'error', text: `Failed to generate ${vectorLabel(plan.choices)}: ${errorText(e)}` }]);
      }
    } else {
      const prepared: PreparedObject[] = [];
      const failures: RasterFailure[] = [];
      this.set({ generating: stepOf('job', 2) });
      for (const e of plan.entries) {
        if (e.svgMarkup !== undefined) {
          prepared.push({ object: e.object, mode: e.mode, effectiveMode: e.effectiveMode, channel: e.channel, svgMarkup: e.svgMarkup, settings: e.settings, identity: e.identity });
          continue;
        }
        const r = await this.rasterizer.rasterize(e, design.area);
        if (!r.ok) {
          // Too large a bitmap is refused with what to change; nothing else is drawn.
          if (r.bound) return fail([{ kind: 'error', text: r.message }]);
          failures.push({ objectId: e.object.id, name: objectLabel(e.object), channel: e.channel, message: r.message });
          continue;
        }
        prepared.push({ object: e.object, mode: e.mode, effectiveMode: e.effectiveMode, channel: e.channel, pngDataUrl: r.dataUrl, settings: e.settings, identity: e.identity });
      }
      if (failures.length > 0) {
        const f = failures[0];
        return fail(
          [{ kind: 'error', text: `Generate blocked: ${f.name} ${channelLabel(f.channel)} channel failed to rasterize. Fix channel mode/settings and try again.` }],
          { rasterFailures: failures },
        );
      }
      this.set({ generating: stepOf('job', 3) });
      const job = buildJob(prepared, design.area, settings, context.framing.enabled ? context.framing : undefined);
      let outcome;
      try {
        const allGrayscale = prepared.every((p) => p.effectiveMode === 'raster-grayscale');
        outcome = readGenerateResult(await call('GenerateGCode', job), { allGrayscale });
      } catch (e) {
        return fail([{ kind: 'error', text: `Failed to generate G-code: ${errorText(e)}` }]);
      }
      if (!outcome.ok) return fail(outcome.messages, { blocks: outcome.blocks });
      preview = outcome.preview;
      seconds = outcome.seconds;
      power = outcome.power;
      sMax = outcome.sMax ?? 0;
      warnings = outcome.warnings;
      problems = outcome.problems;
      messages.push(...outcome.messages);
      writes = plan.split.flatMap((x) => {
        const object = design.objects.find((o) => o.id === x.id);
        return x.store && object ? [{ object, channels: x.store }] : [];
      });
      made = withChannels(design, writes);
      // Channels are reported the first time an object is split into them.
      const fresh = plan.split.filter((x) => !this.splitReported.has(x.id));
      if (fresh.length > 0) {
        fresh.forEach((x) => this.splitReported.add(x.id));
        const runs = (k: 'textRuns' | 'imageRuns') => fresh.reduce((n, x) => n + x[k], 0);
        messages.push({ kind: 'info', text: channelNotice(fresh.length, runs('textRuns'), runs('imageRuns')) });
      }
    }
    // The design or settings may have changed while the program was made: then it is stale at
    // once, and the newer design is the one a later regeneration builds.
    const current = this.lastDesign ?? design;
    const changed = signatureOf(current, this.context()) !== startSignature;
    if (!changed) this.lastDesign = made;
    this.signature = signatureOf(made, context);
    this.set({
      busy: false,
      generating: undefined,
      generated: true,
      stale: changed,
      preview,
      seconds,
      power,
      warnings,
      problems,
      road: plan.road,
      madeFor: { sMax: sMax > 0 ? sMax : limits.sMax, maxFeed: limits.maxFeed, dialect },
      revision: this.state.revision + 1,
      display: previewDisplay(preview, this.state.renderMode, this.state.alwaysVectorPreview),
    });
    if (writes.length > 0) this.deps.storeChannels?.(writes);
    for (const m of messages) this.deps.notify(m.kind, m.text, 6000);
    this.deps.generated?.();
    return true;
  }

  /** The overflow dialog's confirm: generate the same design again without the guide check. */
  async generateDespiteOverflow(): Promise<boolean> {
    const design = this.lastDesign;
    const of = this.state.overflowOf;
    this.set({ overflow: undefined });
    if (!design) return false;
    this.deps.notify('warning', of === 'workArea' ? WORK_AREA_WARNING : OVERFLOW_WARNING, 6000);
    return this.generate(design, { skipGuideCheck: true });
  }

  dismissOverflow(): void {
    if (this.state.overflow) this.set({ overflow: undefined });
  }

  /** Forgets the program, preview and estimate (a new project). */
  clear(): void {
    this.signature = undefined;
    this.splitReported.clear();
    this.set({ generated: false, stale: false, preview: undefined, seconds: undefined, power: undefined, display: 'none', warnings: [], blocks: [], rasterFailures: [], problems: [] });
  }

  /** Shows the SVG preview whenever one exists, or lets the render mode choose; kept across restarts. */
  setAlwaysVectorPreview(on: boolean): void {
    storage()?.setItem('alwaysVectorPreview', on ? '1' : '0');
    this.set({ alwaysVectorPreview: on, display: previewDisplay(this.state.preview, this.state.renderMode, on) });
  }

  /** Chooses a preview quality and generates again with it. */
  async setPreviewQuality(quality: string, design: Design | undefined = this.lastDesign): Promise<void> {
    this.updateSettings({ previewQuality: quality });
    if (design) await this.generate(design);
  }

  /**
   * Whether the kept program may be used for `purpose` ("sending", "exporting"): a program that
   * no longer matches the design or the settings is never handed out without asking, since it
   * would burn what the user just changed away from; the user may generate it again first.
   */
  private async current(purpose: string): Promise<boolean> {
    if (!this.state.stale) return true;
    const again = await this.deps.confirm(
      'G-code is out of date',
      `The design or the settings changed since this G-code was generated. Generate again before ${purpose}?`,
    );
    if (!again || !this.lastDesign) return false;
    return this.generate(this.lastDesign, { skipGuideCheck: true });
  }

  async exportGCode(projectName: string): Promise<void> {
    try {
      await this.exportGCodeOnce(projectName);
    } finally {
      this.set({ gcodeExports: this.state.gcodeExports + 1 });
    }
  }

  private async exportGCodeOnce(projectName: string): Promise<void> {
    if (!this.state.generated) return this.deps.notify('warning', NO_GCODE);
    if (!(await this.current('exporting'))) return;
    await this.runExport(() => call('ExportGCode', projectName));
  }

  async exportPreviewSvg(projectName: string): Promise<void> {
    const svg = () => {
      const p = this.state.preview;
      return p ? p.exactSvg || p.svg : '';
    };
    if (!this.state.generated || svg() === '') return this.deps.notify('warning', NO_PREVIEW);
    if (!(await this.current('exporting'))) return;
    if (svg() === '') return this.deps.notify('warning', NO_PREVIEW);
    await this.runExport(() => call('ExportPreviewSVG', projectName, svg()));
  }

  async exportPreviewPng(projectName: string): Promise<void> {
    const png = () => this.state.preview?.png ?? '';
    if (!this.state.generated || png() === '') return this.deps.notify('warning', NO_PREVIEW);
    if (!(await this.current('exporting'))) return;
    if (png() === '') return this.deps.notify('warning', NO_PREVIEW);
    await this.runExport(() => call('ExportPreviewPNG', projectName, png()));
  }

  private async runExport(run: () => Promise<{ success: boolean; fileName: string; message: string; error: string }>): Promise<void> {
    try {
      const r = await run();
      if (r && r.success) this.deps.notify('success', `Exported: ${r.fileName}`);
      else if (r && r.message === 'Export cancelled.') return;
      else this.deps.notify('error', (r && (r.message || r.error)) || 'Export failed.');
    } catch (e) {
      this.deps.notify('error', `Export failed: ${errorText(e)}`);
    }
  }

  private setStatus(status: string, extra: Partial<JobState> = {}): void {
    this.set({ status, ...extra });
    if (/All .*runs completed successfully|stopped|Error:/i.test(status)) this.stopTimer();
  }

  private stopTimer(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  /** Progress and status reported by the backend while a send runs. */
  streamProgress(percent: number): void {
    if (this.state.streaming && Number.isFinite(percent)) this.set({ progress: Math.max(0, Math.min(100, percent)) });
  }

  streamStatus(status: string): void {
    if (typeof status !== 'string') return;
    // A stop reported by the link also ends the remaining runs.
    this.setStatus(status, /stopped/i.test(status) ? { streaming: false } : {});
    // How the stop left the controller, often with something to do at the machine: shown whole,
    // in a notice that stays until it is dismissed.
    if (/^Streaming stopped by user\./.test(status)) this.deps.notify('warning', status, 0);
  }

  /** The user stopped the send: later runs are not started. */
  streamingStopped(): void {
    this.stopTimer();
    this.set({ streaming: false });
  }

  /**
   * Stop from the machine panel: the send display ends at once with this status, progress 0.
   * The backend's own account of the stop (the controller's state and what to do next) is
   * kept over the panel's plain "Stopped".
   */
  endSend(status: string): void {
    this.stopTimer();
    const told = status === 'Stopped' && /^Streaming stopped by user\./.test(this.state.status);
    this.set({ streaming: false, progress: 0, status: told ? this.state.status : status });
  }

  /** Sends the kept program `repeat` times; resolves true when every run completed. */
  async send(): Promise<boolean> {
    const alert = (text: string) => {
      this.deps.notify('error', text, 8000);
      return false;
    };
    if (!this.state.generated) return alert(NOT_GENERATED);
    if (this.state.streaming) return alert(ALREADY_STREAMING);
    let connected: boolean;
    try {
      connected = await call('IsSerialConnected');
    } catch (e) {
      return alert(`Failed to send G-code to printer: ${errorText(e)}`);
    }
    if (!connected) return alert(NOT_CONNECTED);

    if (!(await this.current('sending'))) return false;

    const limits = await this.linkLimits();
    const madeFor = this.state.madeFor;
    // A generic program puts each change of power on a line of its own, which a known firmware
    // runs only once its moves have stopped: dots along every raster line, and many times the
    // time. Said before anything is sent, with the profile to choose instead.
    const known = FIRMWARE_NAMES[limits.dialect];
    if (madeFor?.dialect === 'generic' && known) {
      const go = await this.deps.confirm('G-code for a generic controller', genericForKnown(known, limits.dialect));
      if (!go) return false;
    }
    if ((limits.dialect === '' || limits.dialect.startsWith('grbl')) && madeFor) {
      const changed: string[] = [];
      if (limits.sMax > 0 && limits.sMax !== madeFor.sMax) changed.push('Power range');
      if (limits.maxFeed > 0 && limits.maxFeed !== madeFor.maxFeed) changed.push('Feed rate limits');
      if (changed.length > 0) {
        const again = await this.deps.confirm(
          'G-code is out of date',
          `The connected controller differs from the one this G-code was made for (${changed.join(', ')}). Generate again before sending?`,
        );
        if (!again) return false;
        if (!this.lastDesign || !(await this.generate(this.lastDesign, { skipGuideCheck: true }))) return false;
      }
    }

    const n = this.state.repeat;
    const dryRun = this.state.framing.dryRun;
    this.stopTimer();
    this.set({ streaming: true, progress: 0, elapsed: 0 });
    this.timer = setInterval(() => this.set({ elapsed: this.state.elapsed + 1 }), 1000);
    this.setStatus(`Starting transmission (Run 1 of ${n})...`);
    for (let i = 1; i <= n; i++) {
      if (!this.state.streaming) return false;
      this.setStatus(`Starting run ${i} of ${n}...`);
      try {
        await call('SendGeneratedGCode', dryRun);
      } catch (e) {
        // Stopped by the user: the stop already ended the display with its own status.
        if (!this.state.streaming) return false;
        const why = errorText(e);
        // A stop from elsewhere (the calibration's or the link's own) is a stop, not a failure.
        if (/stopped by user/i.test(why)) {
          this.setStatus('Stopped', { progress: 0, streaming: false });
          return false;
        }
        this.setStatus(`Error during run ${i}: ${why}`);
        // Shown whole until dismissed: it says how the controller was left and what to do.
        this.deps.notify('error', `Failed to send G-code to printer: ${why}`, 0);
        this.setStatus(`Error: ${why}`, { progress: 0, streaming: false });
        return false;
      }
      if (!this.state.streaming) return false;
      this.set({ progress: (i / n) * 100 });
      if (i < n) {
        this.setStatus(`Run ${i} of ${n} completed. Preparing next run...`);
        await this.deps.sleep(1000);
      }
    }
    // Plain text: a system without an emoji font shows emoji as empty boxes.
    this.setStatus(`All ${n} runs completed successfully!`, { progress: 100, streaming: false });
    return true;
  }

  dispose(): void {
    this.stopTimer();
  }
}
