// The RD tool's log: each command line and its output, the last 5000 lines, and a line
// "Still working…" whenever a command has been silent for a minute.
import { createStore } from '../frame/store';

export const LOG_LIMIT = 5000;
export const SILENCE_MS = 60_000;
export const SILENCE_CHECK_MS = 10_000;
export const STILL_WORKING = 'Still working…';

export const rdLog = createStore<string[]>([]);

/** Appends text (split into lines) and keeps the last `LOG_LIMIT` lines. */
export function appendLog(text: string, log = rdLog): void {
  const lines = text.replace(/\r\n?/g, '\n').replace(/\n$/, '').split('\n');
  log.update((old) => {
    const next = old.concat(lines);
    return next.length > LOG_LIMIT ? next.slice(next.length - LOG_LIMIT) : next;
  });
}

export interface Clock {
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const realClock: Clock = {
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

/**
 * Watches one running command: every 10 s it looks whether the command has been silent for a
 * minute since it started (or since the last note) and notes "Still working…". Returns the stop.
 */
export function watchSilence(clock: Clock = realClock, note: (text: string) => void = (t) => appendLog(t)): () => void {
  let last = clock.now();
  const handle = clock.setInterval(() => {
    if (clock.now() - last >= SILENCE_MS) {
      note(STILL_WORKING);
      last = clock.now();
    }
  }, SILENCE_CHECK_MS);
  return () => clock.clearInterval(handle);
}
