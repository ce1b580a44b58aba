// The argument lists of the RD tool "quorvel-ruida", one builder per step, and the checks of the
// values the user types (address, port, power, passes) before any command runs.

export const RD_TOOL = 'quorvel-ruida';

export interface GeometryOptions {
  flattenMode?: 'chord' | 'angle';
  /** Only with the "angle" flatten mode. */
  maxAngleDeg?: number;
  maxSegMm?: number;
  noSimplify?: boolean;
  preserveArcs?: boolean;
  dpi?: number;
}

export interface SendOptions {
  /** Millimetres per second. */
  speedMmS?: number;
  /** Percent, 0 to 100. */
  powerMin?: number;
  powerMax?: number;
  /** 1 to 10. */
  passes?: number;
}

/** The job files beside the design, named after it. */
export function jobFiles(svgPath: string) {
  return {
    raw: `${svgPath}.job_raw.json`,
    scaled: `${svgPath}.job_scaled.json`,
    centered: `${svgPath}.job_centered.json`,
  };
}

/** A number as the tool reads it: plain decimal text, at most four decimals, never an exponent. */
export function num(v: number): string {
  if (!Number.isFinite(v)) throw new Error(`not a number: ${v}`);
  const r = Math.round(v * 10000) / 10000;
  return Object.is(r, -0) ? '0' : r.toFixed(4).replace(/\.?0+$/, '');
}

export const importArgs = (svg: string, rawJob: string): string[] => ['import-svg-fast', '--in', svg, '--out', rawJob];

export interface ScaleRequest {
  workAreaWidthMm: number;
  widthMm: number;
  heightMm: number;
  keepAspect: boolean;
}

export const transformArgs = (input: string, s: ScaleRequest, output: string): string[] => [
  'transform-job',
  '--in', input,
  '--workarea-mm', num(s.workAreaWidthMm),
  '--scale-to-width-mm', num(s.widthMm),
  '--scale-to-height-mm', num(s.heightMm),
  '--scale-keep-aspect', s.keepAspect ? 'true' : 'false',
  '--out', output,
];

export const centreArgs = (input: string, dxMm: number, dyMm: number, output: string): string[] => [
  'transform-job', '--in', input, '--translate-x-mm', num(dxMm), '--translate-y-mm', num(dyMm), '--out', output,
];

/** Clips the job to the work area in place. */
export const clipArgs = (job: string): string[] => ['transform-job', '--in', job, '--out', job, '--clip', '--allow-rough'];

export function geometryArgs(g: GeometryOptions): string[] {
  const out: string[] = [];
  if (g.flattenMode) {
    out.push('--flatten-mode', g.flattenMode);
    if (g.flattenMode === 'angle' && g.maxAngleDeg !== undefined) out.push('--max-angle-deg', num(g.maxAngleDeg));
  }
  if (g.maxSegMm !== undefined) out.push('--max-seg-mm', num(g.maxSegMm));
  if (g.noSimplify) out.push('--no-simplify');
  if (g.preserveArcs !== undefined) out.push('--preserve-arcs', g.preserveArcs ? 'true' : 'false');
  if (g.dpi !== undefined) out.push('--dpi', num(g.dpi));
  return out;
}

export const DEFAULT_RD_NAME = 'output.rd';

export const buildArgs = (job: string, rdFile: string, g: GeometryOptions): string[] => [
  'build', '--in', job, '--out', rdFile, ...geometryArgs(g),
];

/** Dotted IPv4: four decimal parts 0 to 255, without leading zeros (which some readers take as octal). */
export function isIPv4(text: string): boolean {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((p) => /^(0|[1-9][0-9]{0,2})$/.test(p) && Number(p) <= 255);
}

/** Why the send options cannot be used, or ''. */
export function sendOptionsProblem(s: SendOptions): string {
  if (s.speedMmS !== undefined && !(Number.isFinite(s.speedMmS) && s.speedMmS > 0)) return 'The speed must be above 0 mm/s.';
  for (const [name, v] of [['minimum', s.powerMin], ['maximum', s.powerMax]] as const) {
    if (v !== undefined && !(Number.isFinite(v) && v >= 0 && v <= 100)) return `The ${name} power must be 0 to 100 %.`;
  }
  if (s.powerMin !== undefined && s.powerMax !== undefined && s.powerMin > s.powerMax) return 'The minimum power must not be above the maximum power.';
  if (s.passes !== undefined && !(Number.isInteger(s.passes) && s.passes >= 1 && s.passes <= 10)) return 'The passes must be a whole number from 1 to 10.';
  return '';
}

export function sendOptionArgs(s: SendOptions): string[] {
  const out: string[] = [];
  if (s.speedMmS !== undefined) out.push('--speed', num(s.speedMmS));
  if (s.powerMin !== undefined) out.push('--power-min', num(s.powerMin));
  if (s.powerMax !== undefined) out.push('--power-max', num(s.powerMax));
  if (s.passes !== undefined) out.push('--passes', String(s.passes));
  return out;
}

export type SendTarget = { kind: 'usb'; port: string } | { kind: 'eth'; ip: string };

/** Why the target cannot be sent to, or ''. */
export function targetProblem(t: SendTarget): string {
  if (t.kind === 'eth') return isIPv4(t.ip.trim()) ? '' : `"${t.ip}" is not an IPv4 address such as 192.168.1.100.`;
  const port = t.port.trim();
  if (port === '') return 'Choose the serial port of the controller.';
  if (port.startsWith('-')) return `"${port}" is not a serial port name.`;
  return '';
}

/** The send command; throws the problem's text when the target or options are not usable. */
export function sendArgs(job: string, target: SendTarget, g: GeometryOptions, s: SendOptions): string[] {
  const problem = targetProblem(target) || sendOptionsProblem(s);
  if (problem) throw new Error(problem);
  const head = target.kind === 'usb' ? ['build-send-usb', '--in', job, '--port', target.port.trim()] : ['build-send-eth', '--in', job, '--ip', target.ip.trim()];
  return [...head, ...geometryArgs(g), ...sendOptionArgs(s)];
}

export const HELP_ARGS = ['--help'];
export const PORTS_ARGS = ['ports', '--json'];

/** The tool's port list: a JSON list of names, of records with `device`, or a record with `ports`. */
export function parsePorts(stdout: string): string[] {
  let v: unknown;
  try {
    v = JSON.parse(stdout);
  } catch {
    return [];
  }
  if (v && typeof v === 'object' && !Array.isArray(v)) v = (v as { ports?: unknown }).ports;
  if (!Array.isArray(v)) return [];
  const names = v.map((e) => (typeof e === 'string' ? e : e && typeof e === 'object' ? (e as { device?: unknown }).device : undefined));
  return names.filter((n): n is string => typeof n === 'string' && n.trim() !== '');
}

/** A command line as the log shows it: arguments with blanks or quotes quoted. */
export function commandLine(args: readonly string[]): string {
  const q = (a: string) => (a === '' || /[\s"'\\]/.test(a) ? `"${a.replace(/["\\]/g, '\\$&')}"` : a);
  return [RD_TOOL, ...args].map(q).join(' ');
}

export interface Size {
  widthMm: number;
  heightMm: number;
}

export const exceedsWorkArea = (design: Size, area: Size): boolean => design.widthMm > area.widthMm || design.heightMm > area.heightMm;

/** The largest size of the design's proportions that fits the work area. */
export function fitToWorkArea(design: Size, area: Size): Size {
  const f = Math.min(area.widthMm / design.widthMm, area.heightMm / design.heightMm, 1);
  return { widthMm: design.widthMm * f, heightMm: design.heightMm * f };
}
