// Applying a material reaches the objects it is meant for. A cut is for objects that cut
// (outlines), an engrave or a score for objects that engrave (fills, pictures): with nothing
// selected the user is shown every visible object with its mode, those of the material's kind
// ticked, and chooses; with a selection the selected objects take it as their own settings.
// Passes belong to the whole job, so the user is told which other objects would run that many
// times before anything changes, and keeps the job's passes unless they choose otherwise.
import type { DesignStore } from '../canvas/store';
import { objectLabel, type CanvasObject } from '../canvas/model';
import { groupIdOf, type ProcessingGroup } from '../canvas/processing';
import { modeInfo, type ProcessingMode } from '../modes/modes';
import { applyPanelEdit } from '../job/groups';
import { chooseMode } from '../job/prepare';
import type { GlobalSettings } from '../job/payload';
import { applyMaterial, changeLines, materialObjectPatch, type AppliedMaterial, type MaterialSettings } from './materials';

/** What an object's mode does to the material: cuts along lines, engraves areas, or both. */
export type BurnKind = 'cut' | 'engrave';

/** The kind of a material operation; undefined for one of no known kind (it suits every object). */
export function operationKind(operationId: string): BurnKind | undefined {
  const id = operationId.trim().toLowerCase();
  if (id === 'cut') return 'cut';
  if (id === 'engrave' || id === 'score') return 'engrave';
  return undefined;
}

// Outlines cut; a fill with its outline, or a drawing kept as it looks, does both.
const CUTTING: ReadonlySet<ProcessingMode> = new Set(['vector-outline-true', 'vector-outline-legacy']);
const BOTH: ReadonlySet<ProcessingMode> = new Set(['vector-fill-outline-true', 'vector-preserve-true']);

export function modeKind(mode: ProcessingMode): BurnKind | 'both' {
  return CUTTING.has(mode) ? 'cut' : BOTH.has(mode) ? 'both' : 'engrave';
}

/** Whether a material of `kind` is meant for objects burned in `mode`. */
export const suits = (kind: BurnKind | undefined, mode: ProcessingMode): boolean => kind === undefined || modeKind(mode) === kind;

/** Where an object's settings come from. */
export type SettingsSource = { kind: 'global' } | { kind: 'own' } | { kind: 'group'; group: ProcessingGroup };

/** One object the material may go to, as the question lists it. */
export interface MaterialTarget {
  id: string;
  name: string;
  mode: ProcessingMode;
  source: SettingsSource;
}

export interface MaterialQuestion {
  /** The material, thickness and operation, and what kind of object it is for. */
  lead: string;
  /** Every visible object. */
  targets: MaterialTarget[];
  /** The objects ticked at first: those of the material's kind, or the selection. */
  ticked: string[];
  /** The material's passes where they differ from the job's (which every object runs). */
  passes?: { material: number; job: number };
}

export interface MaterialAnswer {
  /** The objects the material goes to. */
  ids: string[];
  /** The job's passes become the material's. */
  passes: boolean;
}

export interface ApplyMaterialDeps {
  design: DesignStore;
  global(): GlobalSettings;
  updateGlobal(patch: Partial<GlobalSettings>): void;
  /** The question; null when the user cancels (then nothing changes). */
  choose(question: MaterialQuestion): Promise<MaterialAnswer | null>;
}

export interface MaterialLabel {
  material: string;
  thickness: string;
  /** The operation's name as shown. */
  operation: string;
  /** The operation's id, which says what kind of object it is for. */
  operationId?: string;
}

// Settings of the whole job, which no object overrides.
const JOB_WIDE: (keyof GlobalSettings)[] = ['rapidFeedRate', 'passes', 'useDynamicPower', 'minLaserPower', 'maxLaserPower'];

const quoted = (names: string[]) => names.map((n) => `"${n}"`).join(', ');

/** "… has its own settings" and the like: how a target is listed. */
export function targetLine(t: MaterialTarget): string {
  const head = `"${t.name}" (${modeInfo(t.mode).label})`;
  if (t.source.kind === 'own') return `${head} has its own settings`;
  if (t.source.kind === 'group') return `${head} is in the group "${t.source.group.name}"`;
  return `${head} uses the laser settings`;
}

/**
 * What the user is told about passes for the objects the material does not go to: empty when
 * the passes do not change or every object that burns gets the material.
 */
export function passesNote(q: MaterialQuestion, ids: readonly string[]): string {
  if (!q.passes) return '';
  const chosen = new Set(ids);
  const others = q.targets.filter((t) => !chosen.has(t.id));
  if (others.length === 0) return '';
  const n = q.passes.material;
  const them = others.map((t) => `"${t.name}" (${modeInfo(t.mode).label})`).join(', ');
  return `Passes are set for the whole job: with ${n} pass${n === 1 ? '' : 'es'}, ${them} would also run ${n === 1 ? 'once' : `${n} times`}.`;
}

export const KIND_WORDS: Record<BurnKind, string> = { cut: 'objects that cut (outlines)', engrave: 'objects that engrave (fills and pictures)' };

function sourceOf(o: CanvasObject, groups: readonly ProcessingGroup[], global: GlobalSettings): { mode: ProcessingMode; source: SettingsSource } {
  const c = chooseMode(o, [...groups], global);
  const groupId = groupIdOf(o);
  const group = groupId ? groups.find((g) => g.id === groupId) : undefined;
  if (group) return { mode: c.requested, source: { kind: 'group', group } };
  const ownMode = o.processingLocalMode ?? (o as { processingModeOverride?: string }).processingModeOverride;
  return { mode: c.requested, source: ownMode ? { kind: 'own' } : { kind: 'global' } };
}

