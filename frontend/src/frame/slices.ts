// Long work in the page done in slices, the page painting between them: the work is a generator
// that yields now and then, and runs on until its slice has taken its time.
//
// Use: `const plan = await inSlices(planSteps(), clock)` with `const clock = sliceClock()`, or
// `runWhole(planSteps())` where waiting is not wanted.

/** The time a slice may take before the page gets its turn, in milliseconds. */
export const SLICE_MS = 100;
/** The longest a slice grows to on a busy machine. */
export const LONGEST_SLICE_MS = 400;

/** Measures slices: `due()` once the slice has taken its time; `next()` lets the page run and starts another. */
export interface SliceClock {
  due(): boolean;
  next(): Promise<void>;
}

// A task of its own, after whatever the page has queued (a paint included), without the delay
// that nested timers get.
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof MessageChannel === 'function') {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        ch.port1.close();
        resolve();
      };
      ch.port2.postMessage(0);
    } else setTimeout(resolve, 0);
  });
}

/**
 * A slice takes `budgetMs`, or as long as the page's last turn took when that was longer (up to
 * `LONGEST_SLICE_MS`): on a busy machine a turn (a frame drawn) takes far longer, and turns that
 * come as often as on an idle one would take most of the time.
 */
export function sliceClock(budgetMs = SLICE_MS, now: () => number = () => performance.now(), turn: () => Promise<void> = nextTask): SliceClock {
  let start = now();
  let budget = budgetMs;
  return {
    due: () => now() - start >= budget,
    next: async () => {
      const before = now();
      await turn();
      start = now();
      budget = Math.min(Math.max(budgetMs, LONGEST_SLICE_MS), Math.max(budgetMs, start - before));
    },
  };
}

/** Runs the generator to its end, letting the page run whenever a slice is due. */
export async function inSlices<T>(work: Generator<void, T>, clock: SliceClock = sliceClock()): Promise<T> {
  for (;;) {
    const r = work.next();
    if (r.done) return r.value;
    if (clock.due()) await clock.next();
  }
}

/** Runs the generator to its end at once. */
export function runWhole<T>(work: Generator<void, T>): T {
  for (;;) {
    const r = work.next();
    if (r.done) return r.value;
  }
}
