// Pure editing operations on the design: moving and constraining objects (rotated boxes
// included), groups, the clipboard and step and repeat. Each takes records and returns new ones;
// the store decides when a result becomes a history step.

import {
  newObjectId,
  rotatedBounds,
  unionBounds,
  type CanvasObject,
  type Rect,
} from './model';

export interface Group {
  id: string;
  name: string;
}

/** Box of objects after their rotations; undefined for none. */
export function selectionBox(objects: CanvasObject[]): Rect | undefined {
  return unionBounds(objects.map((o) => rotatedBounds(o, o.rotation)));
}

/**
 * Keeps an object's rotated box inside bounds: shrinks the object about its centre when the box
 * is larger, then moves it inside.
 */
export function constrainObject(o: CanvasObject, bounds: Rect): CanvasObject {
  let obj = o;
  let box = rotatedBounds(obj, obj.rotation);
  if (box.width > bounds.width || box.height > bounds.height) {
    const k = Math.min(bounds.width / box.width, bounds.height / box.height);
    const cx = obj.x + obj.width / 2, cy = obj.y + obj.height / 2;
    const width = obj.width * k, height = obj.height * k;
    obj = { ...obj, width, height, x: cx - width / 2, y: cy - height / 2 };
    box = rotatedBounds(obj, obj.rotation);
  }
  const dx = clampDelta(box.x, box.width, bounds.x, bounds.width);
  const dy = clampDelta(box.y, box.height, bounds.y, bounds.height);
  return dx === 0 && dy === 0 && obj === o ? o : { ...obj, x: obj.x + dx, y: obj.y + dy };
}

// Shift that brings [start, start+size] inside [lo, lo+extent] (size <= extent assumed).
function clampDelta(start: number, size: number, lo: number, extent: number): number {
  if (start < lo) return lo - start;
  if (start + size > lo + extent) return Math.max(lo - start, lo + extent - (start + size));
  return 0;
}

/** Limits a move of several objects so their common box stays inside bounds. */
export function clampMove(objects: CanvasObject[], dx: number, dy: number, bounds: Rect): { dx: number; dy: number } {
  const box = selectionBox(objects);
  if (!box) return { dx, dy };
  const limit = (start: number, size: number, d: number, lo: number, extent: number) => {
    const min = lo - start, max = lo + extent - (start + size);
    // A box larger than the bounds may still move toward fitting, never away.
    if (min > max) return Math.min(Math.max(d, Math.min(0, max)), Math.max(0, min));
    return Math.min(Math.max(d, min), max);
  };
  return {
    dx: limit(box.x, box.width, dx, bounds.x, bounds.width),
    dy: limit(box.y, box.height, dy, bounds.y, bounds.height),
  };
}

export function moveObjects(objects: CanvasObject[], ids: ReadonlySet<string>, dx: number, dy: number): CanvasObject[] {
  if (dx === 0 && dy === 0) return objects;
  return objects.map((o) => (ids.has(o.id) ? { ...o, x: o.x + dx, y: o.y + dy } : o));
}

/** Ids to select when `id` is picked: every member of its group, else the object alone. */
export function expandToGroups(objects: CanvasObject[], ids: string[]): string[] {
  const groups = new Set(objects.filter((o) => ids.includes(o.id) && o.groupId).map((o) => o.groupId));
  const out = objects.filter((o) => ids.includes(o.id) || (o.groupId !== undefined && groups.has(o.groupId)));
  return out.map((o) => o.id);
}

/** The single group the selection is exactly, if it is one. */
export function selectedGroup(objects: CanvasObject[], selection: string[], groups: Group[]): Group | undefined {
  if (selection.length === 0) return undefined;
  const sel = objects.filter((o) => selection.includes(o.id));
  const gid = sel[0]?.groupId;
  if (!gid || sel.some((o) => o.groupId !== gid)) return undefined;
  if (objects.some((o) => o.groupId === gid && !selection.includes(o.id))) return undefined;
  return groups.find((g) => g.id === gid);
}

export function newGroupId(now: number = Date.now(), random: () => number = Math.random): string {
  return newObjectId(now, random).replace(/^img-/, 'grp-');
}

/** Groups two or more objects; members leave any group they were in, and emptied groups go. */
export function groupObjects(
  objects: CanvasObject[],
  groups: Group[],
  ids: string[],
  name: string,
  id: string = newGroupId(),
): { objects: CanvasObject[]; groups: Group[]; group?: Group } {
  if (ids.length < 2) return { objects, groups };
  const group = { id, name: name || `Group ${groups.length + 1}` };
  const next = objects.map((o) => (ids.includes(o.id) ? { ...o, groupId: id } : o));
  return { objects: next, groups: pruneGroups(next, [...groups, group]), group };
}

