// The design the user lays out: objects, selection, groups, template guides and the work area,
// with its undo history and the canvas clipboard.
//
// Use:
//   import { designStore, useDesign } from './canvas/store';
//   const { objects, selection, workArea } = useDesign();      // React: re-renders on change
//   const state = designStore.getState();                       // anywhere else, a frozen snapshot
//   const off = designStore.subscribe(() => ...);               // told after every change
//   designStore.setWorkArea({ widthMM: 400, heightMM: 300 }, 10); // from the active machine profile
//   designStore.run('edit.undo');                               // any action of DESIGN_ACTIONS by name
// Objects are in canvas pixels (PX_PER_MM per mm) with Y down from the work area's top edge;
// `toUserMM` in model.ts gives millimetres with Y up. `revision` grows with every change of the
// objects or groups (selection and view changes leave it alone), so a job can tell it went stale.
// Objects are never mutated: a change makes new records, so comparing by identity is safe.
// Template guides narrow the placement bounds (guides.ts); objects are kept inside them and off
// respected cut-outs after every move, resize, import and paste, but a guide change alone moves
// nothing (the check before a job reports what lies outside).

import { useSyncExternalStore } from 'react';
import { History } from './history';
import {
  DEFAULT_WORK_AREA,
  mirrorSelection,
  newObjectId,
  nudgeDelta,
  placeImport,
  rotateSelection,
  makeObject,
  type CanvasObject,
  type ProcessingChannelsRecord,
  type Rect,
  type WorkArea,
} from './model';
import {
  alignDelta,
  clampMove,
  constrainObject,
  copyObjects,
  expandToGroups,
  groupObjects,
  moveObjects,
  pasteClip,
  pruneGroups,
  renameGroup,
  selectedGroup,
  selectionBox,
  stepAndRepeat,
  ungroupObjects,
  type Alignment,
  type Clip,
  type Group,
  type StepRepeat,
} from './edit';
import type { Picture } from './imports';
import { activeCutouts, activeGuide, moveOffCutouts, normalizeGuide, placementBounds, type Guide } from './guides';
import { assignGroup, newProcessingGroup, setOwnProcessing, type ProcessingGroup } from './processing';
import type { ProcessingMode } from '../modes/modes';
import type { ProcessingSettings } from '../modes/settings';

export interface DesignView {
  zoom: number;
  /** Screen offset of the work area's top-left corner inside the canvas, in screen pixels. */
  panX: number;
  panY: number;
  showGrid: boolean;
  /** Grows whenever the view should fit the work area into the visible canvas again. */
  fitRequest: number;
}

export interface DesignState {
  readonly objects: readonly CanvasObject[];
  readonly selection: readonly string[];
  readonly groups: readonly Group[];
  readonly guides: readonly Guide[];
  /** Shared modes and settings that objects join by their `processingGroupId`. */
  readonly processingGroups: readonly ProcessingGroup[];
  /** The template editor is on: shapes and dropped SVG outlines become guides. */
  readonly templateEditor: boolean;
  readonly workArea: WorkArea;
  /** Grid square in mm. */
  readonly gridMM: number;
  readonly revision: number;
  readonly canUndo: boolean;
  readonly canRedo: boolean;
  readonly view: DesignView;
  /** The template guide picked in the template editor (Delete removes it), if any. */
  readonly selectedGuide?: string;
}

export const ZOOM_LIMITS = { min: 0.1, max: 40 } as const;
export const ZOOM_STEP = 1.2;

type Listener = () => void;

const GEOMETRY: (keyof CanvasObject)[] = ['x', 'y', 'width', 'height', 'rotation', 'scaleX', 'scaleY'];

export class DesignStore {
  private state: DesignState;
  private listeners = new Set<Listener>();
  private history = new History();
  private clip: Clip | undefined;
  private pastes = 0;
  private viewport = { width: 0, height: 0 };

  constructor(area: WorkArea = DEFAULT_WORK_AREA, gridMM = 5) {
    this.state = {
      objects: [],
      selection: [],
      groups: [],
      guides: [],
      processingGroups: [],
      templateEditor: false,
      workArea: { ...area },
      gridMM,
      revision: 0,
      canUndo: false,
      canRedo: false,
      view: { zoom: 1, panX: 0, panY: 0, showGrid: true, fitRequest: 0 },
    };
    this.history.record(this.historyState());
  }

