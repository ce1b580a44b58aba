// Applying a material reaches the objects it is meant for: the selected objects when there are
// any (their own settings), else the laser settings, and the objects whose own settings or
// processing group would override those are updated too when the user agrees; objects left
// out are named in the message.
import type { DesignStore } from '../canvas/store';
import { groupIdOf } from '../canvas/processing';
import { objectLabel } from '../canvas/model';
import { applyPanelEdit } from '../job/groups';
import type { GlobalSettings } from '../job/payload';
import { applyMaterial, changeLines, materialObjectPatch, type AppliedMaterial, type MaterialSettings } from './materials';

export interface ApplyMaterialDeps {
  design: DesignStore;
  global(): GlobalSettings;
  updateGlobal(patch: Partial<GlobalSettings>): void;
  confirm(question: string): Promise<boolean>;
}

// Settings of the whole job, which no object overrides.
const JOB_WIDE: (keyof GlobalSettings)[] = ['rapidFeedRate', 'passes', 'useDynamicPower', 'minLaserPower', 'maxLaserPower'];

const named = (names: string[]) => names.map((n) => `"${n}"`).join(', ');

export function ownSettingsQuestion(names: string[]): string {
  const n = names.length;
  return `${n} object${n === 1 ? ' has' : 's have'} its own settings (${named(names)}), which the laser settings do not change. Apply the material to ${n === 1 ? 'it' : 'them'} too?`;
}

export async function applyMaterialSettings(
  s: MaterialSettings,
  label: { material: string; thickness: string; operation: string },
  deps: ApplyMaterialDeps,
): Promise<AppliedMaterial> {
  const global = deps.global();
  const whole = applyMaterial(global, s, label);
  const objectPatch = materialObjectPatch(s);
  const { objects, selection, processingGroups } = deps.design.getState();
  const ctx = { design: deps.design, global, updateGlobal: deps.updateGlobal };
  const head = `Applied settings for ${label.material} (${label.thickness}) - ${label.operation}`;
  const nameOf = objectLabel;

  if (selection.length > 0) {
    // The selection takes the material as its own settings; the job keeps the job-wide values.
    const jobPatch = Object.fromEntries(Object.entries(whole.patch).filter(([k]) => JOB_WIDE.includes(k as keyof GlobalSettings)));
    deps.updateGlobal(jobPatch);
    const picked = objects.filter((o) => selection.includes(o.id));
    if (Object.keys(objectPatch).length > 0) applyPanelEdit({ kind: 'objects', ids: picked.map((o) => o.id) }, objectPatch, ctx);
    const changes = [...changeLines(global, jobPatch), ...changeLines({}, objectPatch)];
    const to = picked.length === 1 ? `"${nameOf(picked[0])}"` : `${picked.length} selected objects`;
    return { patch: jobPatch, changes, message: `${head} to ${to}${changes.length ? `: ${changes.join(', ')}` : ''}` };
  }

  deps.updateGlobal(whole.patch);
  // Objects whose own settings or processing group take the place of the laser settings.
  const own = objects.filter((o) => groupIdOf(o) !== undefined || (o.processingLocalMode ?? '') !== '' || o.processingLocalSettings !== undefined);
  if (own.length === 0 || Object.keys(objectPatch).length === 0) return whole;
  const names = own.map(nameOf);
  if (!(await deps.confirm(ownSettingsQuestion(names)))) {
    return { ...whole, message: `${whole.message}. Not applied to ${named(names)}, which keep${own.length === 1 ? 's its' : ' their'} own settings.` };
  }
  const groupIds = new Set(own.map(groupIdOf).filter((id): id is string => id !== undefined));
  for (const g of processingGroups.filter((x) => groupIds.has(x.id))) applyPanelEdit({ kind: 'group', group: g }, objectPatch, ctx);
  const loose = own.filter((o) => groupIdOf(o) === undefined).map((o) => o.id);
  if (loose.length > 0) applyPanelEdit({ kind: 'objects', ids: loose }, objectPatch, ctx);
  return { ...whole, message: `${whole.message}. Also applied to ${named(names)}.` };
}
