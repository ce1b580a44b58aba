// The material database: choose a material, thickness and operation, apply its settings to the
// laser settings, and keep one's own materials (create, edit, delete).
import { useEffect, useMemo, useState } from 'react';
import { call, errorText } from '../backend';
import { useModalDialog, ownClose } from '../frame/modal';
import { Spinner } from '../frame/Spinner';
import { notify } from '../frame/notices';
import { jobStore } from '../job/useJob';
import { chosenMaterial } from './chosen';
import { applyMaterialSettings, passesNote, targetLine, type MaterialAnswer, type MaterialQuestion } from './apply';
import { designStore } from '../canvas/store';
import { migrateIcons } from './icons';
import { MaterialIcon } from './MaterialIcon';
import {
  ALL_MATERIALS, categoryChoices, customMaterial, listMaterials,
  type CustomMaterialForm, type Material, type MaterialDatabase, type MaterialSettings,
} from './materials';

const EMPTY_DB: MaterialDatabase = { materials: {}, categories: {}, operations: {}, lastUpdated: '' };
const NEW_SETTINGS: MaterialSettings = {
  rapidFeedRate: 12000, cutFeedRate: 3000, laserPower: 50, passes: 1, pulseFrequency: 0, airAssist: false, zOffset: 0,
  lineSpacing: 5, minLaserPower: 10, maxLaserPower: 100, useDynamicPower: false,
};

interface Editing extends CustomMaterialForm {
  existing?: Material;
}

