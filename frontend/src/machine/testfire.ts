// Press-and-hold test fire. The laser goes on at press and off at release, but stays on at least
// 200 ms; while held the request is renewed before the backend's own limit turns it off. Every
// laser command runs after the one before it, in order. Anything that can end a hold without a
// release (pointer cancel or leaving, the window losing focus, the page hidden or unloaded) turns
// it off too.

export const MIN_ON_MS = 200;
/** Shorter than the backend's 2 s limit on one test-fire request. */
export const RENEW_MS = 1000;

export type SetLaser = (on: boolean, powerPercent: number) => Promise<unknown>;

export class TestFire {
  private queue: Promise<unknown> = Promise.resolve();
  private held = false;
  private onSince?: number;
  private renew?: ReturnType<typeof setInterval>;
  private renewMs = RENEW_MS;
  private power = 0;
  private offTimer?: ReturnType<typeof setTimeout>;

  constructor(
    private readonly setLaser: SetLaser,
    private readonly now: () => number = () => Date.now(),
  ) {}

  get firing(): boolean {
    return this.held;
  }

  private run(on: boolean, power: number): Promise<unknown> {
    const next = this.queue.then(() => this.setLaser(on, power)).catch(() => undefined);
    this.queue = next;
    return next;
  }

  press(powerPercent: number): void {
    if (this.held) return;
    this.held = true;
    if (this.offTimer !== undefined) {
      // Pressed again before the delayed off: it stays on.
      clearTimeout(this.offTimer);
      this.offTimer = undefined;
    } else {
      this.onSince = this.now();
      void this.run(true, powerPercent);
    }
    this.power = powerPercent;
    this.renew = setInterval(() => void this.run(true, powerPercent), this.renewMs);
  }

  /** The backend's limit on one request (`limitMs` of its answer): renew within half of it. */
  setLimit(limitMs: number): void {
    if (!Number.isFinite(limitMs) || limitMs <= 0) return;
    const every = Math.max(50, Math.min(RENEW_MS, Math.floor(limitMs / 2)));
    if (every === this.renewMs) return;
    this.renewMs = every;
    if (this.renew !== undefined) {
      clearInterval(this.renew);
      const power = this.power;
      this.renew = setInterval(() => void this.run(true, power), every);
    }
  }

  /** Released: off once it has been on for MIN_ON_MS; `now` turns it off at once (page unload). */
  release(opts: { now?: boolean } = {}): void {
    if (!this.held && !(opts.now && this.offTimer !== undefined)) return;
    this.held = false;
    if (this.renew !== undefined) clearInterval(this.renew);
    this.renew = undefined;
    if (this.offTimer !== undefined) clearTimeout(this.offTimer);
    this.offTimer = undefined;
    const left = opts.now ? 0 : Math.max(0, (this.onSince ?? 0) + MIN_ON_MS - this.now());
    const off = () => {
      this.offTimer = undefined;
      this.onSince = undefined;
      void this.run(false, 0);
    };
    if (left === 0) off();
    else this.offTimer = setTimeout(off, left);
  }

  /**
   * Turns the laser off on every way a hold can end without a release; returns the undo.
   * `button` gets pointer up, cancel and leave; the window blur, page hide and unload, and the
   * document hidden.
   */
  watch(button: EventTarget, win: Window = window): () => void {
    const release = () => this.release();
    const now = () => this.release({ now: true });
    const hidden = () => {
      if (win.document.visibilityState === 'hidden') this.release({ now: true });
    };
    const pairs: [EventTarget, string, () => void][] = [
      [button, 'pointerup', release],
      [button, 'pointercancel', release],
      [button, 'pointerleave', release],
      [win, 'blur', release],
      [win, 'pagehide', now],
      [win, 'beforeunload', now],
      [win.document, 'visibilitychange', hidden],
    ];
    for (const [t, e, f] of pairs) t.addEventListener(e, f);
    return () => {
      for (const [t, e, f] of pairs) t.removeEventListener(e, f);
    };
  }
}