  getState = (): DesignState => this.state;

  subscribe = (fn: Listener): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<DesignState>): void {
    this.state = { ...this.state, ...patch, canUndo: this.history.canUndo(), canRedo: this.history.canRedo() };
    for (const fn of [...this.listeners]) fn();
  }

  private historyState() {
    const s = this.state;
    return { objects: [...s.objects], selection: [...s.selection], groups: [...s.groups], guides: [...s.guides], processingGroups: [...s.processingGroups] };
  }

  /** Applies a change of the design and records it as one undo step. */
  private commit(
    patch: { objects?: CanvasObject[]; selection?: string[]; groups?: Group[]; guides?: Guide[]; processingGroups?: ProcessingGroup[] },
    coalesce?: string,
  ): void {
    this.history.keepSelection(this.state.selection);
    const objects = patch.objects ?? [...this.state.objects];
    const groups = pruneGroups(objects, patch.groups ?? [...this.state.groups]);
    const ids = new Set(objects.map((o) => o.id));
    const selection = (patch.selection ?? [...this.state.selection]).filter((id) => ids.has(id));
    const guides = patch.guides ?? [...this.state.guides];
    const processingGroups = patch.processingGroups ?? [...this.state.processingGroups];
    const changed = patch.objects !== undefined || patch.groups !== undefined || patch.guides !== undefined || patch.processingGroups !== undefined;
    const selectedGuide = guides.some((g) => g.id === this.state.selectedGuide) ? this.state.selectedGuide : undefined;
    this.state = { ...this.state, objects, groups, guides, processingGroups, selection, selectedGuide, revision: this.state.revision + (changed ? 1 : 0) };
    this.history.record(this.historyState(), coalesce ? { key: coalesce } : undefined);
    this.set({});
  }

  /** The placement bounds in canvas pixels: the work area narrowed by the active guide. */
  bounds(): Rect {
    return placementBounds(this.state.guides, this.state.workArea);
  }

  /** Objects in the bounds and off respected cut-outs; `constrainer()` once per change. */
  private constrainer(): (o: CanvasObject) => CanvasObject {
    const b = this.bounds();
    const cutouts = activeCutouts(this.state.guides);
    return (o) => moveOffCutouts(constrainObject(o, b), b, cutouts);
  }

  /** The box imports and single pastes fill exactly, when an "imageBounds" guide is active. */
  private imageBounds(): Rect | undefined {
    return activeGuide(this.state.guides)?.guide.role === 'imageBounds' ? this.bounds() : undefined;
  }

  private selected(): CanvasObject[] {
    const sel = new Set(this.state.selection);
    return this.state.objects.filter((o) => sel.has(o.id));
  }

  private replaceSelected(next: CanvasObject[]): CanvasObject[] {
    const byId = new Map(next.map((o) => [o.id, o]));
    return this.state.objects.map((o) => byId.get(o.id) ?? o);
  }

  // ---- work area and view ------------------------------------------------------------------

  setWorkArea(area: WorkArea, gridMM?: number): void {
    this.set({ workArea: { ...area }, gridMM: gridMM && gridMM > 0 ? gridMM : this.state.gridMM });
    const fit = this.constrainer();
    const objects = this.state.objects.map(fit);
    if (objects.some((o, i) => o !== this.state.objects[i])) this.commit({ objects });
    this.fitView();
  }

  setView(patch: Partial<DesignView>): void {
    const view = { ...this.state.view, ...patch };
    view.zoom = Math.min(ZOOM_LIMITS.max, Math.max(ZOOM_LIMITS.min, view.zoom));
    this.set({ view });
  }

  /** The canvas's size on screen, so zooming from the menu keeps its centre. */
  setViewportSize(width: number, height: number): void {
    this.viewport = { width, height };
  }

  /** Zooms by a factor about a screen point (the canvas centre when none is given). */
  zoomBy(factor: number, about?: { x: number; y: number }): void {
    const v = this.state.view;
    const zoom = Math.min(ZOOM_LIMITS.max, Math.max(ZOOM_LIMITS.min, v.zoom * factor));
    const p = about ?? { x: this.viewport.width / 2, y: this.viewport.height / 2 };
    const k = zoom / v.zoom;
    this.setView({ zoom, panX: p.x - (p.x - v.panX) * k, panY: p.y - (p.y - v.panY) * k });
  }

  fitView(): void {
    this.setView({ fitRequest: this.state.view.fitRequest + 1 });
  }

  // ---- selection ---------------------------------------------------------------------------

  /** Selects objects (and the rest of their groups); with `additive` toggles them into the selection. */
  select(ids: string[], additive = false): void {
    const picked = expandToGroups([...this.state.objects], ids);
    let selection: string[];
    if (additive) {
      const cur = new Set(this.state.selection);
      const allIn = picked.every((id) => cur.has(id));
      for (const id of picked) if (allIn) cur.delete(id); else cur.add(id);
      selection = this.state.objects.map((o) => o.id).filter((id) => cur.has(id));
    } else {
      selection = picked;
    }
    if (selection.join() === this.state.selection.join()) return;
    this.set({ selection, selectedGuide: selection.length ? undefined : this.state.selectedGuide });
  }

  selectAll(): void {
    this.set({ selection: this.state.objects.map((o) => o.id), selectedGuide: undefined });
  }

  clearSelection(): void {
    if (this.state.selection.length) this.set({ selection: [] });
  }

  // ---- adding and removing -----------------------------------------------------------------

  /** Places an imported picture fitted into the bounds, centred, and selects it. */
  addPicture(p: Picture): CanvasObject | undefined {
    const box = this.importBox(p);
    return box ? this.addPictureAt(p, box) : undefined;
  }

  /** Adds a picture in a given box (canvas pixels) instead of the import placement. */
  addPictureAt(p: Picture, box: Rect): CanvasObject | undefined {
    const obj = this.pictureObject(p, box);
    if (obj) this.commit({ objects: [...this.state.objects, obj], selection: [obj.id] });
    return obj;
  }

  /** Puts an imported picture in place of the whole design, as one undo step. */
  replaceDesign(p: Picture): CanvasObject | undefined {
    const box = this.importBox(p);
    const obj = box && this.pictureObject(p, box);
    if (obj) this.commit({ objects: [obj], groups: [], selection: [obj.id] });
    return obj;
  }

  private importBox(p: Picture): Rect | undefined {
    if (!(p.width > 0) || !(p.height > 0)) return undefined;
    return this.imageBounds() ?? placeImport(p.width, p.height, this.state.workArea, this.bounds());
  }

  private pictureObject(p: Picture, box: Rect): CanvasObject | undefined {
    if (!(p.width > 0) || !(p.height > 0) || !(box.width > 0) || !(box.height > 0)) return undefined;
    return this.constrainer()(
      makeObject({ ...box, src: p.src, name: p.name, svgMarkup: p.svgMarkup, sourceFormat: p.sourceFormat, originalWidth: p.width, originalHeight: p.height }),
    );
  }

  /** Adds ready-made objects (a project being opened, a tool's result), constrained. */
  addObjects(objs: CanvasObject[], select = true): void {
    const added = objs.map(this.constrainer());
    this.commit({ objects: [...this.state.objects, ...added], selection: select ? added.map((o) => o.id) : undefined });
  }

  deleteSelection(): void {
    if (!this.state.selection.length) return;
    const sel = new Set(this.state.selection);
    this.commit({ objects: this.state.objects.filter((o) => !sel.has(o.id)), selection: [] });
  }

  /** Empties the design and its history (a new project). */
  reset(): void {
    this.history.reset();
    this.clip = undefined;
    this.pastes = 0;
    this.state = { ...this.state, objects: [], selection: [], groups: [], guides: [], processingGroups: [], selectedGuide: undefined, revision: this.state.revision + 1 };
    this.history.record(this.historyState());
    this.set({});
  }

  /** Replaces the whole design with an opened project's or template's, with a fresh undo history. */
  load(design: { objects: CanvasObject[]; groups: Group[]; processingGroups: ProcessingGroup[]; guides?: readonly Record<string, unknown>[] }): void {
    this.history.reset();
    this.clip = undefined;
    this.pastes = 0;
    const groups = pruneGroups(design.objects, [...design.groups]);
    const guides = (design.guides ?? []).map((r) => normalizeGuide({ ...r }));
    this.state = { ...this.state, objects: [...design.objects], selection: [], groups, guides, processingGroups: [...design.processingGroups], selectedGuide: undefined, revision: this.state.revision + 1 };
    this.history.record(this.historyState());
    this.set({});
  }

  // ---- changing objects --------------------------------------------------------------------

  /**
   * Changes fields of one object (panels, the transformer); a change of its place, size or turn
   * is constrained (renaming or hiding an object outside a guide leaves it where it is).
   */
  updateObject(id: string, patch: Partial<CanvasObject>, coalesce?: string): void {
    const moves = GEOMETRY.some((k) => k in patch);
    const fit = moves ? this.constrainer() : (o: CanvasObject) => o;
    let hit = false;
    const objects = this.state.objects.map((o) => {
      if (o.id !== id) return o;
      hit = true;
      return fit({ ...o, ...patch, id });
    });
    if (hit) this.commit({ objects }, coalesce);
  }

  /**
   * Stores the channels a job split mixed SVG objects into, on each object that is still the one
   * the job read (an object changed meanwhile may now want other channels) and stores none yet
   * (the user's own are kept). The job burned with exactly these, so nothing on screen changes:
   * the write joins the current undo step instead of making one that would undo nothing visible.
   */
  storeChannels(entries: readonly { object: CanvasObject; channels: ProcessingChannelsRecord }[]): void {
    const byId = new Map(entries.map((e) => [e.object.id, e]));
    let hit = false;
    const objects = this.state.objects.map((o) => {
      const e = byId.get(o.id);
      if (!e || e.object !== o || o.processingChannels != null) return o;
      hit = true;
      return { ...o, processingChannels: e.channels };
    });
    if (!hit) return;
    this.state = { ...this.state, objects, revision: this.state.revision + 1 };
    this.history.amend(this.historyState());
    this.set({});
  }

  /** Changes several objects at once as one step (a transform of a multi-selection). */
  updateObjects(patches: Map<string, Partial<CanvasObject>>): void {
    const fit = this.constrainer();
    const objects = this.state.objects.map((o) => {
      const p = patches.get(o.id);
      return p ? fit({ ...o, ...p, id: o.id }) : o;
    });
    this.commit({ objects });
  }

  /** Moves an object up (toward the top of the drawing order) or down by `delta` places. */
  reorder(id: string, delta: number): void {
    const objects = [...this.state.objects];
    const i = objects.findIndex((o) => o.id === id);
    const j = Math.min(objects.length - 1, Math.max(0, i + delta));
    if (i < 0 || i === j) return;
    const [o] = objects.splice(i, 1);
    objects.splice(j, 0, o);
    this.commit({ objects });
  }

  /** Moves the selection by canvas pixels, clamped so it stays in the bounds. */
  moveSelection(dx: number, dy: number, coalesce?: string): void {
    const sel = this.selected();
    if (!sel.length) return;
    const d = clampMove(sel, dx, dy, this.bounds());
    if (d.dx === 0 && d.dy === 0) return;
    const ids = new Set(this.state.selection);
    const b = this.bounds();
    const cutouts = activeCutouts(this.state.guides);
    const objects = moveObjects([...this.state.objects], ids, d.dx, d.dy).map((o) => (ids.has(o.id) ? moveOffCutouts(o, b, cutouts) : o));
    this.commit({ objects }, coalesce);
  }

  /** One arrow-key nudge; a run of them within 300 ms is one undo step. */
  nudge(key: 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown', stepMM: number, mods: { shift?: boolean; alt?: boolean } = {}): void {
    const d = nudgeDelta(key, stepMM, mods);
    this.moveSelection(d.dx, d.dy, 'nudge');
  }

  rotateSelection(deg: number): void {
    const sel = this.selected();
    if (!sel.length) return;
    this.commit({ objects: this.replaceSelected(rotateSelection(sel, deg).map(this.constrainer())) });
  }

  mirrorSelection(axis: 'horizontal' | 'vertical'): void {
    const sel = this.selected();
    if (!sel.length) return;
    this.commit({ objects: this.replaceSelected(mirrorSelection(sel, axis).map(this.constrainer())) });
  }

  alignSelection(where: Alignment): void {
    const box = selectionBox(this.selected());
    if (!box) return;
    const d = alignDelta(box, this.bounds(), where);
    this.moveSelection(d.dx, d.dy);
  }

  /** Height from the width and the source picture's ratio, mirroring and rotation undone. */
  resetAspect(id: string): void {
    const o = this.state.objects.find((x) => x.id === id);
    if (!o || !(o.originalRatio > 0)) return;
    const height = o.width / o.originalRatio;
    this.updateObject(id, { height, y: o.y + (o.height - height) / 2 });
  }

  resetTransform(id: string): void {
    this.updateObject(id, { rotation: 0, scaleX: 1, scaleY: 1 });
  }

  /** Back to the size an import of its picture gets (proportions restored), about its centre. */
  resetScale(id: string): void {
    const o = this.state.objects.find((x) => x.id === id);
    if (!o) return;
    const box = placeImport(o.originalWidth, o.originalHeight, this.state.workArea, this.bounds());
    if (!box) return;
    this.updateObject(id, { width: box.width, height: box.height, x: o.x + (o.width - box.width) / 2, y: o.y + (o.height - box.height) / 2 });
  }

  // ---- groups ------------------------------------------------------------------------------

  group(name = ''): Group | undefined {
    const r = groupObjects([...this.state.objects], [...this.state.groups], [...this.state.selection], name);
    if (!r.group) return undefined;
    this.commit({ objects: r.objects, groups: r.groups });
    return r.group;
  }

  ungroup(): void {
    const r = ungroupObjects([...this.state.objects], [...this.state.groups], [...this.state.selection]);
    this.commit({ objects: r.objects, groups: r.groups });
  }

  renameGroup(id: string, name: string): void {
    this.commit({ groups: renameGroup([...this.state.groups], id, name) });
  }

  /** The group the selection is exactly, if any. */
  selectedGroup(): Group | undefined {
    return selectedGroup([...this.state.objects], [...this.state.selection], [...this.state.groups]);
  }

  stepAndRepeat(opts: StepRepeat): void {
    const sel = this.selected();
    if (!sel.length) return;
    // Copies are kept in the placement bounds as pastes are; none lands off the work area.
    const copies = stepAndRepeat(sel, opts).map(this.constrainer());
    const objects = [...this.state.objects, ...copies];
    const ids = [...sel.map((o) => o.id), ...copies.map((o) => o.id)];
    const r = groupObjects(objects, [...this.state.groups], ids, 'Step & Repeat');
    this.commit({ objects: r.objects, groups: r.groups, selection: ids });
  }

  // ---- processing groups -------------------------------------------------------------------

  /** A new processing group with this mode and settings, at the end of the list. */
  addProcessingGroup(mode: ProcessingMode, settings: Partial<ProcessingSettings>): ProcessingGroup {
    const g = newProcessingGroup(this.state.processingGroups, mode, settings);
    this.commit({ processingGroups: [...this.state.processingGroups, g] });
    return g;
  }

  renameProcessingGroup(id: string, name: string): void {
    const trimmed = name.trim();
    const g = this.state.processingGroups.find((x) => x.id === id);
    if (!g || trimmed === '' || trimmed === g.name) return;
    this.commit({ processingGroups: this.state.processingGroups.map((x) => (x.id === id ? { ...x, name: trimmed } : x)) });
  }

  /** A group's new mode and settings; its members follow. */
  updateProcessingGroup(id: string, patch: { mode?: ProcessingMode; settings?: Partial<ProcessingSettings> }): void {
    if (!this.state.processingGroups.some((x) => x.id === id)) return;
    this.commit({
      processingGroups: this.state.processingGroups.map((x) =>
        x.id === id ? { ...x, mode: patch.mode ?? x.mode, settings: { ...x.settings, ...patch.settings } } : x,
      ),
    });
  }

  /**
   * Removes a group. Its members keep naming it, so a job stops until each is given another
   * group or its own settings, instead of burning silently with different ones.
   */
  deleteProcessingGroup(id: string): void {
    if (!this.state.processingGroups.some((x) => x.id === id)) return;
    this.commit({ processingGroups: this.state.processingGroups.filter((x) => x.id !== id) });
  }

  /** Puts objects into a processing group, or takes them out of theirs when `groupId` is undefined. */
  assignProcessingGroup(ids: readonly string[], groupId: string | undefined): void {
    if (ids.length === 0) return;
    if (groupId !== undefined && !this.state.processingGroups.some((x) => x.id === groupId)) return;
    this.commit({ objects: assignGroup(this.state.objects, ids, groupId) });
  }

  /** Gives objects their own mode and settings, taking them out of their processing group. */
  setObjectProcessing(entries: readonly { id: string; mode: ProcessingMode; settings: Partial<ProcessingSettings> }[]): void {
    if (entries.length === 0) return;
    this.commit({ objects: setOwnProcessing(this.state.objects, entries) });
  }

  // ---- clipboard ---------------------------------------------------------------------------

  copy(): void {
    const clip = copyObjects([...this.state.objects], [...this.state.selection], [...this.state.groups]);
    if (!clip) return;
    this.clip = clip;
    this.pastes = 0;
  }

  cut(): void {
    this.copy();
    if (this.clip) this.deleteSelection();
  }

  hasClip(): boolean {
    return this.clip !== undefined;
  }

  paste(): void {
    if (!this.clip) return;
    const r = pasteClip(this.clip, this.pastes++, newObjectId);
    const fill = r.objects.length === 1 ? this.imageBounds() : undefined;
    const pasted = r.objects.map((o) => (fill ? { ...o, ...fill } : o)).map(this.constrainer());
    this.commit({
      objects: [...this.state.objects, ...pasted],
      groups: r.group ? [...this.state.groups, r.group] : undefined,
      selection: pasted.map((o) => o.id),
    });
  }

  // ---- template guides ---------------------------------------------------------------------

  /** Replaces every guide (a template or project being opened); one undo step. */
  setGuides(records: readonly Record<string, unknown>[]): void {
    this.commit({ guides: records.map((r) => normalizeGuide({ ...r })) });
  }

  addGuide(record: Record<string, unknown>): Guide {
    const g = normalizeGuide({ ...record });
    this.commit({ guides: [...this.state.guides, g] });
    return g;
  }

  updateGuide(id: string, patch: Partial<Guide>, coalesce?: string): void {
    if (!this.state.guides.some((g) => g.id === id)) return;
    this.commit({ guides: this.state.guides.map((g) => (g.id === id ? normalizeGuide({ ...g, ...patch, id }) : g)) }, coalesce);
  }

  /** Removes a guide unless it refuses deletion; false when nothing was removed. */
  removeGuide(id: string): boolean {
    const g = this.state.guides.find((x) => x.id === id);
    if (!g || !g.allowDelete) return false;
    this.commit({ guides: this.state.guides.filter((x) => x.id !== id) });
    return true;
  }

  /** Picks a guide in the template editor (objects are deselected), or none. */
  selectGuide(id: string | undefined): void {
    const known = id !== undefined && this.state.guides.some((g) => g.id === id) ? id : undefined;
    if (known === this.state.selectedGuide && (known === undefined || this.state.selection.length === 0)) return;
    this.set({ selectedGuide: known, selection: known ? [] : this.state.selection });
  }

  /** Delete or Backspace on the picked guide: 'removed', 'protected' (it refuses deletion) or 'none'. */
  deleteSelectedGuide(): 'removed' | 'protected' | 'none' {
    const id = this.state.selectedGuide;
    if (!id || !this.state.templateEditor) return 'none';
    return this.removeGuide(id) ? 'removed' : 'protected';
  }

  setTemplateEditor(on: boolean): void {
    if (on !== this.state.templateEditor) this.set({ templateEditor: on, selectedGuide: on ? this.state.selectedGuide : undefined });
  }

  // The selection, or every visible object when nothing is selected.
  private guideTargets(): CanvasObject[] {
    const sel = this.selected();
    return sel.length ? sel : this.state.objects.filter((o) => !o.hidden);
  }

  /** Centres the selection (else every visible object) as one within the active guide's bounds. */
  centreInGuide(): void {
    const targets = this.guideTargets();
    const box = selectionBox(targets);
    if (!box) return;
    const d = alignDelta(box, this.bounds(), 'center');
    if (d.dx === 0 && d.dy === 0) return;
    this.commit({ objects: moveObjects([...this.state.objects], new Set(targets.map((o) => o.id)), d.dx, d.dy) });
  }

  /** Scales the selection (else every visible object) as one to fill the guide's bounds, keeping its proportions, centred. */
  matchGuideSize(): void {
    const targets = this.guideTargets();
    const box = selectionBox(targets);
    if (!box || !(box.width > 0) || !(box.height > 0)) return;
    const b = this.bounds();
    const k = Math.min(b.width / box.width, b.height / box.height);
    const bcx = b.x + b.width / 2, bcy = b.y + b.height / 2;
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    const fit = this.constrainer();
    const byId = new Map(targets.map((o) => {
      const width = o.width * k, height = o.height * k;
      const ocx = bcx + (o.x + o.width / 2 - cx) * k, ocy = bcy + (o.y + o.height / 2 - cy) * k;
      return [o.id, fit({ ...o, width, height, x: ocx - width / 2, y: ocy - height / 2 })];
    }));
    this.commit({ objects: this.state.objects.map((o) => byId.get(o.id) ?? o) });
  }

  // ---- history -----------------------------------------------------------------------------

  undo(): void {
    const s = this.history.undo();
    if (s) this.restore(s);
  }

  redo(): void {
    const s = this.history.redo();
    if (s) this.restore(s);
  }

  private restore(s: { objects: CanvasObject[]; selection: string[]; groups: Group[]; guides: Guide[]; processingGroups: ProcessingGroup[] }): void {
    const { objects, selection, groups, guides, processingGroups } = s;
    const selectedGuide = guides.some((g) => g.id === this.state.selectedGuide) ? this.state.selectedGuide : undefined;
    this.set({ objects, selection, groups, guides, processingGroups, selectedGuide, revision: this.state.revision + 1 });
  }

  // ---- actions by name ---------------------------------------------------------------------

  /** Runs an action of DESIGN_ACTIONS; false for a name it does not know. */
  run(name: string): boolean {
    const fn = DESIGN_ACTIONS[name as DesignActionName];
    if (!fn) return false;
    fn(this);
    return true;
  }
}

