// What the template screens do with the backend: save (and export right after), list, load
// (note first, then the design, guides, settings and material binding, then the pictures for its
// slots through the picker), delete, import, export, and the placeholder for a photo to come.
//
// Use: `const templates = new TemplateFlows(deps)`; every method reports through `deps.notify`
// and answers whether it did what was asked.

import { errorText } from '../backend';
import type { MaterialDatabase, MaterialSettings } from '../materials/materials';
import { applyMaterial } from '../materials/materials';
import type { GlobalSettings } from '../job/payload';
import type { CanvasObject } from '../canvas/model';
import type { ImportResult } from '../canvas/imports';
import type { PickedPicture, PictureSlot } from '../picker/picker';
import { fillSlot, pictureSlots, PICKER_MIN_SLOTS } from './slots';
import {
  buildTemplate, materialFromTemplate, readTemplate, readTemplateList,
  NO_MATERIAL_BINDING, type LoadedTemplate, type TemplateMaterial, type TemplateSource, type TemplateSummary,
} from './record';

export type NoticeKind = 'info' | 'success' | 'warning' | 'error';

export const REPLACE_QUESTION = 'You have unsaved changes. Loading a template replaces the current design. Continue?';

type Answer = Record<string, unknown> | null | undefined;

export interface TemplateDeps {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  notify(kind: NoticeKind, text: string): void;
  confirm(question: string): boolean;
  /** The design and settings a template is saved from (texts come from the save form). */
  source(): Omit<TemplateSource, 'name' | 'description' | 'note'>;
  settings(): GlobalSettings;
  unsaved(): boolean;
  /** Puts a loaded template in place of the design (objects, groups, guides) and its settings. */
  apply(t: LoadedTemplate): void;
  updateSettings(patch: Partial<GlobalSettings>): void;
  /** The material now chosen, for the next template saved. */
  selectMaterial(m: TemplateMaterial | undefined): void;
  /** The multi-image picker: one picture per chosen slot, null when the user cancelled. */
  pickPictures(slots: PictureSlot[]): Promise<PickedPicture[] | null>;
  readPicture(p: PickedPicture): Promise<ImportResult>;
  /** The objects on the canvas now. */
  objects(): readonly CanvasObject[];
  /** Changes the slots that received a picture, as one undo step. */
  fillSlots(patches: Map<string, Partial<CanvasObject>>): void;
}

export const SLOTS_KEPT = 'No pictures placed; the placeholders stay.';

export interface SaveForm {
  name: string;
  description: string;
  note: string;
  /** Export a shareable file right after saving. */
  exportAfter: boolean;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const canceled = (r: Answer) => isObj(r) && r.success === false && r.canceled === true;

export class TemplateFlows {
  constructor(private deps: TemplateDeps) {}

  async list(): Promise<TemplateSummary[]> {
    try {
      return readTemplateList(await this.deps.call('GetTemplates'));
    } catch (e) {
      this.deps.notify('error', `Failed to load templates: ${errorText(e)}`);
      return [];
    }
  }

  /** Saves the design as a new template; the id, or '' when nothing was saved. */
  async save(form: SaveForm): Promise<string> {
    const d = this.deps;
    const t = await buildTemplate({ ...d.source(), name: form.name, description: form.description, note: form.note });
    if (typeof t === 'string') {
      d.notify('warning', t);
      return '';
    }
    let id = '';
    try {
      const r = (await d.call('SaveTemplate', t)) as Answer;
      if (!isObj(r) || r.success !== true || typeof r.id !== 'string') throw 'the backend did not confirm the save';
      id = r.id;
      d.notify('success', `Template saved: ${typeof r.name === 'string' ? r.name : form.name}`);
    } catch (e) {
      d.notify('error', `Failed to save template: ${errorText(e)}`);
      return '';
    }
    if (form.exportAfter) await this.export(id);
    return id;
  }

  async export(id: string): Promise<boolean> {
    try {
      const r = (await this.deps.call('ExportTemplate', id)) as Answer;
      if (canceled(r)) return false;
      if (!isObj(r) || r.success !== true) throw 'the backend did not confirm the export';
      this.deps.notify('success', `Template exported to ${String(r.path ?? '')}`);
      return true;
    } catch (e) {
      this.deps.notify('error', `Failed to export template: ${errorText(e)}`);
      return false;
    }
  }

  async import(): Promise<boolean> {
    try {
      const r = (await this.deps.call('ImportTemplateFromFile')) as Answer;
      if (canceled(r)) return false;
      if (!isObj(r) || r.success !== true) throw 'the backend did not confirm the import';
      this.deps.notify('success', `Template imported: ${String(r.name ?? '')}`);
      return true;
    } catch (e) {
      this.deps.notify('error', `Failed to import template: ${errorText(e)}`);
      return false;
    }
  }

