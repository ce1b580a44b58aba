// The material test grid on the page: the configuration with its fall-backs and field checks,
// and the dialog's state: the mapping and preview refreshed 300 ms after the last edit,
// Generate, Save, Send (after its checks) with the stream's progress, and a cell's power and
// speed applied to the laser settings.
//
// Use: `const grid = new TestGridStore(deps)`; `grid.open()` loads the defaults, `grid.edit(patch)`
// after each field change, `grid.generate()`, `grid.save()`, `grid.send()`, `grid.applyCell(cell)`;
// `grid.subscribe(fn)` / `grid.getState()` for the screen.

import { errorText } from '../backend';
import type { GlobalSettings } from '../job/payload';

export interface TestGridConfig {
  columns: number;
  rows: number;
  patchSize: number;
  gap: number;
  lineSpacing: number;
  originX: number;
  originY: number;
  speedMin: number;
  speedMax: number;
  powerMin: number;
  powerMax: number;
  bidirectional: boolean;
  outlineOnly: boolean;
  swapAxes: boolean;
  laserMode: string;
}

export const TEST_GRID_FALLBACKS: TestGridConfig = {
  columns: 5, rows: 5, patchSize: 12, gap: 2, lineSpacing: 0.1, originX: 0, originY: 0,
  speedMin: 800, speedMax: 3000, powerMin: 10, powerMax: 80,
  bidirectional: true, outlineOnly: false, swapAxes: false, laserMode: 'M4',
};

export const REFRESH_DELAY_MS = 300;
export const GENERATED = 'G-code generated successfully. Click Save to export or Send to stream directly.';
export const FIX_ERRORS = 'Please fix validation errors before sending';
export const NO_PORT = 'No serial port selected. Please connect to a port first.';
export const NOT_CONNECTED = 'Not connected to serial port. Please check your connection.';

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The defaults the backend gives, each member that is missing or of another type from the fall-backs. */
export function readGridConfig(raw: unknown): TestGridConfig {
  const r = isObj(raw) ? raw : {};
  const out = { ...TEST_GRID_FALLBACKS } as Record<string, unknown>;
  for (const [k, d] of Object.entries(TEST_GRID_FALLBACKS)) {
    const v = r[k];
    if (typeof d === 'number' ? finite(v) : typeof v === typeof d) out[k] = v;
  }
  if (out.laserMode !== 'M3' && out.laserMode !== 'M4') out.laserMode = 'M4';
  return out as unknown as TestGridConfig;
}

type NumberKey = { [K in keyof TestGridConfig]: TestGridConfig[K] extends number ? K : never }[keyof TestGridConfig];

// Each field's range, as the generator checks it.
const RANGES: [NumberKey, number, number, string, boolean][] = [
  ['columns', 1, 20, 'Columns', true],
  ['rows', 1, 20, 'Rows', true],
  ['patchSize', 1, 100, 'Patch size (mm)', false],
  ['gap', 0, 50, 'Gap (mm)', false],
  ['lineSpacing', 0.05, 1, 'Line spacing (mm)', false],
  ['speedMin', 100, 20000, 'Minimum speed (mm/min)', false],
  ['speedMax', 100, 20000, 'Maximum speed (mm/min)', false],
  ['powerMin', 0, 100, 'Minimum power (%)', false],
  ['powerMax', 0, 100, 'Maximum power (%)', false],
  ['originX', 0, 1000, 'Origin X (mm)', false],
  ['originY', 0, 1000, 'Origin Y (mm)', false],
];

export const FIELD_LABELS: Record<NumberKey, string> = Object.fromEntries(RANGES.map(([k, , , label]) => [k, label])) as Record<NumberKey, string>;
export const NUMBER_FIELDS: NumberKey[] = RANGES.map(([k]) => k);

/** One message per field that the generator would refuse; empty when all is well. */
export function validateGrid(c: TestGridConfig): Partial<Record<keyof TestGridConfig, string>> {
  const errors: Partial<Record<keyof TestGridConfig, string>> = {};
  for (const [k, lo, hi, label, whole] of RANGES) {
    const v = c[k];
    if (!finite(v)) errors[k] = `${label}: enter a number.`;
    else if (whole && !Number.isInteger(v)) errors[k] = `${label}: enter a whole number.`;
    else if (v < lo || v > hi) errors[k] = `${label} must be between ${lo} and ${hi}.`;
  }
  if (!errors.speedMin && !errors.speedMax && c.speedMin > c.speedMax) errors.speedMin = 'Minimum speed cannot exceed the maximum speed.';
  if (!errors.powerMin && !errors.powerMax && c.powerMin > c.powerMax) errors.powerMin = 'Minimum power cannot exceed the maximum power.';
  if (c.laserMode !== 'M3' && c.laserMode !== 'M4') errors.laserMode = "Laser mode must be 'M3' or 'M4'.";
  return errors;
}

