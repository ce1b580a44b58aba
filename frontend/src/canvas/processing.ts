// Processing groups: named sets of a mode and settings that objects can share. An object names
// its group by `processingGroupId`; its own mode and settings apply only outside a group. Pure
// functions on plain records; the design store commits their results as undo steps.

import { modeInfo, type ProcessingMode } from '../modes/modes';
import type { ProcessingSettings } from '../modes/settings';
import type { CanvasObject } from './model';

export interface ProcessingGroup {
  id: string;
  name: string;
  /** Colour that marks the group's members in the panel. */
  uiColor: string;
  mode: ProcessingMode;
  settings: Partial<ProcessingSettings>;
}

/** The colours new groups take in turn. */
export const GROUP_COLORS = [
  '#ef4444', '#f97316', '#eab308', '#22c55e', '#14b8a6',
  '#3b82f6', '#6366f1', '#a855f7', '#ec4899', '#64748b',
] as const;

/**
 * A new group at the end of `groups`: id "group-<position>", named after the mode and position,
 * coloured from the cycle. Ids stay unique after deletions: a taken id moves to the next number.
 */
export function newProcessingGroup(groups: readonly ProcessingGroup[], mode: ProcessingMode, settings: Partial<ProcessingSettings>): ProcessingGroup {
  const position = groups.length + 1;
  const taken = new Set(groups.map((g) => g.id));
  let n = position;
  while (taken.has(`group-${n}`)) n++;
  return {
    id: `group-${n}`,
    name: `${modeInfo(mode).label} ${position}`,
    uiColor: GROUP_COLORS[(position - 1) % GROUP_COLORS.length],
    mode,
    settings: { ...settings },
  };
}

/** The group an object names, under either field name (older projects say processingProfileId). */
export function groupIdOf(o: CanvasObject): string | undefined {
  const id = o.processingGroupId ?? (o as { processingProfileId?: string }).processingProfileId;
  return id === '' ? undefined : id;
}

/** Objects with `ids` put into group `groupId`, or taken out of any group when it is undefined. */
export function assignGroup(objects: readonly CanvasObject[], ids: readonly string[], groupId: string | undefined): CanvasObject[] {
  const pick = new Set(ids);
  return objects.map((o) => {
    if (!pick.has(o.id)) return o;
    const { processingGroupId: _g, processingProfileId: _p, ...rest } = o as CanvasObject & { processingProfileId?: string };
    return groupId === undefined ? rest : { ...rest, processingGroupId: groupId };
  });
}

/** Objects given their own mode and settings, and taken out of their group. */
export function setOwnProcessing(
  objects: readonly CanvasObject[],
  entries: readonly { id: string; mode: ProcessingMode; settings: Partial<ProcessingSettings> }[],
): CanvasObject[] {
  const byId = new Map(entries.map((e) => [e.id, e]));
  return assignGroup(objects, [...byId.keys()], undefined).map((o) => {
    const e = byId.get(o.id);
    return e ? { ...o, processingLocalMode: e.mode, processingLocalSettings: { ...e.settings } } : o;
  });
}