  /** Deletes the templates after one confirmation; how many went. */
  async remove(ids: readonly string[], question: string): Promise<number> {
    if (ids.length === 0 || !this.deps.confirm(question)) return 0;
    let done = 0;
    for (const id of ids) {
      try {
        await this.deps.call('DeleteTemplate', id);
        done++;
      } catch (e) {
        this.deps.notify('error', `Failed to delete template: ${errorText(e)}`);
      }
    }
    if (done) this.deps.notify('success', done === 1 ? 'Template deleted' : `${done} templates deleted`);
    return done;
  }

  /** Reads a template for loading; the caller shows its note before `apply`. */
  async fetch(id: string): Promise<LoadedTemplate | undefined> {
    try {
      const r = (await this.deps.call('LoadTemplate', id)) as Answer;
      if (!isObj(r) || r.success === false) throw 'the backend did not return the template';
      return readTemplate(r, this.deps.settings());
    } catch (e) {
      this.deps.notify('error', `Failed to load template: ${errorText(e)}`);
      return undefined;
    }
  }

  /** Replaces the design with the template (asking first over unsaved work), then its material. */
  async apply(t: LoadedTemplate): Promise<boolean> {
    const d = this.deps;
    if (d.unsaved() && !d.confirm(REPLACE_QUESTION)) {
      d.notify('info', 'Template not loaded');
      return false;
    }
    d.apply(t);
    if (Object.keys(t.settings).length) d.updateSettings(t.settings);
    for (const line of t.skipped) d.notify('warning', line);
    d.notify('success', `Template loaded: ${t.name}`);
    if (t.material) await this.applyMaterial(t.material);
    else d.selectMaterial(undefined);
    return true;
  }

  /**
   * Chooses the bound material, thickness and operation again and, unless the binding says not
   * to, applies its settings. An absent binding only says so.
   */
  async applyMaterial(raw: unknown): Promise<boolean> {
    const d = this.deps;
    const m = materialFromTemplate(raw);
    if (!m) {
      d.notify('info', NO_MATERIAL_BINDING);
      return false;
    }
    const label = m.materialName || m.materialId;
    try {
      const db = (await d.call('GetMaterialDatabase')) as MaterialDatabase | null;
      const material = db?.materials?.[m.materialId];
      if (!material) {
        d.notify('warning', `Material ${label} not found in database`);
        return false;
      }
      d.selectMaterial({ ...m, materialName: material.name });
      if (!m.autoApply) return true;
      const s = (await d.call('GetMaterialSettings', m.materialId, m.thickness, m.operation)) as MaterialSettings;
      const opName = db?.operations?.[m.operation]?.name || m.operation;
      const r = applyMaterial(d.settings(), s, { material: material.name, thickness: m.thickness, operation: opName });
      d.updateSettings(r.patch);
      d.notify('success', r.message);
      return true;
    } catch (e) {
      d.notify('warning', `Material ${label} could not be applied: ${errorText(e)}`);
      return false;
    }
  }

  /**
   * Offers the picker for a loaded template with several slots and puts each chosen picture in
   * its slot; skipped slots and pictures that cannot be read keep their placeholder. How many
   * slots received a picture.
   */
  async fillSlots(slotIds: readonly string[]): Promise<number> {
    const d = this.deps;
    const present = () => {
      const ids = new Set(slotIds);
      return d.objects().filter((o) => ids.has(o.id));
    };
    const slots = present();
    if (slots.length < PICKER_MIN_SLOTS) return 0;
    const labels = pictureSlots(slots);
    const picked = await d.pickPictures(labels);
    if (!picked || picked.length === 0) {
      d.notify('info', SLOTS_KEPT);
      return 0;
    }
    // Only slots still on the canvas take a picture.
    const byId = new Map(present().map((o) => [o.id, o]));
    const patches = new Map<string, Partial<CanvasObject>>();
    for (const p of picked) {
      const slot = byId.get(p.slotId);
      if (!slot || patches.has(slot.id)) continue;
      const r = await d.readPicture(p);
      if (!r.ok) {
        const label = labels.find((l) => l.id === slot.id)?.label ?? slot.id;
        d.notify('warning', `The picture for ${label} could not be placed: ${r.message}`);
        continue;
      }
      patches.set(slot.id, fillSlot(slot, r.picture));
    }
    if (patches.size === 0) {
      d.notify('info', SLOTS_KEPT);
      return 0;
    }
    d.fillSlots(patches);
    const left = slots.length - patches.size;
    d.notify('success', `Pictures placed: ${patches.size} of ${slots.length}${left ? ` (${left === 1 ? 'one placeholder stays' : `${left} placeholders stay`})` : ''}`);
    return patches.size;
  }
}
