// What the laser panel edits: the selected objects (their own mode and settings, which takes
// them out of their processing group), else the chosen processing group, else the job's global
// settings. The panel shows the values of what it edits.

import type { DesignStore } from '../canvas/store';
import type { CanvasObject } from '../canvas/model';
import { groupIdOf, type ProcessingGroup } from '../canvas/processing';
import type { ProcessingMode } from '../modes/modes';
import type { ProcessingSettings } from '../modes/settings';
import type { GlobalSettings } from './payload';
import { chooseMode, globalProcessingSettings } from './prepare';

export type PanelTarget =
  | { kind: 'objects'; ids: string[] }
  | { kind: 'group'; group: ProcessingGroup }
  | { kind: 'global' };

/** The fields the panel offers for objects, groups and the global settings alike. */
export interface PanelEdit {
  mode?: ProcessingMode;
  laserPower?: number;
  cutFeedRate?: number;
  laserDPI?: number;
  lineThreshold?: number;
  useCustomLineSpacing?: boolean;
  lineSpacing?: number;
  vectorFillPitchMicrons?: number;
  vectorFillEdgePass?: boolean;
  vectorFillEdgeFeedRate?: number;
  vectorFillEdgePower?: number;
  vectorFillEdgePasses?: number;
  ditherAlgorithm?: ProcessingSettings['ditherAlgorithm'];
}

// Panel keys whose global setting has another name.
const GLOBAL_NAMES: Partial<Record<keyof PanelEdit, keyof GlobalSettings>> = { laserDPI: 'dpi' };

export interface PanelValues {
  mode: ProcessingMode;
  settings: Partial<ProcessingSettings>;
  /** For objects: the processing group the first selected object names, if any. */
  groupId?: string;
  /** That group does not exist (it was deleted). */
  groupMissing?: boolean;
}

export function panelTarget(selection: readonly string[], groups: readonly ProcessingGroup[], chosenGroupId: string | undefined): PanelTarget {
  if (selection.length > 0) return { kind: 'objects', ids: [...selection] };
  const group = chosenGroupId === undefined ? undefined : groups.find((g) => g.id === chosenGroupId);
  return group ? { kind: 'group', group } : { kind: 'global' };
}

export function panelValues(target: PanelTarget, objects: readonly CanvasObject[], groups: readonly ProcessingGroup[], global: GlobalSettings): PanelValues {
  if (target.kind === 'group') return { mode: target.group.mode, settings: { ...globalProcessingSettings(global), ...target.group.settings } };
  const first = target.kind === 'objects' ? objects.find((o) => o.id === target.ids[0]) : undefined;
  if (!first) return { mode: global.mode, settings: globalProcessingSettings(global) };
  const c = chooseMode(first, [...groups], global);
  return { mode: c.requested, settings: c.settings, groupId: groupIdOf(first), groupMissing: c.groupProblem === 'missing' };
}

const settingsPatch = (e: PanelEdit): Partial<ProcessingSettings> => {
  const { mode: _mode, ...rest } = e;
  const patch: Partial<ProcessingSettings> = Object.fromEntries(Object.entries(rest).filter(([, v]) => v !== undefined));
  // The two names of the edge-pass switch are kept equal.
  if (patch.vectorFillEdgePass !== undefined) patch.vectorFillEdgePassEnabled = patch.vectorFillEdgePass;
  return patch;
};

/**
 * Applies a panel edit to its target. Each selected object keeps what it resolved to (from its
 * group, its own settings or the global ones) with the edit on top, as its own settings.
 */
export function applyPanelEdit(
  target: PanelTarget,
  edit: PanelEdit,
  ctx: { design: DesignStore; global: GlobalSettings; updateGlobal(patch: Partial<GlobalSettings>): void },
): void {
  const patch = settingsPatch(edit);
  if (target.kind === 'objects') {
    const { objects, processingGroups } = ctx.design.getState();
    const pick = new Set(target.ids);
    const entries = objects
      .filter((o) => pick.has(o.id))
      .map((o) => {
        const c = chooseMode(o, [...processingGroups], ctx.global);
        return { id: o.id, mode: edit.mode ?? c.requested, settings: { ...c.settings, ...patch } };
      });
    ctx.design.setObjectProcessing(entries);
  } else if (target.kind === 'group') {
    ctx.design.updateProcessingGroup(target.group.id, { mode: edit.mode, settings: patch });
  } else {
    const g: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(edit)) if (v !== undefined) g[GLOBAL_NAMES[k as keyof PanelEdit] ?? k] = v;
    ctx.updateGlobal(g as Partial<GlobalSettings>);
  }
}
