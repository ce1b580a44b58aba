// The text and shape tools: small forms in a drop-down of the canvas's tool strip.

import { useState } from 'react';
import { Plus } from 'lucide-react';
import { mmToPx } from './model';
import { svgPicture } from './imports';
import { cleanSvgDataUrl } from '../frame/sanitize';
import {
  DEFAULT_SHAPE_STYLE, DEFAULT_TEXT, SHAPE_KINDS, TEMPLATE_OUTLINE_STYLE, TEXT_FONTS, shapeSvg, textBox, textSvg,
  type ShapeKind, type ShapeStyle, type TextStyle,
} from './shapes';
import type { DesignStore } from './store';
import { useDropdownSide } from './dropdownSide';
import { notice } from './notify';
import { addSvgOutlineGuide } from './TemplateEditor';
import { customShapeToolOf } from './customShape';

const SHAPE_LABELS: Record<ShapeKind, string> = {
  rectangle: 'Rectangle', circle: 'Circle', diamond: 'Diamond', triangle: 'Triangle', star: 'Star', hexagon: 'Hexagon', line: 'Line', custom: 'Custom',
};

/** A new shape: 30 mm across, centred in the bounds; with the template editor on, an outline guide. */
function addShape(store: DesignStore, kind: ShapeKind, style: ShapeStyle, starPoints: number): void {
  if (store.getState().templateEditor) {
    const outline = shapeSvg(kind, TEMPLATE_OUTLINE_STYLE, { starPoints });
    if (outline && addSvgOutlineGuide(store, outline, SHAPE_LABELS[kind])) notice('success', 'Template outline added');
    return;
  }
  const markup = shapeSvg(kind, style, { starPoints });
  const r = markup ? svgPicture(markup, 'svg', SHAPE_LABELS[kind]) : undefined;
  if (!r || !r.ok) return;
  const b = store.bounds();
  const width = Math.min(mmToPx(30), b.width);
  const height = (width * r.picture.height) / r.picture.width;
  store.addPictureAt(r.picture, { x: b.x + (b.width - width) / 2, y: b.y + (b.height - height) / 2, width, height });
}

function addText(store: DesignStore, style: TextStyle): void {
  const t = textSvg(style);
  if (!t) {
    notice('warning', 'Enter some text first.');
    return;
  }
  // Text is a picture: the job rasterises it, so the fonts of this machine decide its look.
  store.addPictureAt(
    { src: cleanSvgDataUrl(t.markup), width: t.width, height: t.height, svgMarkup: '', sourceFormat: 'text', name: style.text },
    textBox(t.width, t.height),
  );
}

export function AddMenu({ store }: { store: DesignStore }) {
  const [text, setText] = useState<TextStyle>(DEFAULT_TEXT);
  const [style, setStyle] = useState<ShapeStyle>(DEFAULT_SHAPE_STYLE);
  const [points, setPoints] = useState(5);
  const side = useDropdownSide();
  return (
    <div {...side}>
      <div tabIndex={0} role="button" className="btn btn-ghost btn-xs" title="Add text or a shape" data-testid="canvas-add">
        <Plus size={16} /> Add
      </div>
      <div tabIndex={0} className="dropdown-content z-20 w-72 rounded-box bg-base-100 p-3 shadow-lg">
        <p className="mb-1 text-xs font-semibold">Text</p>
        <input className="input input-xs mb-1 w-full" value={text.text} onChange={(e) => setText({ ...text, text: e.target.value })} aria-label="Text" />
        <div className="mb-1 flex items-center gap-2">
          <select className="select select-xs flex-1" value={text.font} onChange={(e) => setText({ ...text, font: e.target.value })} aria-label="Font">
            {TEXT_FONTS.map((f) => <option key={f}>{f}</option>)}
          </select>
          <label className="flex items-center gap-1 text-xs"><input type="checkbox" className="checkbox checkbox-xs" checked={text.bold} onChange={(e) => setText({ ...text, bold: e.target.checked })} />B</label>
          <label className="flex items-center gap-1 text-xs"><input type="checkbox" className="checkbox checkbox-xs" checked={text.italic} onChange={(e) => setText({ ...text, italic: e.target.checked })} />I</label>
        </div>
        <div className="mb-2 flex items-center gap-2 text-xs">
          <span>Spacing</span>
          <input type="number" className="input input-xs w-16" value={text.spacing} onChange={(e) => setText({ ...text, spacing: Number(e.target.value) || 0 })} />
          <button type="button" className="btn btn-primary btn-xs ml-auto" onClick={() => addText(store, text)}>Add text</button>
        </div>
        <p className="mb-1 text-xs font-semibold">Shapes</p>
        <div className="mb-1 grid grid-cols-4 gap-1">
          {SHAPE_KINDS.map((k) => (
            <button key={k} type="button" className="btn btn-outline btn-xs" onClick={() => addShape(store, k, style, points)} data-testid={`shape-${k}`}>{SHAPE_LABELS[k]}</button>
          ))}
          <button type="button" className="btn btn-outline btn-xs" title="Draw a shape point by point on the canvas"
            onClick={(e) => { e.currentTarget.blur(); customShapeToolOf(store).start(style); }} data-testid="shape-custom">{SHAPE_LABELS.custom}</button>
        </div>
        <div className="flex flex-wrap items-center gap-2 text-xs">
          <label className="flex items-center gap-1"><input type="checkbox" className="checkbox checkbox-xs" checked={style.fill} onChange={(e) => setStyle({ ...style, fill: e.target.checked })} />Fill</label>
          <input type="color" value={style.fillColor} onChange={(e) => setStyle({ ...style, fillColor: e.target.value })} aria-label="Fill colour" />
          <label className="flex items-center gap-1"><input type="checkbox" className="checkbox checkbox-xs" checked={style.border} onChange={(e) => setStyle({ ...style, border: e.target.checked })} />Border</label>
          <input type="color" value={style.borderColor} onChange={(e) => setStyle({ ...style, borderColor: e.target.value })} aria-label="Border colour" />
          <input type="number" min={0} max={20} className="input input-xs w-12" value={style.borderWidth} onChange={(e) => setStyle({ ...style, borderWidth: Math.max(0, Number(e.target.value) || 0) })} aria-label="Border width" />
          <span>Star points</span>
          <input type="number" min={3} max={50} className="input input-xs w-12" value={points} onChange={(e) => setPoints(Math.max(3, Number(e.target.value) || 5))} />
        </div>
      </div>
    </div>
  );
}
