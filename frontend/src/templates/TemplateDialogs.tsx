// The template screens: the manager (list, load with its note first, delete one or several,
// import, export) and the save form (name, description, note with their limits, export right
// after). The File menu's "Template Manager" and "Save as Template" open them. A loaded template
// with several picture slots offers the multi-image picker once the manager has closed.
import { useEffect, useState } from 'react';
import { callByName } from '../backend';
import { designStore } from '../canvas/store';
import { onMenuAction } from '../frame/actions';
import { designResets } from '../frame/defaults';
import { useModalDialog, ownClose } from '../frame/modal';
import { notify } from '../frame/notices';
import { activeView, project } from '../frame/state';
import { jobStore } from '../job/useJob';
import { chosenMaterial } from '../materials/chosen';
import { pickImages } from '../picker/picker';
import { pictureFromSelection } from '../canvas/imports';
import { TemplateFlows } from './flows';
import {
  charCount, DELETE_TEMPLATE_QUESTION, DESCRIPTION_LIMIT, NOTE_LIMIT,
  type LoadedTemplate, type TemplateSummary,
} from './record';

export const templateFlows = new TemplateFlows({
  call: (name, ...args) => callByName(name, ...args),
  notify: (kind, text) => void notify({ kind, text }),
  confirm: (q) => window.confirm(q),
  source: () => {
    const s = designStore.getState();
    return {
      objects: s.objects, groups: s.groups, processingGroups: s.processingGroups, guides: s.guides,
      settings: jobStore.getState().settings, material: chosenMaterial.get(),
    };
  },
  settings: () => jobStore.getState().settings,
  unsaved: () => project.get().unsaved,
  apply: (t) => {
    jobStore.clear();
    designStore.load(t);
    activeView.set('canvas');
  },
  updateSettings: (patch) => jobStore.updateSettings(patch),
  selectMaterial: (m) => chosenMaterial.set(m),
  pickPictures: (slots) => pickImages(slots),
  readPicture: (p) => pictureFromSelection(p.dataUrl, p.svgMarkup, p.kind),
  objects: () => designStore.getState().objects,
  fillSlots: (patches) => designStore.updateObjects(patches),
});

function Counter({ text, limit }: { text: string; limit: number }) {
  const n = charCount(text.trim());
  return (
    <span className={`text-xs ${n > limit ? 'text-warning' : 'opacity-60'}`}>
      {n}/{limit}{n > limit ? ` — only the first ${limit} characters are kept` : ''}
    </span>
  );
}

export function SaveTemplateDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const ref = useModalDialog(open);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [note, setNote] = useState('');
  const [exportAfter, setExportAfter] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (open) setName((n) => n || project.get().name);
  }, [open]);
  const save = async () => {
    setBusy(true);
    try {
      if (await templateFlows.save({ name, description, note, exportAfter })) onClose();
    } finally {
      setBusy(false);
    }
  };
  return (
    <dialog ref={ref} className="modal" onClose={ownClose(onClose)} data-testid="template-save-dialog">
      <div className="modal-box">
        <h3 className="text-lg font-semibold">Save as Template</h3>
        <div className="mt-3 flex flex-col gap-2">
          <input className="input input-sm" placeholder="Template name" value={name} onChange={(e) => setName(e.target.value)} data-testid="template-name" />
          <textarea className="textarea textarea-sm" placeholder="Description" rows={2} value={description} onChange={(e) => setDescription(e.target.value)} data-testid="template-description" />
          <Counter text={description} limit={DESCRIPTION_LIMIT} />
          <textarea className="textarea textarea-sm" placeholder="Note shown when the template is loaded" rows={4} value={note} onChange={(e) => setNote(e.target.value)} data-testid="template-note" />
          <Counter text={note} limit={NOTE_LIMIT} />
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" className="checkbox checkbox-sm" checked={exportAfter} onChange={(e) => setExportAfter(e.target.checked)} data-testid="template-export-after" />
            Also export a shareable .qvtemplate file
          </label>
          {chosenMaterial.get() && <p className="text-xs opacity-70">Material: {chosenMaterial.get()!.materialName}</p>}
        </div>
        <div className="modal-action">
          <button className="btn btn-primary" disabled={busy} onClick={() => void save()} data-testid="template-save">Save Template</button>
          <button className="btn" onClick={onClose}>Cancel</button>
        </div>
      </div>
    </dialog>
  );
}

