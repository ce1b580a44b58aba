import { describe, expect, it } from 'vitest';
import { createStore } from '../frame/store';
import { buildRd, OversizeError, runTool, saveRd, sendRd, type BuildRequest, type RdDeps } from './flow';
import { LOG_LIMIT, STILL_WORKING, appendLog, watchSilence, type Clock } from './log';

/** A backend whose tool answers each command from `replies` (code 0 by default). */
function fake(replies: Record<string, { code?: number; stdout?: string; stderr?: string }> = {}, save: unknown = { saved: true, path: '/home/u/out.rd' }) {
  const calls: [string, unknown[]][] = [];
  const log: string[] = [];
  const deps: RdDeps = {
    call: async (name, ...args) => {
      calls.push([name, args]);
      if (name === 'SaveTempSVG') return { dir: '/tmp/qv-ruida-1', path: '/tmp/qv-ruida-1/job.svg' };
      if (name === 'CleanupTempDir') return true;
      if (name === 'SaveRdFile') return save;
      const argv = args[1] as string[];
      const r = replies[argv[0]] ?? {};
      return { stdout: r.stdout ?? '', stderr: r.stderr ?? '', code: r.code ?? 0 };
    },
    log: (t) => log.push(t),
    clock: { now: () => 0, setInterval: () => 0, clearInterval: () => {} },
  };
  const toolCalls = () => calls.filter(([n]) => n === 'RunRuidaCommand').map(([, a]) => (a[1] as string[])[0]);
  return { deps, calls, log, toolCalls };
}

const request = (over: Partial<BuildRequest> = {}): BuildRequest => ({
  svg: '<svg/>', size: { widthMm: 100, heightMm: 50 }, workArea: { widthMm: 400, heightMm: 300 }, keepAspect: true, centre: true, geometry: {}, ...over,
});

describe('RD build, send and save', () => {
  it('imports, scales, centres and builds into the job folder', async () => {
    const f = fake();
    const built = await buildRd(f.deps, request());
    expect(f.toolCalls()).toEqual(['import-svg-fast', 'transform-job', 'transform-job', 'build']);
    expect(built).toEqual({ dir: '/tmp/qv-ruida-1', job: '/tmp/qv-ruida-1/job.svg.job_centered.json', rdFile: '/tmp/qv-ruida-1/output.rd' });
    const centre = f.calls.filter(([n]) => n === 'RunRuidaCommand')[2][1][1];
    expect(centre).toEqual(expect.arrayContaining(['--translate-x-mm', '150', '--translate-y-mm', '125']));
    expect(f.calls.some(([n]) => n === 'CleanupTempDir')).toBe(false);
    expect(f.log[0]).toBe('$ quorvel-ruida import-svg-fast --in /tmp/qv-ruida-1/job.svg --out /tmp/qv-ruida-1/job.svg.job_raw.json');
  });

  it('asks about an oversized design before anything is written or run', async () => {
    const f = fake();
    await expect(buildRd(f.deps, request({ size: { widthMm: 500, heightMm: 50 } }))).rejects.toBeInstanceOf(OversizeError);
    expect(f.calls).toEqual([]);
  });

  it('clips an oversized design in place when the user chose it', async () => {
    const f = fake();
    await buildRd(f.deps, request({ size: { widthMm: 500, heightMm: 50 }, centre: false, clip: true }));
    const argv = f.calls.filter(([n]) => n === 'RunRuidaCommand').map(([, a]) => a[1] as string[]);
    expect(argv[2]).toEqual(['transform-job', '--in', '/tmp/qv-ruida-1/job.svg.job_scaled.json', '--out', '/tmp/qv-ruida-1/job.svg.job_scaled.json', '--clip', '--allow-rough']);
    expect(argv[3][0]).toBe('build');
  });

  it('fails on a non-zero exit with the command and its errors, and removes the folder', async () => {
    const f = fake({ 'import-svg-fast': { code: 2, stderr: 'bad svg\n' } });
    await expect(buildRd(f.deps, request())).rejects.toThrow(
      'Command failed (2): quorvel-ruida import-svg-fast --in /tmp/qv-ruida-1/job.svg --out /tmp/qv-ruida-1/job.svg.job_raw.json\nbad svg',
    );
    expect(f.toolCalls()).toEqual(['import-svg-fast']);
    expect(f.calls.at(-1)).toEqual(['CleanupTempDir', ['/tmp/qv-ruida-1']]);
  });

  it('checks the address before anything runs, then sends and removes the folder', async () => {
    const bad = fake();
    await expect(sendRd(bad.deps, request(), { kind: 'eth', ip: '300.1.1.1' }, {})).rejects.toThrow('is not an IPv4 address');
    expect(bad.calls).toEqual([]);
    const f = fake();
    await sendRd(f.deps, request({ centre: false }), { kind: 'eth', ip: '192.168.1.9' }, { passes: 2 });
    expect(f.toolCalls()).toEqual(['import-svg-fast', 'transform-job', 'build-send-eth']);
    expect(f.calls.at(-1)).toEqual(['CleanupTempDir', ['/tmp/qv-ruida-1']]);
  });

  it.each([
    ['saved: the folder goes', { saved: true, path: '/home/u/a.rd' }, { kind: 'saved', path: '/home/u/a.rd' }, true],
    ['canceled: the folder stays', { canceled: true }, { kind: 'canceled' }, false],
    ['failed: the folder stays', { error: 'invalid source rd file' }, { kind: 'failed', message: 'invalid source rd file' }, false],
  ])('save %s', async (_name, reply, want, cleaned) => {
    const f = fake({}, reply);
    expect(await saveRd(f.deps, { dir: '/tmp/qv-ruida-1', job: 'j', rdFile: '/tmp/qv-ruida-1/output.rd' })).toEqual(want);
    expect(f.calls.some(([n]) => n === 'CleanupTempDir')).toBe(cleaned);
  });

  it('logs the output of a command that ran', async () => {
    const f = fake({ '--help': { stdout: 'usage: quorvel-ruida\n', stderr: 'note\n' } });
    await runTool(f.deps, ['--help']);
    expect(f.log).toEqual(['$ quorvel-ruida --help', 'usage: quorvel-ruida\n', 'note\n']);
  });
});

describe('RD log', () => {
  it('keeps the last 5000 lines', () => {
    const log = createStore<string[]>([]);
    appendLog(Array.from({ length: 4999 }, (_, i) => `l${i}`).join('\n'), log);
    appendLog('a\nb\r\nc\n', log);
    expect(log.get()).toHaveLength(LOG_LIMIT);
    expect(log.get()[0]).toBe('l2');
    expect(log.get().slice(-3)).toEqual(['a', 'b', 'c']);
  });

  it('notes "Still working…" after each silent minute, looking every 10 s', () => {
    let now = 0;
    let tick = () => {};
    let period = 0;
    const clock: Clock = { now: () => now, setInterval: (fn, ms) => ((tick = fn), (period = ms)), clearInterval: () => (tick = () => {}) };
    const notes: string[] = [];
    const stop = watchSilence(clock, (t) => notes.push(t));
    expect(period).toBe(10_000);
    for (now = 10_000; now <= 50_000; now += 10_000) tick();
    expect(notes).toEqual([]);
    now = 60_000; tick();
    expect(notes).toEqual([STILL_WORKING]);
    now = 110_000; tick();
    expect(notes).toHaveLength(1);
    now = 120_000; tick();
    expect(notes).toHaveLength(2);
    stop();
    now = 500_000; tick();
    expect(notes).toHaveLength(2);
  });
});