/** What the canvas does for the menu's and the keyboard's actions, by name. */
export const DESIGN_ACTIONS = {
  'edit.undo': (s: DesignStore) => s.undo(),
  'edit.redo': (s: DesignStore) => s.redo(),
  'edit.cut': (s: DesignStore) => s.cut(),
  'edit.copy': (s: DesignStore) => s.copy(),
  'edit.paste': (s: DesignStore) => s.paste(),
  'edit.selectAll': (s: DesignStore) => s.selectAll(),
  'edit.rotateCW': (s: DesignStore) => s.rotateSelection(90),
  'edit.rotateCCW': (s: DesignStore) => s.rotateSelection(-90),
  'edit.flipHorizontal': (s: DesignStore) => s.mirrorSelection('horizontal'),
  'edit.flipVertical': (s: DesignStore) => s.mirrorSelection('vertical'),
  'edit.delete': (s: DesignStore) => s.deleteSelection(),
  'edit.group': (s: DesignStore) => void s.group(),
  'edit.ungroup': (s: DesignStore) => s.ungroup(),
  'view.zoomIn': (s: DesignStore) => s.zoomBy(ZOOM_STEP),
  'view.zoomOut': (s: DesignStore) => s.zoomBy(1 / ZOOM_STEP),
  'view.resetView': (s: DesignStore) => s.fitView(),
  'view.recenterView': (s: DesignStore) => s.fitView(),
} as const;

export type DesignActionName = keyof typeof DESIGN_ACTIONS;

/** The page's one design. */
export const designStore = new DesignStore();

/** The design in React; re-renders whenever it changes. */
export function useDesign(store: DesignStore = designStore): DesignState {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}