export function MaterialDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const ref = useModalDialog(open);
  const [db, setDb] = useState<MaterialDatabase>(EMPTY_DB);
  const [category, setCategory] = useState(ALL_MATERIALS);
  const [search, setSearch] = useState('');
  const [materialId, setMaterialId] = useState('');
  const [thicknesses, setThicknesses] = useState<string[]>([]);
  const [thickness, setThickness] = useState('');
  const [operations, setOperations] = useState<string[]>([]);
  const [operation, setOperation] = useState('');
  const [settings, setSettings] = useState<MaterialSettings | null>(null);
  const [message, setMessage] = useState('');
  const [editing, setEditing] = useState<Editing | null>(null);

  const [loading, setLoading] = useState(false);
  // The open question of an Apply: which objects the material goes to, and the job's passes.
  const [asking, setAsking] = useState<{ question: MaterialQuestion; answer: MaterialAnswer; reply(a: MaterialAnswer | null): void } | null>(null);
  const answer = (a: MaterialAnswer | null) => {
    asking?.reply(a);
    setAsking(null);
    // The keyboard goes back to Apply, which the question stood in for.
    requestAnimationFrame(() => ref.current?.querySelector<HTMLElement>('[data-testid="material-apply"]')?.focus());
  };
  // Closing the dialog with the question open answers it with Cancel.
  useEffect(() => {
    if (!open && asking) answer(null);
  }, [open]);

  const reload = () => {
    setLoading(true);
    // Older databases carry emoji icons: read as icon keys, so a custom material saved from here
    // is written in the new form.
    return call('GetMaterialDatabase')
      .then((d) => setDb(migrateIcons(d ?? EMPTY_DB).db), (e) => setMessage(`Failed to load materials: ${errorText(e)}`))
      .finally(() => setLoading(false));
  };
  useEffect(() => {
    if (open) void reload();
  }, [open]);

  const materials = useMemo(() => listMaterials(db, category, search), [db, category, search]);
  const material = db.materials[materialId];
  const opName = (id: string) => db.operations[id]?.name || id;

  const chooseMaterial = async (id: string) => {
    setMaterialId(id);
    setThickness(''); setOperations([]); setOperation(''); setSettings(null); setMessage('');
    try {
      setThicknesses((await call('GetAvailableThicknesses', id)) ?? []);
    } catch (e) {
      setMessage(errorText(e));
    }
  };
  const chooseThickness = async (t: string) => {
    setThickness(t); setOperation(''); setSettings(null);
    try {
      setOperations((await call('GetAvailableOperations', materialId, t)) ?? []);
    } catch (e) {
      setMessage(errorText(e));
    }
  };
  const chooseOperation = async (op: string) => {
    setOperation(op);
    try {
      setSettings(await call('GetMaterialSettings', materialId, thickness, op));
    } catch (e) {
      setSettings(null);
      setMessage(errorText(e));
    }
  };
  const apply = async () => {
    if (!material || !settings) return;
    const r = await applyMaterialSettings(settings, { material: material.name, thickness, operation: opName(operation), operationId: operation }, {
      design: designStore,
      global: () => jobStore.getState().settings,
      updateGlobal: (p) => jobStore.updateSettings(p),
      choose: (question) =>
        new Promise((reply) => {
          // The job's passes change at once only when no other object would run them too.
          const ids = question.ticked;
          setAsking({ question, answer: { ids, passes: passesNote(question, ids) === '' }, reply });
        }),
    });
    if (!r) return setMessage('Nothing was applied.');
    chosenMaterial.set({ materialId: material.id, materialName: material.name, thickness, operation, autoApply: true });
    notify({ kind: 'success', text: r.message });
    setMessage(r.message);
  };

  const startEdit = (existing?: Material) =>
    setEditing({
      existing,
      name: existing?.name ?? '',
      category: existing?.category ?? (category !== ALL_MATERIALS ? category : Object.keys(db.categories)[0] ?? 'other'),
      description: existing?.description ?? '',
      thickness: existing ? thickness || 'any' : 'any',
      operation: existing ? operation || Object.keys(db.operations)[0] || 'engrave' : Object.keys(db.operations)[0] ?? 'engrave',
      settings: { ...(existing && settings ? settings : NEW_SETTINGS) },
    });
  const saveEdit = async () => {
    if (!editing) return;
    const m = customMaterial(editing, new Date(), editing.existing);
    if (typeof m === 'string') return setMessage(m);
    try {
      if (editing.existing) await call('UpdateCustomMaterial', m.id, m);
      else await call('CreateCustomMaterial', m);
      setEditing(null);
      await reload();
      await chooseMaterial(m.id);
      setMessage(`Saved ${m.name}`);
    } catch (e) {
      setMessage(`Failed to save material: ${errorText(e)}`);
    }
  };
  const remove = async () => {
    if (!material?.isCustom || !window.confirm(`Delete the material "${material.name}"? This cannot be undone.`)) return;
    try {
      await call('DeleteCustomMaterial', material.id);
      setMaterialId('');
      setSettings(null);
      await reload();
      setMessage(`Deleted ${material.name}`);
    } catch (e) {
      setMessage(`Failed to delete material: ${errorText(e)}`);
    }
  };

  const num = (key: keyof MaterialSettings, label: string) =>
    editing && (
      <label className="flex items-center justify-between gap-2 text-sm">
        {label}
        <input
          type="number"
          className="input input-sm w-28"
          data-testid={`material-edit-${key}`}
          value={Number(editing.settings[key])}
          onChange={(e) => setEditing({ ...editing, settings: { ...editing.settings, [key]: Number(e.target.value) } })}
        />
      </label>
    );

  return (
    <dialog ref={ref} className="modal" onClose={ownClose(onClose)} data-testid="material-dialog">
      <div className="modal-box max-w-3xl">
        <h3 className="text-lg font-semibold">Materials</h3>
        {asking ? (
          <QuestionPanel asking={asking} onChange={(a) => setAsking({ ...asking, answer: a })} onAnswer={answer} />
        ) : !editing ? (
          <div className="mt-3 grid grid-cols-2 gap-4">
            <div className="flex flex-col gap-2">
              <select className="select select-sm" value={category} onChange={(e) => setCategory(e.target.value)} data-testid="material-category">
                {categoryChoices(db).map((c) => <option key={c.id} value={c.id}>{c.name}</option>)}
              </select>
              <input className="input input-sm" placeholder="Search materials" value={search} onChange={(e) => setSearch(e.target.value)} data-testid="material-search" />
              {loading && (
                <p role="status" className="flex items-center gap-2 text-sm" data-testid="material-loading">
                  <Spinner /> Loading materials…
                </p>
              )}
              <ul className="max-h-64 overflow-auto" data-testid="material-list">
                {materials.map((m) => (
                  <li key={m.id}>
                    <button className={`btn btn-ghost btn-sm w-full justify-start ${m.id === materialId ? 'btn-active' : ''}`} onClick={() => void chooseMaterial(m.id)} data-material-id={m.id}>
                      <MaterialIcon icon={m.icon || db.categories[m.category]?.icon} />
                      {m.name}{m.isCustom ? ' (custom)' : ''}
                    </button>
                  </li>
                ))}
              </ul>
              <div className="flex gap-2">
                <button className="btn btn-sm" onClick={() => startEdit()} data-testid="material-new">New material</button>
                {material?.isCustom && <button className="btn btn-sm" onClick={() => startEdit(material)} data-testid="material-edit">Edit</button>}
                {material?.isCustom && <button className="btn btn-sm btn-error" onClick={() => void remove()} data-testid="material-delete">Delete</button>}
              </div>
            </div>
            <div className="flex flex-col gap-2">
              {material && <p className="text-sm">{material.description}</p>}
              <select className="select select-sm" value={thickness} disabled={!material} onChange={(e) => void chooseThickness(e.target.value)} data-testid="material-thickness">
                <option value="">Thickness…</option>
                {thicknesses.map((t) => <option key={t} value={t}>{t}</option>)}
              </select>
              <select className="select select-sm" value={operation} disabled={!thickness} onChange={(e) => void chooseOperation(e.target.value)} data-testid="material-operation">
                <option value="">Operation…</option>
                {operations.map((o) => <option key={o} value={o}>{opName(o)}</option>)}
              </select>
              {settings && (
                <dl className="grid grid-cols-2 text-sm" data-testid="material-settings">
                  <dt>Power</dt><dd>{settings.laserPower} %</dd>
                  <dt>Cut speed</dt><dd>{settings.cutFeedRate} mm/min</dd>
                  <dt>Travel speed</dt><dd>{settings.rapidFeedRate} mm/min</dd>
                  <dt>Line spacing</dt><dd>{settings.lineSpacing}</dd>
                  <dt>Passes</dt><dd>{settings.passes}</dd>
                  {settings.useDynamicPower && <><dt>Dynamic power</dt><dd>{settings.minLaserPower}–{settings.maxLaserPower} %</dd></>}
                </dl>
              )}
              <button className="btn btn-primary btn-sm" disabled={!settings} onClick={() => void apply()} data-testid="material-apply">Apply Settings</button>
            </div>
          </div>
        ) : (
          <div className="mt-3 flex flex-col gap-2" data-testid="material-editor">
            <input className="input input-sm" placeholder="Name" value={editing.name} onChange={(e) => setEditing({ ...editing, name: e.target.value })} data-testid="material-edit-name" />
            <select className="select select-sm" value={editing.category} onChange={(e) => setEditing({ ...editing, category: e.target.value })}>
              {categoryChoices(db).slice(1).map((c) => <option key={c.id} value={c.id}>{c.name}</option>)}
            </select>
            <input className="input input-sm" placeholder="Description" value={editing.description} onChange={(e) => setEditing({ ...editing, description: e.target.value })} />
            <input className="input input-sm" placeholder="Thickness (e.g. 3mm)" value={editing.thickness} onChange={(e) => setEditing({ ...editing, thickness: e.target.value })} data-testid="material-edit-thickness" />
            <select className="select select-sm" value={editing.operation} onChange={(e) => setEditing({ ...editing, operation: e.target.value })}>
              {Object.values(db.operations).map((o) => <option key={o.id} value={o.id}>{o.name || o.id}</option>)}
            </select>
            {num('laserPower', 'Power (%)')}
            {num('cutFeedRate', 'Cut speed (mm/min)')}
            {num('rapidFeedRate', 'Travel speed (mm/min)')}
            {num('lineSpacing', 'Line spacing')}
            {num('passes', 'Passes')}
            <div className="flex gap-2">
              <button className="btn btn-primary btn-sm" onClick={() => void saveEdit()} data-testid="material-edit-save">Save material</button>
              <button className="btn btn-sm" onClick={() => setEditing(null)}>Cancel</button>
            </div>
          </div>
        )}
        {message && <p className="mt-3 text-sm" data-testid="material-message">{message}</p>}
        <div className="modal-action">
          <button className="btn" onClick={onClose}>Close</button>
        </div>
      </div>
    </dialog>
  );
}

