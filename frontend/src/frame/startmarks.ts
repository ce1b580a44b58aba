// Named moments of the page's start-up: the script run (fetched, parsed, its modules evaluated),
// the interface drawn, the backend's first answers, and "usable", the first frame at which the
// last three have happened. Each goes on the page's performance timeline and, in the real
// window, into the console with the wall-clock time (shown on standard output with
// QUORVEL_DEBUG=1), where the start-up benchmark (bench/startup) reads them.
import { backendAvailable } from '../backend';

const USABLE_AFTER = ['rendered', 'version', 'profiles'] as const;
export type StartMark = 'script' | (typeof USABLE_AFTER)[number];

const seen = new Set<StartMark>();

function record(name: string): void {
  performance.mark(`quorvel:${name}`);
  if (backendAvailable()) console.info(`start-up: ${name} at ${Date.now()}`);
}

export function markStart(name: StartMark): void {
  if (seen.has(name) || typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  seen.add(name);
  record(name);
  if (name !== 'script' && USABLE_AFTER.every((m) => seen.has(m)) && typeof requestAnimationFrame === 'function') {
    requestAnimationFrame(() => record('usable'));
  }
}