/** Takes the objects out of their groups. */
export function ungroupObjects(objects: CanvasObject[], groups: Group[], ids: string[]): { objects: CanvasObject[]; groups: Group[] } {
  const next = objects.map((o) => {
    if (!ids.includes(o.id) || o.groupId === undefined) return o;
    const { groupId: _g, ...rest } = o;
    return rest;
  });
  return { objects: next, groups: pruneGroups(next, groups) };
}

/** Groups with fewer than two members are dissolved. */
export function pruneGroups(objects: CanvasObject[], groups: Group[]): Group[] {
  return groups.filter((g) => objects.filter((o) => o.groupId === g.id).length >= 2);
}

export function renameGroup(groups: Group[], id: string, name: string): Group[] {
  return groups.map((g) => (g.id === id ? { ...g, name } : g));
}

export interface Clip {
  /** Copies of the objects with positions relative to the copied box's top-left corner. */
  objects: CanvasObject[];
  box: Rect;
  /** The group copied whole, if the selection was one. */
  group?: Group;
}

/** Copy of the selected objects in drawing order, every field kept. */
export function copyObjects(objects: CanvasObject[], ids: string[], groups: Group[]): Clip | undefined {
  const sel = objects.filter((o) => ids.includes(o.id));
  const box = selectionBox(sel);
  if (!box) return undefined;
  return {
    objects: sel.map((o) => ({ ...structuredClone(o), x: o.x - box.x, y: o.y - box.y })),
    box,
    group: selectedGroup(objects, ids, groups),
  };
}

/**
 * New objects from a clip: paste number n (0 for the first) is offset 10 × (n + 1) pixels in X
 * and Y from the copied box. Several objects get " copy" in their names, and a copied group
 * becomes a new group of the same name.
 */
export function pasteClip(
  clip: Clip,
  pasteIndex: number,
  makeId: () => string = newObjectId,
  makeGroupId: () => string = newGroupId,
): { objects: CanvasObject[]; group?: Group } {
  const off = 10 * (pasteIndex + 1);
  const many = clip.objects.length > 1;
  const group = clip.group ? { id: makeGroupId(), name: clip.group.name } : undefined;
  const objects = clip.objects.map((o) => {
    const { groupId: _g, ...rest } = structuredClone(o);
    const copy: CanvasObject = {
      ...rest,
      id: makeId(),
      x: clip.box.x + o.x + off,
      y: clip.box.y + o.y + off,
      name: many && o.name ? `${o.name} copy` : o.name,
    };
    if (group) copy.groupId = group.id;
    return copy;
  });
  return { objects, group };
}

export interface StepRepeat {
  rows: number;
  columns: number;
  /** Gaps in canvas pixels. */
  gapX: number;
  gapY: number;
}

export const STEP_REPEAT_LIMITS = { rows: [1, 20], columns: [1, 20], gapMM: [0, 200] } as const;

/** Copies of the tile for every cell but (0, 0); names get " (row, column)", 1-based. */
export function stepAndRepeat(
  selected: CanvasObject[],
  opts: StepRepeat,
  makeId: () => string = newObjectId,
): CanvasObject[] {
  const tile = selectionBox(selected);
  if (!tile) return [];
  const rows = Math.min(20, Math.max(1, Math.floor(opts.rows)));
  const cols = Math.min(20, Math.max(1, Math.floor(opts.columns)));
  const out: CanvasObject[] = [];
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      if (r === 0 && c === 0) continue;
      const dx = c * (tile.width + opts.gapX), dy = r * (tile.height + opts.gapY);
      for (const o of selected) {
        const { groupId: _g, ...rest } = structuredClone(o);
        out.push({
          ...rest,
          id: makeId(),
          x: o.x + dx,
          y: o.y + dy,
          name: o.name ? `${o.name} (${r + 1}, ${c + 1})` : o.name,
        });
      }
    }
  }
  return out;
}

/** Quick alignment of a selection's box to the bounds' centre or a corner. */
export type Alignment = 'center' | 'topLeft' | 'topRight' | 'bottomLeft' | 'bottomRight';

export function alignDelta(box: Rect, bounds: Rect, where: Alignment): { dx: number; dy: number } {
  const left = bounds.x - box.x, right = bounds.x + bounds.width - (box.x + box.width);
  const top = bounds.y - box.y, bottom = bounds.y + bounds.height - (box.y + box.height);
  switch (where) {
    case 'center': return { dx: (left + right) / 2, dy: (top + bottom) / 2 };
    case 'topLeft': return { dx: left, dy: top };
    case 'topRight': return { dx: right, dy: top };
    case 'bottomLeft': return { dx: left, dy: bottom };
    case 'bottomRight': return { dx: right, dy: bottom };
  }
}
