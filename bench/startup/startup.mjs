// Launches the application again and again and prints when each launch reached its start-up
// moments, counted from the launch: window, the application's window is on screen (its own
// background and loading state from its first frame, until the page has drawn); script, the
// page's script was fetched, parsed and ran; rendered, the interface drew itself; version and
// profiles, the backend's first answers arrived; usable, the first frame after all of these.
// The page's moments come from its console, which QUORVEL_DEBUG=1 writes out.
import { execFile, spawn } from 'node:child_process';
import { loadavg } from 'node:os';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const runs = Number(arg('--runs', '5'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function windowShown(signal) {
  return new Promise((resolve) => {
    const look = () => {
      if (signal.aborted) return resolve(NaN);
      execFile('xdotool', ['search', '--onlyvisible', '--name', '^Quorvel'], (err, out) => {
        if (!err && out.trim() !== '') resolve(Date.now());
        else setTimeout(look, 20);
      });
    };
    look();
  });
}

async function launch(binary) {
  const stop = new AbortController();
  const t0 = Date.now();
  const app = spawn(binary, [], {
    env: { ...process.env, QUORVEL_DEBUG: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const shown = windowShown(stop.signal);
  const marks = {};
  const usable = new Promise((resolve, reject) => {
    // The page's console reaches the window's process on either stream.
    for (const stream of [app.stdout, app.stderr]) {
      let partial = '';
      stream.setEncoding('utf8');
      stream.on('data', (chunk) => {
        const lines = (partial + chunk).split('\n');
        partial = lines.pop();
        for (const line of lines) {
          const m = /start-up: (\w+) at (\d+)/.exec(line);
          if (m) marks[m[1]] ??= Number(m[2]) - t0;
        }
        if (marks.usable !== undefined) resolve();
      });
    }
    app.on('exit', () => reject(new Error('the application ended before it was usable')));
    setTimeout(() => reject(new Error('the page never became usable')), 120000).unref();
  });
  try {
    await usable;
    return { window: (await shown) - t0, ...marks };
  } finally {
    stop.abort();
    const ended = new Promise((r) => app.once('exit', r));
    app.kill('SIGTERM');
    await ended;
  }
}

const cols = ['window', 'script', 'rendered', 'version', 'profiles', 'usable'];
const fmt = (v) => (Number.isFinite(v) ? (v / 1000).toFixed(2) : '-').padStart(10);
const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');

// With --compare, launches of the two builds take turns, so that both meet the same load.
const binaries = [process.env.QUORVEL_APP, ...(arg('--compare', '') ? [arg('--compare', '')] : [])];
const rows = binaries.map(() => []);
console.log(`load average at start: ${load()}`);
console.log('seconds   ' + cols.map((c) => c.padStart(10)).join('') + (binaries.length > 1 ? '  build' : ''));
for (let i = 0; i <= runs; i++) {
  for (const [b, binary] of binaries.entries()) {
    const r = await launch(binary);
    // The first launch fills the web view's caches and the stored files; it is not counted.
    if (i > 0) rows[b].push(r);
    console.log((i === 0 ? 'warm-up' : `run ${i}`).padEnd(10) + cols.map((c) => fmt(r[c])).join('') + (binaries.length > 1 ? `  ${b + 1}` : ''));
    await sleep(1000);
  }
}
console.log(`load average at end: ${load()}`);
for (const [b, binary] of binaries.entries()) {
  console.log(`${binary}:`);
  console.log('median    ' + cols.map((c) => fmt(median(rows[b].map((r) => r[c])))).join(''));
  console.log('max       ' + cols.map((c) => fmt(Math.max(...rows[b].map((r) => r[c]).filter(Number.isFinite)))).join(''));
}