export interface GridCell {
  row: number;
  col: number;
  power: number;
  speed: number;
  sValue: number;
}

export interface PreviewBox extends GridCell {
  x: number;
  y: number;
  width: number;
  height: number;
  label: string;
  tooltip: string;
}

export interface GridPreview {
  boxes: PreviewBox[];
  widthMm: number;
  heightMm: number;
  viewBox: string;
}

/** A cell's power and speed as laser settings, and what to tell the user. */
export function cellSettings(cell: Pick<GridCell, 'power' | 'speed'>): { patch: Partial<GlobalSettings>; message: string } {
  const laserPower = Math.round(cell.power);
  const cutFeedRate = Math.round(cell.speed);
  return { patch: { laserPower, cutFeedRate }, message: `Applied settings: Power ${laserPower}%, Speed ${cutFeedRate} mm/min` };
}

export interface TestGridState {
  config: TestGridConfig;
  errors: Partial<Record<keyof TestGridConfig, string>>;
  grid: GridCell[][];
  preview?: GridPreview;
  /** The generated program and its default file name; cleared by any edit. */
  gcode: string;
  filename: string;
  /** The dialog's message line. */
  message: string;
  /** Why the backend would not lay the grid out (such as a grid past the machine's bed); Generate and Send are refused meanwhile. */
  layoutError: string;
  busy: boolean;
  sending: boolean;
  progress: number;
  status: string;
}

export interface TestGridDeps {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  /** The port the machine panel has chosen ('' for none) and whether it is connected. */
  link(): { port: string; connected: boolean };
  updateSettings(patch: Partial<GlobalSettings>): void;
  notify(kind: 'success' | 'error' | 'info', text: string): void;
  setTimer?(fn: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
}

type Answer = Record<string, unknown> | null | undefined;

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function readCells(raw: unknown): GridCell[][] {
  if (!Array.isArray(raw)) return [];
  return raw.map((row) => (Array.isArray(row) ? row.filter(isObj).map((c) => ({
    row: Number(c.row), col: Number(c.col), power: Number(c.power), speed: Number(c.speed), sValue: Number(c.sValue),
  })) : []));
}

function readPreview(r: Record<string, unknown>): GridPreview {
  const boxes = (Array.isArray(r.boxes) ? r.boxes : []).filter(isObj).map((b) => ({
    row: Number(b.row), col: Number(b.col), power: Number(b.power), speed: Number(b.speed), sValue: Number(b.sValue),
    x: Number(b.x), y: Number(b.y), width: Number(b.width), height: Number(b.height), label: text(b.label), tooltip: text(b.tooltip),
  }));
  return { boxes, widthMm: Number(r.widthMm) || 0, heightMm: Number(r.heightMm) || 0, viewBox: text(r.viewBox) };
}

export class TestGridStore {
  private state: TestGridState = {
    config: { ...TEST_GRID_FALLBACKS }, errors: {}, grid: [], gcode: '', filename: '', message: '', layoutError: '',
    busy: false, sending: false, progress: 0, status: '',
  };
  private listeners = new Set<() => void>();
  private timer: unknown;
  private asked = 0;

  constructor(private deps: TestGridDeps) {}

