// The layer manager: the design's objects from the top of the drawing order down, with
// selection, showing and hiding, renaming, reordering and the groups they belong to; then the
// groups, each renamed in place; below them the sub-layers of the one selected SVG object.

import { useState } from 'react';
import { ChevronDown, ChevronUp, Eye, EyeOff } from 'lucide-react';
import { useDesign, type DesignStore } from './store';
import { objectLabel } from './model';
import { SublayerList } from './SublayerList';

export function LayerPanel({ store }: { store: DesignStore }) {
  const { objects, selection, groups } = useDesign(store);
  const [editing, setEditing] = useState<string | undefined>();
  const groupName = (id?: string) => groups.find((g) => g.id === id)?.name;
  const rows = [...objects].reverse();
  const single = selection.length === 1 ? objects.find((o) => o.id === selection[0] && o.svgMarkup) : undefined;
  return (
    <div className="flex max-h-[36rem] w-64 flex-col rounded-b-box bg-base-100 text-xs shadow-lg" data-testid="layer-panel">
      <ul className="max-h-60 overflow-y-auto">
        {rows.length === 0 && <li className="px-2 py-2 opacity-60">No objects yet.</li>}
        {rows.map((o, i) => {
          const sel = selection.includes(o.id);
          return (
            <li
              key={o.id}
              className={`flex items-center gap-1 px-2 py-0.5 ${sel ? 'bg-primary/15' : ''} ${o.hidden ? 'opacity-50' : ''}`}
              onClick={(e) => store.select([o.id], e.shiftKey || e.ctrlKey || e.metaKey)}
            >
              <button
                type="button"
                className="btn btn-ghost btn-xs btn-square"
                title={o.hidden ? 'Show' : 'Hide'}
                onClick={(e) => {
                  e.stopPropagation();
                  store.updateObject(o.id, { hidden: !o.hidden });
                }}
              >
                {o.hidden ? <EyeOff size={12} /> : <Eye size={12} />}
              </button>
              {editing === o.id ? (
                <input
                  autoFocus
                  className="input input-xs flex-1"
                  defaultValue={o.name}
                  onClick={(e) => e.stopPropagation()}
                  onBlur={(e) => {
                    if (e.target.value !== o.name) store.updateObject(o.id, { name: e.target.value });
                    setEditing(undefined);
                  }}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
                    if (e.key === 'Escape') setEditing(undefined);
                  }}
                />
              ) : (
                <span className="flex-1 truncate" onDoubleClick={() => setEditing(o.id)} title="Double-click to rename">
                  {objectLabel(o)}
                  {o.groupId && <span className="badge badge-ghost badge-xs ml-1">{groupName(o.groupId)}</span>}
                </span>
              )}
              <button type="button" className="btn btn-ghost btn-xs btn-square" title="Bring forward" disabled={i === 0}
                onClick={(e) => { e.stopPropagation(); store.reorder(o.id, 1); }}>
                <ChevronUp size={12} />
              </button>
              <button type="button" className="btn btn-ghost btn-xs btn-square" title="Send backward" disabled={i === rows.length - 1}
                onClick={(e) => { e.stopPropagation(); store.reorder(o.id, -1); }}>
                <ChevronDown size={12} />
              </button>
            </li>
          );
        })}
      </ul>
      {groups.length > 0 && (
        <ul className="border-t border-base-300" data-testid="layer-groups">
          {groups.map((g) => (
            <li key={g.id} className="flex items-center gap-1 px-2 py-0.5">
              <button type="button" className="btn btn-ghost btn-xs" title="Select the group" onClick={() => store.select(objects.filter((o) => o.groupId === g.id).map((o) => o.id))}>
                Group
              </button>
              <input
                key={g.name}
                className="input input-xs flex-1"
                defaultValue={g.name}
                aria-label="Group name"
                data-testid="group-name"
                onBlur={(e) => {
                  const name = e.target.value.trim();
                  if (name && name !== g.name) store.renameGroup(g.id, name);
                  else e.target.value = g.name;
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
                  if (e.key === 'Escape') {
                    (e.target as HTMLInputElement).value = g.name;
                    (e.target as HTMLInputElement).blur();
                  }
                }}
              />
            </li>
          ))}
        </ul>
      )}
      {single && <SublayerList key={single.id} store={store} object={single} />}
    </div>
  );
}
