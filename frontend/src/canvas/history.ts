// Undo history of the design. Snapshots keep every field that a step can change (rotation,
// mirroring and the SVG source included); pictures are held once per object id so a long
// history does not copy the same data URL hundreds of times.

import type { CanvasObject } from './model';

export const HISTORY_LIMIT = 300;

type StoredObject = Omit<CanvasObject, 'src'>;

export interface Snapshot {
  objects: StoredObject[];
  selection: string[];
}

export interface DesignState {
  objects: CanvasObject[];
  selection: string[];
}

export class History {
  private steps: Snapshot[] = [];
  private index = -1;
  private pictures = new Map<string, string>();

  constructor(private readonly limit: number = HISTORY_LIMIT) {}

  /** Record a state as the newest step; discards anything that could be redone. */
  record(state: DesignState): void {
    for (const o of state.objects) this.pictures.set(o.id, o.src);
    const snap: Snapshot = {
      objects: state.objects.map(({ src: _src, ...rest }) => structuredClone(rest)),
      selection: [...state.selection],
    };
    this.steps = this.steps.slice(0, this.index + 1);
    this.steps.push(snap);
    if (this.steps.length > this.limit) this.steps.splice(0, this.steps.length - this.limit);
    this.index = this.steps.length - 1;
  }

  get size(): number {
    return this.steps.length;
  }

  canUndo(): boolean {
    return this.index > 0;
  }

  canRedo(): boolean {
    return this.index < this.steps.length - 1;
  }

  undo(): DesignState | undefined {
    if (!this.canUndo()) return undefined;
    this.index--;
    return this.restore(this.steps[this.index]);
  }

  redo(): DesignState | undefined {
    if (!this.canRedo()) return undefined;
    this.index++;
    return this.restore(this.steps[this.index]);
  }

  reset(): void {
    this.steps = [];
    this.index = -1;
    this.pictures.clear();
  }

  private restore(snap: Snapshot): DesignState {
    return {
      objects: snap.objects.map((o) => ({ ...structuredClone(o), src: this.pictures.get(o.id) ?? '' })),
      selection: [...snap.selection],
    };
  }
}