  getState = (): TestGridState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<TestGridState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.listeners]) fn();
  }

  /** Loads the defaults and shows their mapping and preview at once. */
  async open(): Promise<void> {
    let config = { ...TEST_GRID_FALLBACKS };
    try {
      config = readGridConfig(await this.deps.call('GetDefaultTestGridConfig'));
    } catch (e) {
      this.deps.notify('error', `Failed to load the test grid defaults: ${errorText(e)}`);
    }
    this.set({ config, errors: validateGrid(config), gcode: '', filename: '', message: '' });
    await this.refresh();
  }

  /** A field changed: checked at once, mapping and preview 300 ms after the last edit. */
  edit(patch: Partial<TestGridConfig>): void {
    const config = { ...this.state.config, ...patch };
    // A program made from other values must not be saved or sent as this one.
    this.set({ config, errors: validateGrid(config), gcode: '', filename: '', layoutError: '' });
    this.cancelRefresh();
    this.asked++; // an answer still on its way describes older values
    const set = this.deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.timer = set(() => {
      this.timer = undefined;
      void this.refresh();
    }, REFRESH_DELAY_MS);
  }

  cancelRefresh(): void {
    if (this.timer === undefined) return;
    (this.deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)))(this.timer);
    this.timer = undefined;
  }

  private valid(): boolean {
    return Object.keys(this.state.errors).length === 0;
  }

  /** Asks the backend for the mapping and the preview of the current values. */
  async refresh(): Promise<void> {
    if (!this.valid()) return this.set({ grid: [], preview: undefined });
    const config = this.state.config;
    const ask = ++this.asked;
    try {
      const [m, p] = (await Promise.all([
        this.deps.call('GetTestGridMapping', config),
        this.deps.call('GetTestGridPreviewData', config),
      ])) as [Answer, Answer];
      if (ask !== this.asked) return; // a newer edit's answer is on its way
      if (!isObj(m) || m.success !== true) {
        const why = text(isObj(m) ? m.error : '') || 'The test grid could not be laid out.';
        return this.set({ grid: [], preview: undefined, message: why, layoutError: why });
      }
      this.set({ grid: readCells(m.grid), preview: isObj(p) && p.success === true ? readPreview(p) : undefined, message: '', layoutError: '' });
    } catch (e) {
      if (ask === this.asked) this.set({ message: `Failed to lay out the test grid: ${errorText(e)}` });
    }
  }

  async generate(): Promise<boolean> {
    if (!this.valid()) {
      this.set({ message: 'Please fix validation errors before generating' });
      return false;
    }
    if (this.state.layoutError) return this.set({ message: this.state.layoutError }), false;
    const config = this.state.config;
    this.set({ busy: true });
    try {
      const r = (await this.deps.call('GenerateMaterialTestGrid', config)) as Answer;
      if (this.state.config !== config) return false; // edited meanwhile
      if (!isObj(r) || r.success !== true || typeof r.gcode !== 'string') {
        this.set({ gcode: '', filename: '', message: text(isObj(r) ? r.error : '') || 'Failed to generate the test grid' });
        return false;
      }
      this.set({ gcode: r.gcode, filename: text(r.filename), message: GENERATED });
      return true;
    } catch (e) {
      this.set({ message: `Failed to generate the test grid: ${errorText(e)}` });
      return false;
    } finally {
      this.set({ busy: false });
    }
  }

  async save(): Promise<boolean> {
    const { gcode, filename } = this.state;
    if (!gcode) return false;
    try {
      const r = (await this.deps.call('SaveTestGridGCode', gcode, filename)) as Answer;
      const message = text(isObj(r) ? r.message : '');
      if (isObj(r) && r.success === true) {
        this.set({ message });
        return true;
      }
      // A cancelled dialog is the user's choice, not a failure.
      this.set({ message: message === 'Save cancelled' ? this.state.message : message || 'Failed to save the test grid' });
      return false;
    } catch (e) {
      this.set({ message: `Failed to save the test grid: ${errorText(e)}` });
      return false;
    }
  }

  /** Streams the grid after its checks; progress and status arrive through `streamProgress`/`streamStatus`. */
  async send(): Promise<boolean> {
    if (!this.valid()) return this.set({ message: FIX_ERRORS }), false;
    if (this.state.layoutError) return this.set({ message: this.state.layoutError }), false;
    const link = this.deps.link();
    if (!link.port) return this.set({ message: NO_PORT }), false;
    if (!link.connected) return this.set({ message: NOT_CONNECTED }), false;
    this.set({ sending: true, progress: 0, status: '', message: '' });
    try {
      const r = (await this.deps.call('StreamTestGridGCode', this.state.config)) as Answer;
      const ok = isObj(r) && r.success === true;
      this.set({ message: ok ? text(r.message) || 'Test grid sent to laser successfully' : text(isObj(r) ? r.error : '') || 'Streaming failed' });
      return ok;
    } catch (e) {
      this.set({ message: `Streaming failed: ${errorText(e)}` });
      return false;
    } finally {
      this.set({ sending: false });
    }
  }

  streamProgress(percent: number): void {
    if (this.state.sending && Number.isFinite(percent)) this.set({ progress: Math.max(0, Math.min(100, percent)) });
  }

  streamStatus(status: string): void {
    if (this.state.sending) this.set({ status });
  }

  applyCell(cell: Pick<GridCell, 'power' | 'speed'>): void {
    const r = cellSettings(cell);
    this.deps.updateSettings(r.patch);
    this.deps.notify('success', r.message);
    this.set({ message: r.message });
  }
}

/**
 * Where a cell's label lines go and how large, in the preview's units: as large as the cell
 * allows (each line within its width, the lines within its height), so a label reads at the
 * size the cell is shown rather than at a fixed share of its height.
 */
export function cellLabelLayout(b: Pick<PreviewBox, 'x' | 'y' | 'width' | 'height' | 'label'>): { fontSize: number; lines: { text: string; x: number; y: number }[] } {
  const texts = b.label.split('\n');
  const longest = Math.max(1, ...texts.map((t) => t.length));
  // A character of the sans-serif face is about 0.6 of the font size wide; lines 1.2 apart.
  const fontSize = Math.max(0, Math.min((b.width * 0.9) / (longest * 0.6), (b.height * 0.85) / (texts.length * 1.2)));
  const top = b.y + b.height / 2 - ((texts.length - 1) * 1.2 * fontSize) / 2;
  return { fontSize, lines: texts.map((text, i) => ({ text, x: b.x + b.width / 2, y: top + i * 1.2 * fontSize })) };
}
