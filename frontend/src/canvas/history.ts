// Undo history of the design. Snapshots keep every field that a step can change (rotation,
// mirroring and the SVG source included), the groups, the processing groups and the template
// guides. The texts of an object (its SVG markup and picture data URL, which can be megabytes)
// cannot change in place, so they are shared between steps instead of copied; only the small
// nested records are copied, so a later edit in place never reaches a snapshot.

import type { CanvasObject } from './model';
import type { Group } from './edit';
import type { Guide } from './guides';
import type { ProcessingGroup } from './processing';

export const HISTORY_LIMIT = 300;

export interface Snapshot {
  objects: CanvasObject[];
  selection: string[];
  groups: Group[];
  guides: Guide[];
  processingGroups: ProcessingGroup[];
}

export interface DesignState {
  objects: CanvasObject[];
  selection: string[];
  groups?: Group[];
  guides?: Guide[];
  processingGroups?: ProcessingGroup[];
}

// A copy of an object that shares its texts: strings are kept, nested records copied.
function copyObject(o: CanvasObject): CanvasObject {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(o)) out[k] = typeof v === 'object' && v !== null ? structuredClone(v) : v;
  return out as unknown as CanvasObject;
}

function snapshotOf(state: DesignState): Snapshot {
  return {
    objects: state.objects.map(copyObject),
    selection: [...state.selection],
    groups: structuredClone(state.groups ?? []),
    guides: structuredClone(state.guides ?? []),
    processingGroups: structuredClone(state.processingGroups ?? []),
  };
}

export class History {
  private steps: Snapshot[] = [];
  private index = -1;
  private lastKey: string | undefined;
  private lastAt = 0;

  constructor(private readonly limit: number = HISTORY_LIMIT) {}

  /**
   * Record a state as the newest step; discards anything that could be redone. A step with the
   * same `coalesce` key as the previous one, made within `windowMs`, replaces it (a run of nudges
   * is one step).
   */
  record(state: DesignState, coalesce?: { key: string; now?: number; windowMs?: number }): void {
    const snap = snapshotOf(state);
    const now = coalesce?.now ?? Date.now();
    const merge =
      coalesce !== undefined &&
      this.lastKey === coalesce.key &&
      this.index === this.steps.length - 1 &&
      this.index > 0 &&
      now - this.lastAt <= (coalesce.windowMs ?? 300);
    this.lastKey = coalesce?.key;
    this.lastAt = now;
    if (merge) {
      this.steps[this.index] = snap;
      return;
    }
    this.steps = this.steps.slice(0, this.index + 1);
    this.steps.push(snap);
    if (this.steps.length > this.limit) this.steps.splice(0, this.steps.length - this.limit);
    this.index = this.steps.length - 1;
  }

  /**
   * Puts a state in place of the current step without making a new one: for writes that change
   * nothing the user sees, which an undo must not have to step over.
   */
  amend(state: DesignState): void {
    if (this.index < 0) return this.record(state);
    this.steps[this.index] = snapshotOf(state);
  }

  /**
   * The selection as it is when the next step begins, kept with the current step: an undo of
   * that step then gives back what was selected before it (a deleted object comes back selected).
   */
  keepSelection(selection: readonly string[]): void {
    if (this.index >= 0) this.steps[this.index] = { ...this.steps[this.index], selection: [...selection] };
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

  undo(): Required<DesignState> | undefined {
    if (!this.canUndo()) return undefined;
    this.index--;
    this.lastKey = undefined;
    return this.restore(this.steps[this.index]);
  }

  redo(): Required<DesignState> | undefined {
    if (!this.canRedo()) return undefined;
    this.index++;
    this.lastKey = undefined;
    return this.restore(this.steps[this.index]);
  }

  reset(): void {
    this.steps = [];
    this.index = -1;
    this.lastKey = undefined;
  }

  private restore(snap: Snapshot): Required<DesignState> {
    return {
      objects: snap.objects.map(copyObject),
      selection: [...snap.selection],
      groups: structuredClone(snap.groups),
      guides: structuredClone(snap.guides),
      processingGroups: structuredClone(snap.processingGroups),
    };
  }
}