/** Which objects a material goes to, each with its mode and where its settings come from, and the job's passes. */
function QuestionPanel({ asking, onChange, onAnswer }: {
  asking: { question: MaterialQuestion; answer: MaterialAnswer };
  onChange(a: MaterialAnswer): void;
  onAnswer(a: MaterialAnswer | null): void;
}) {
  const { question: q, answer: a } = asking;
  const note = passesNote(q, a.ids);
  const toggle = (id: string, on: boolean) => onChange({ ...a, ids: on ? [...a.ids, id] : a.ids.filter((x) => x !== id) });
  return (
    <div className="mt-3 flex flex-col gap-2" data-testid="material-question">
      <p className="text-sm">{q.lead} Apply it to:</p>
      <ul className="flex flex-col gap-1">
        {q.targets.map((t, i) => (
          <li key={t.id}>
            <label className="flex items-center gap-2 text-sm">
              {/* The question takes the place of the Apply button that had the focus. */}
              <input type="checkbox" className="checkbox checkbox-sm" checked={a.ids.includes(t.id)} onChange={(e) => toggle(t.id, e.target.checked)} autoFocus={i === 0}
                data-testid="material-target" data-target-name={t.name} data-target-mode={t.mode} />
              {targetLine(t)}
            </label>
          </li>
        ))}
      </ul>
      {q.passes && (
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" className="checkbox checkbox-sm" checked={a.passes} onChange={(e) => onChange({ ...a, passes: e.target.checked })} data-testid="material-passes" />
          Set the job's passes to {q.passes.material} (now {q.passes.job})
        </label>
      )}
      {note && <p className={`text-sm ${a.passes ? 'text-warning' : 'opacity-70'}`} data-testid="material-passes-note">{note}</p>}
      <div className="flex gap-2">
        <button className="btn btn-primary btn-sm" onClick={() => onAnswer(a)} data-testid="material-question-apply">Apply</button>
        <button className="btn btn-sm" onClick={() => onAnswer(null)} data-testid="material-question-cancel">Cancel</button>
      </div>
    </div>
  );
}

/** The button that opens the material database. */
export function MaterialButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button className="btn btn-sm w-full" onClick={() => setOpen(true)} data-testid="open-materials">Materials…</button>
      <MaterialDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}
