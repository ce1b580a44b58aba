// The window title: the project name, with " *" while there are unsaved changes. The window
// shell puts "Quorvel - " before it.
export function windowTitleName(projectName: string, unsaved: boolean): string {
  const name = projectName.trim() === '' ? 'Untitled Project' : projectName;
  return unsaved ? `${name} *` : name;
}

/**
 * Hands titles to the window one at a time, in the order they were set: the backend runs each
 * call on a thread of its own, so two calls on their way at once may reach the window in
 * either order and leave an older title showing. A title set while one is on its way waits,
 * and only the newest waiting one is sent; one that failed (the bridge not there yet) is sent
 * again with `resend`.
 */
export class TitleSender {
  private shown?: string;
  private wanted?: string;
  private busy = false;

  constructor(private send: (title: string) => Promise<unknown>, private log: (line: string) => void = () => {}) {}

  set(title: string): void {
    this.wanted = title;
    void this.pump();
  }

  /** Sends the wanted title again even when it was sent before. */
  resend(): void {
    this.shown = undefined;
    void this.pump();
  }

  private async pump(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      while (this.wanted !== undefined && this.wanted !== this.shown) {
        const title = this.wanted;
        try {
          await this.send(title);
          this.shown = title;
        } catch (e) {
          this.log(String(e));
          // Tried again by the next title or by resend.
          return;
        }
      }
    } finally {
      this.busy = false;
    }
  }
}