export async function applyMaterialSettings(s: MaterialSettings, label: MaterialLabel, deps: ApplyMaterialDeps): Promise<AppliedMaterial | null> {
  const global = deps.global();
  const whole = applyMaterial(global, s, label);
  const objectPatch = materialObjectPatch(s);
  const hasObjectPatch = Object.keys(objectPatch).length > 0;
  const { objects, selection, processingGroups } = deps.design.getState();
  const ctx = { design: deps.design, global, updateGlobal: deps.updateGlobal };
  const head = `Applied settings for ${label.material} (${label.thickness}) - ${label.operation}`;
  const kind = operationKind(label.operationId ?? '');
  const targets: MaterialTarget[] = objects
    .filter((o) => !o.hidden)
    .map((o) => ({ id: o.id, name: objectLabel(o), ...sourceOf(o, processingGroups, global) }));
  const passes = whole.patch.passes !== undefined && whole.patch.passes !== global.passes ? { material: whole.patch.passes, job: global.passes } : undefined;
  const lead = `${label.material} (${label.thickness}) - ${label.operation}${kind ? ` is for ${KIND_WORDS[kind]}` : ''}.`;
  const jobWide = (withPasses: boolean) =>
    Object.fromEntries(Object.entries(whole.patch).filter(([k]) => JOB_WIDE.includes(k as keyof GlobalSettings) && (withPasses || k !== 'passes'))) as Partial<GlobalSettings>;
  const passesKept = (answer: MaterialAnswer) => (passes && !answer.passes ? `. Passes kept at ${global.passes} for the whole job` : '');
  const nameOf = (id: string) => targets.find((t) => t.id === id)?.name ?? objectLabel(objects.find((o) => o.id === id) ?? {});

  if (selection.length > 0) {
    // The selection takes the material as its own settings; the job takes the job-wide values,
    // and its passes once the user knows which other objects would run them too.
    const selected = objects.filter((o) => selection.includes(o.id)).map((o) => o.id);
    let answer: MaterialAnswer = { ids: selected, passes: true };
    const question: MaterialQuestion = { lead, targets, ticked: selected, passes };
    if (passesNote(question, selected)) {
      const told = await deps.choose(question);
      if (!told) return null;
      answer = told;
    }
    const jobPatch = jobWide(answer.passes);
    deps.updateGlobal(jobPatch);
    if (hasObjectPatch && answer.ids.length > 0) applyPanelEdit({ kind: 'objects', ids: answer.ids }, objectPatch, ctx);
    const changes = [...changeLines(global, jobPatch), ...changeLines({}, objectPatch)];
    const to = answer.ids.length === 1 ? `"${nameOf(answer.ids[0])}"` : `${answer.ids.length} selected objects`;
    return { patch: jobPatch, changes, message: `${head} to ${to}${changes.length ? `: ${changes.join(', ')}` : ''}${passesKept(answer)}` };
  }

  // Nothing to ask when every visible object takes the laser settings and is of the material's kind.
  const ticked = targets.filter((t) => suits(kind, t.mode)).map((t) => t.id);
  const question: MaterialQuestion = { lead, targets, ticked, passes };
  let answer: MaterialAnswer = { ids: targets.map((t) => t.id), passes: true };
  if (!targets.every((t) => t.source.kind === 'global' && suits(kind, t.mode))) {
    const told = await deps.choose(question);
    if (!told) return null;
    answer = told;
  }
  const chosen = new Set(answer.ids);
  const followers = targets.filter((t) => t.source.kind === 'global');
  // The laser settings take the material when every object that uses them gets it (so when no
  // object uses them: they burn nothing then, and new objects start from them); else the
  // chosen ones among them take it as their own.
  const globalTakes = followers.every((t) => chosen.has(t.id));
  const patch: Partial<GlobalSettings> = globalTakes ? { ...whole.patch } : jobWide(answer.passes);
  if (!answer.passes) delete patch.passes;
  deps.updateGlobal(patch);
  const own = globalTakes ? [] : followers.filter((t) => chosen.has(t.id)).map((t) => t.id);
  for (const g of processingGroups) {
    const inGroup = targets.filter((t) => t.source.kind === 'group' && t.source.group.id === g.id);
    const picked = inGroup.filter((t) => chosen.has(t.id)).map((t) => t.id);
    if (picked.length === 0) continue;
    // A group whose every member takes the material takes it; else the members chosen leave it.
    if (picked.length === inGroup.length) {
      if (hasObjectPatch) applyPanelEdit({ kind: 'group', group: g }, objectPatch, ctx);
    } else own.push(...picked);
  }
  own.push(...targets.filter((t) => t.source.kind === 'own' && chosen.has(t.id)).map((t) => t.id));
  if (own.length > 0 && hasObjectPatch) applyPanelEdit({ kind: 'objects', ids: own }, objectPatch, ctx);

  const changes = changeLines(global, patch);
  let message = `${head}: ${changes.length ? changes.join(', ') : 'no values changed'}`;
  if (!globalTakes) message = `${head}${changes.length ? `: ${changes.join(', ')}` : ''}`;
  const reached = targets.filter((t) => chosen.has(t.id) && (t.source.kind !== 'global' || !globalTakes)).map((t) => t.name);
  if (reached.length > 0) message += `. ${globalTakes ? 'Also applied' : 'Applied'} to ${quoted(reached)}`;
  const left = targets.filter((t) => !chosen.has(t.id)).map((t) => t.name);
  if (left.length > 0) message += `. Not applied to ${quoted(left)}, which keep${left.length === 1 ? 's its' : ' their'} settings`;
  message += passesKept(answer);
  return { patch, changes, message: reached.length || left.length || passesKept(answer) ? `${message}.` : message };
}
