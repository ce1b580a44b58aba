// The RD mode's steps over the bound operations: run one tool command with its log, look for
// the tool, list its ports, build an RD file from the design (with the oversize question first),
// send it over USB or Ethernet, and save a copy.
import { callByName, errorText } from '../backend';
import {
  HELP_ARGS, PORTS_ARGS, DEFAULT_RD_NAME, RD_TOOL, buildArgs, centreArgs, clipArgs, commandLine, exceedsWorkArea,
  importArgs, jobFiles, parsePorts, sendArgs, transformArgs,
  type GeometryOptions, type SendOptions, type SendTarget, type Size,
} from './args';
import { appendLog, watchSilence, type Clock, realClock } from './log';

export interface ToolReply {
  stdout: string;
  stderr: string;
  code: number;
}

export interface RdDeps {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  log(text: string): void;
  clock: Clock;
}

export const defaultRdDeps = (): RdDeps => ({ call: callByName, log: (t) => appendLog(t), clock: realClock });

/** Runs one tool command, logging its line and output; a non-zero exit fails with the command and its errors. */
export async function runTool(deps: RdDeps, args: string[]): Promise<ToolReply> {
  const line = commandLine(args);
  deps.log(`$ ${line}`);
  const stop = watchSilence(deps.clock, deps.log);
  let reply: ToolReply;
  try {
    reply = (await deps.call('RunRuidaCommand', RD_TOOL, args)) as ToolReply;
  } catch (e) {
    deps.log(errorText(e));
    throw e;
  } finally {
    stop();
  }
  if (reply.stdout) deps.log(reply.stdout);
  if (reply.stderr) deps.log(reply.stderr);
  if (reply.code !== 0) throw new Error(`Command failed (${reply.code}): ${line}${reply.stderr ? `\n${reply.stderr.trim()}` : ''}`);
  return reply;
}

export type ToolPresence = { installed: true } | { installed: false; reason: string };

/** Whether the tool can be started: "--help" runs. A missing tool is not an error here. */
export async function probeTool(deps: RdDeps): Promise<ToolPresence> {
  try {
    await runTool(deps, HELP_ARGS);
    return { installed: true };
  } catch (e) {
    return { installed: false, reason: errorText(e) };
  }
}

export const isNotInstalled = (reason: string): boolean => /not installed|not found/i.test(reason);

export async function listToolPorts(deps: RdDeps): Promise<string[]> {
  return parsePorts((await runTool(deps, PORTS_ARGS)).stdout);
}

export interface BuildRequest {
  svg: string;
  size: Size;
  workArea: Size;
  keepAspect: boolean;
  centre: boolean;
  geometry: GeometryOptions;
  /** Set when the user chose to clip an oversized design to the work area. */
  clip?: boolean;
}

export interface JobReady {
  dir: string;
  job: string;
}

/** The design is larger than the work area and the user has not chosen to clip it. */
export class OversizeError extends Error {
  constructor(readonly size: Size, readonly workArea: Size) {
    super(`The design (${size.widthMm.toFixed(1)} x ${size.heightMm.toFixed(1)} mm) is larger than the work area (${workArea.widthMm} x ${workArea.heightMm} mm).`);
  }
}

const EMPTY_SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1" viewBox="0 0 1 1"></svg>';

/** Writes the design and turns it into a scaled (centred, clipped) job; nothing runs for an oversized design without clipping. */
export async function prepareJob(deps: RdDeps, r: BuildRequest): Promise<JobReady> {
  if (exceedsWorkArea(r.size, r.workArea) && !r.clip) throw new OversizeError(r.size, r.workArea);
  const folder = (await deps.call('SaveTempSVG', r.svg.trim() === '' ? EMPTY_SVG : r.svg)) as { dir: string; path: string };
  try {
    const files = jobFiles(folder.path);
    await runTool(deps, importArgs(folder.path, files.raw));
    await runTool(deps, transformArgs(files.raw, { workAreaWidthMm: r.workArea.widthMm, widthMm: r.size.widthMm, heightMm: r.size.heightMm, keepAspect: r.keepAspect }, files.scaled));
    let job = files.scaled;
    if (r.centre) {
      const dx = Math.max(0, (r.workArea.widthMm - r.size.widthMm) / 2);
      const dy = Math.max(0, (r.workArea.heightMm - r.size.heightMm) / 2);
      await runTool(deps, centreArgs(files.scaled, dx, dy, files.centered));
      job = files.centered;
    }
    if (r.clip) await runTool(deps, clipArgs(job));
    return { dir: folder.dir, job };
  } catch (e) {
    await cleanup(deps, folder.dir);
    throw e;
  }
}

export async function cleanup(deps: RdDeps, dir: string): Promise<void> {
  try {
    await deps.call('CleanupTempDir', dir);
  } catch (e) {
    deps.log(`Could not remove ${dir}: ${errorText(e)}`);
  }
}

export interface BuiltRd extends JobReady {
  rdFile: string;
}

/** Builds the RD file in the job's folder; the folder stays until the file is saved. */
export async function buildRd(deps: RdDeps, r: BuildRequest): Promise<BuiltRd> {
  const ready = await prepareJob(deps, r);
  const rdFile = `${ready.dir}/${DEFAULT_RD_NAME}`;
  try {
    await runTool(deps, buildArgs(ready.job, rdFile, r.geometry));
  } catch (e) {
    await cleanup(deps, ready.dir);
    throw e;
  }
  return { ...ready, rdFile };
}

/** Builds and sends in one command; the job's folder is removed afterwards either way. */
export async function sendRd(deps: RdDeps, r: BuildRequest, target: SendTarget, options: SendOptions): Promise<void> {
  // The target and options are checked before anything is written or run.
  sendArgs('job', target, r.geometry, options);
  const ready = await prepareJob(deps, r);
  try {
    await runTool(deps, sendArgs(ready.job, target, r.geometry, options));
  } finally {
    await cleanup(deps, ready.dir);
  }
}

export type SaveOutcome = { kind: 'saved'; path: string } | { kind: 'canceled' } | { kind: 'failed'; message: string };

/** Saves a copy of the built file; the job's folder is removed once it is saved. */
export async function saveRd(deps: RdDeps, built: BuiltRd): Promise<SaveOutcome> {
  let reply: { saved?: boolean; path?: string; canceled?: boolean; error?: string };
  try {
    reply = (await deps.call('SaveRdFile', built.rdFile)) as typeof reply;
  } catch (e) {
    return { kind: 'failed', message: errorText(e) };
  }
  if (reply?.saved && reply.path) {
    await cleanup(deps, built.dir);
    return { kind: 'saved', path: reply.path };
  }
  if (reply?.canceled) return { kind: 'canceled' };
  return { kind: 'failed', message: reply?.error ?? 'the file was not saved' };
}