export function TemplateManager({ open, onClose }: { open: boolean; onClose: () => void }) {
  const ref = useModalDialog(open);
  const [list, setList] = useState<TemplateSummary[]>([]);
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const [pending, setPending] = useState<LoadedTemplate | null>(null);
  const reload = async () => {
    const l = await templateFlows.list();
    setList(l);
    setPicked((p) => new Set([...p].filter((id) => l.some((t) => t.id === id))));
  };
  useEffect(() => {
    if (!open) return;
    setPending(null);
    void reload();
  }, [open]);

  // The design first, then (with the manager closed) the pictures for its slots.
  const place = async (t: LoadedTemplate) => {
    if (!(await templateFlows.apply(t))) return;
    onClose();
    await templateFlows.fillSlots(t.objects.map((o) => o.id));
  };
  const load = async (id: string) => {
    const t = await templateFlows.fetch(id);
    if (!t) return;
    // The note comes first; the design changes only once the user goes on.
    if (t.note.trim()) setPending(t);
    else await place(t);
  };
  const goOn = async () => {
    const t = pending;
    setPending(null);
    if (t) await place(t);
  };
  const remove = async (ids: string[]) => {
    const question = ids.length > 1 ? `${DELETE_TEMPLATE_QUESTION} (${ids.length} templates)` : DELETE_TEMPLATE_QUESTION;
    if (await templateFlows.remove(ids, question)) await reload();
  };
  const toggle = (id: string) =>
    setPicked((p) => {
      const n = new Set(p);
      if (n.has(id)) n.delete(id); else n.add(id);
      return n;
    });

  return (
    <dialog ref={ref} className="modal" onClose={ownClose(onClose)} data-testid="template-manager">
      <div className="modal-box max-w-2xl">
        <h3 className="text-lg font-semibold">Templates</h3>
        {pending ? (
          <div className="mt-3 flex flex-col gap-2" data-testid="template-note-view">
            <p className="font-medium">{pending.name}</p>
            <p className="whitespace-pre-wrap text-sm" data-testid="template-note-text">{pending.note}</p>
            <div className="flex gap-2">
              <button className="btn btn-primary btn-sm" onClick={() => void goOn()} data-testid="template-note-continue">Load template</button>
              <button className="btn btn-sm" onClick={() => setPending(null)}>Back</button>
            </div>
          </div>
        ) : (
          <>
            <ul className="mt-3 max-h-80 overflow-auto" data-testid="template-list">
              {list.length === 0 && <li className="py-2 text-sm opacity-60">No templates yet.</li>}
              {list.map((t) => (
                <li key={t.id} className="flex items-center gap-2 border-b border-base-300 py-1" data-template-id={t.id}>
                  <input type="checkbox" className="checkbox checkbox-sm" checked={picked.has(t.id)} onChange={() => toggle(t.id)} aria-label={`Select ${t.name}`} />
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-sm font-medium">{t.name || t.id}</div>
                    {t.unreadable ? (
                      <div className="text-xs text-error" data-testid="template-unreadable">Unreadable: {t.unreadable}</div>
                    ) : (
                      <div className="truncate text-xs opacity-70">
                        {t.description}{t.description ? ' · ' : ''}{t.imageCount} slot{t.imageCount === 1 ? '' : 's'}{t.createdAt ? ` · ${t.createdAt.slice(0, 10)}` : ''}
                      </div>
                    )}
                  </div>
                  <button className="btn btn-primary btn-xs" disabled={!!t.unreadable} onClick={() => void load(t.id)} data-testid="template-load">Load</button>
                  <button className="btn btn-ghost btn-xs" disabled={!!t.unreadable} onClick={() => void templateFlows.export(t.id)} data-testid="template-export">Export</button>
                  <button className="btn btn-ghost btn-xs text-error" onClick={() => void remove([t.id])} data-testid="template-delete">Delete</button>
                </li>
              ))}
            </ul>
            <div className="mt-3 flex gap-2">
              <button className="btn btn-sm" onClick={() => void templateFlows.import().then(async (ok) => { if (ok) await reload(); })} data-testid="template-import">Import…</button>
              <button className="btn btn-sm btn-error" disabled={picked.size === 0} onClick={() => void remove([...picked])} data-testid="template-delete-selected">
                Delete selected ({picked.size})
              </button>
            </div>
          </>
        )}
        <div className="modal-action">
          <button className="btn" onClick={onClose}>Close</button>
        </div>
      </div>
    </dialog>
  );
}

/** Both template screens, opened from the File menu. */
export function TemplateScreens() {
  const [screen, setScreen] = useState<'manager' | 'save' | null>(null);
  useEffect(() => {
    const offs = [
      onMenuAction('file.templateManager', () => setScreen('manager')),
      onMenuAction('file.saveTemplate', () => setScreen('save')),
      designResets.subscribe(() => chosenMaterial.set(undefined)),
    ];
    return () => offs.forEach((off) => off());
  }, []);
  return (
    <>
      <TemplateManager open={screen === 'manager'} onClose={() => setScreen(null)} />
      <SaveTemplateDialog open={screen === 'save'} onClose={() => setScreen(null)} />
    </>
  );
}
