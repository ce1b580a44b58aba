// Holding a jog button: one move at once, then one every max(170, 400 / step level) ms, never
// sooner than 80 ms after the previous move ended and never while it is still running. A release
// after the button repeated cancels the jog where the head is (once the last move was answered),
// so that a held button stops the head when let go; a single click keeps its whole step.

export type JogDirection = 'up' | 'down' | 'left' | 'right' | 'up-left' | 'up-right' | 'down-left' | 'down-right';

export const JOG_STEPS_MM = [1, 5, 10, 20, 40] as const;

/** The millimetres of a step level 1 to 5 (others are held to that range). */
export const jogStepMM = (level: number): number => JOG_STEPS_MM[Math.min(5, Math.max(1, Math.round(level))) - 1];

/** The repeat interval of a held button at a step level. */
export const jogInterval = (level: number): number => Math.max(170, 400 / Math.min(5, Math.max(1, Math.round(level))));

export const JOG_GAP_MS = 80;

export class JogRepeater {
  private held = false;
  private timer?: ReturnType<typeof setTimeout>;
  private running = false;
  private repeated = false;
  private last: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly move: (direction: JogDirection, stepMM: number) => Promise<unknown>,
    private readonly now: () => number = () => Date.now(),
    private readonly cancel?: () => Promise<unknown>,
  ) {}

  /** A direction button was pressed: the first move goes at once. */
  press(direction: JogDirection, level: number): void {
    this.release();
    this.held = true;
    void this.step(direction, level);
  }

  /** The button was released, or the pointer left the page: no further moves. */
  release(): void {
    const wasRepeating = this.held && this.repeated;
    this.held = false;
    this.repeated = false;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    const cancel = this.cancel;
    if (wasRepeating && cancel) void this.last.then(() => cancel()).catch(() => undefined);
  }

  private async step(direction: JogDirection, level: number): Promise<void> {
    if (!this.held || this.running) return;
    this.running = true;
    const started = this.now();
    try {
      const move = this.move(direction, jogStepMM(level));
      this.last = move.catch(() => undefined);
      await move;
    } catch {
      // The caller shows the failure; holding on keeps trying.
    } finally {
      this.running = false;
    }
    if (!this.held) return;
    const ended = this.now();
    const wait = Math.max(started + jogInterval(level), ended + JOG_GAP_MS) - ended;
    this.timer = setTimeout(() => {
      this.repeated = true;
      void this.step(direction, level);
    }, wait);
  }
}
