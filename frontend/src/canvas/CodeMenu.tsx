// The code tool's form: QR code or barcode, its value, size in millimetres, quiet zone, text
// under the bars, the look of QR modules and a QR code's centre logo.

import { useState } from 'react';
import { QrCode } from 'lucide-react';
import { CODE_LABELS, DEFAULT_CODE, defaultHeightMM, LOGO_SIZE_LIMITS, qrMargin, type CodeKind, type CodeOptions, type LogoFrame, type ModuleShape } from './codes';
import { svgPicture } from './imports';
import { mmToPx } from './model';
import type { DesignStore } from './store';
import { useDropdownSide } from './dropdownSide';

async function addCode(store: DesignStore, o: CodeOptions): Promise<string | undefined> {
  // The encoders load with the first code made.
  const { codeSvg } = await import('./codeDrawing');
  const r = codeSvg(o);
  if (!r.ok) return r.message;
  const p = svgPicture(r.markup, 'svg', `${CODE_LABELS[o.kind]} ${o.value.trim()}`);
  if (!p.ok) return p.message;
  const b = store.bounds();
  const width = mmToPx(Math.min(500, Math.max(1, o.widthMM)));
  const height = o.kind === 'qr' ? width : mmToPx(Math.min(500, Math.max(1, o.heightMM)));
  store.addPictureAt(p.picture, { x: b.x + (b.width - width) / 2, y: b.y + (b.height - height) / 2, width, height });
  return undefined;
}

function readLogo(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    if (!/^image\/(png|jpeg)$/i.test(file.type)) {
      reject(new Error('The logo must be a PNG or JPEG picture.'));
      return;
    }
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error('The logo could not be read.'));
    r.readAsDataURL(file);
  });
}

export function CodeMenu({ store }: { store: DesignStore }) {
  const [o, setO] = useState<CodeOptions>(DEFAULT_CODE);
  const [error, setError] = useState('');
  const set = (patch: Partial<CodeOptions>) => {
    setError('');
    setO({ ...o, ...patch });
  };
  const num = (v: string, lo: number, hi: number) => Math.min(hi, Math.max(lo, Number(v) || lo));
  const side = useDropdownSide();
  return (
    <div {...side}>
      <div tabIndex={0} role="button" className="btn btn-ghost btn-xs btn-square" title="QR code or barcode" data-testid="canvas-code">
        <QrCode size={16} />
      </div>
      <div tabIndex={0} className="dropdown-content z-20 grid w-72 grid-cols-2 items-center gap-1 rounded-box bg-base-100 p-3 text-xs shadow-lg">
        <span>Type</span>
        <select className="select select-xs" value={o.kind}
          onChange={(e) => { const kind = e.target.value as CodeKind; set({ kind, heightMM: defaultHeightMM(kind, o.widthMM) }); }}>
          {(Object.keys(CODE_LABELS) as CodeKind[]).map((k) => <option key={k} value={k}>{CODE_LABELS[k]}</option>)}
        </select>
        <span>Value</span>
        <input className="input input-xs" value={o.value} onChange={(e) => set({ value: e.target.value })} aria-label="Value" data-testid="code-value" />
        <span>Width (mm)</span>
        <input type="number" min={1} max={500} className="input input-xs" value={o.widthMM}
          onChange={(e) => { const widthMM = num(e.target.value, 1, 500); set({ widthMM, heightMM: o.kind === 'qr' ? widthMM : o.heightMM }); }} />
        <span>Height (mm)</span>
        <input type="number" min={1} max={500} className="input input-xs" value={o.heightMM} disabled={o.kind === 'qr'}
          onChange={(e) => set({ heightMM: num(e.target.value, 1, 500) })} />
        <span>Margin (modules)</span>
        <input type="number" min={0} max={10} className="input input-xs" value={o.margin} onChange={(e) => set({ margin: num(e.target.value, 0, 10) })} />
        {o.kind === 'qr' ? (
          <>
            <span>Modules</span>
            <select className="select select-xs" value={o.moduleShape} onChange={(e) => set({ moduleShape: e.target.value as ModuleShape })}>
              <option value="square">Square</option>
              <option value="rounded">Rounded</option>
              <option value="dots">Dots</option>
            </select>
            {o.moduleShape === 'rounded' && (
              <>
                <span>Roundness</span>
                <input type="range" min={0} max={1} step={0.05} value={o.roundness} onChange={(e) => set({ roundness: Number(e.target.value) })} />
              </>
            )}
            <span>Centre logo</span>
            <input type="file" accept="image/png,image/jpeg" className="file-input file-input-xs" aria-label="Centre logo" data-testid="code-logo"
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = '';
                if (!file) return;
                readLogo(file).then(
                  (src) => set({ logo: { src, sizePercent: o.logo?.sizePercent ?? LOGO_SIZE_LIMITS.default, frame: o.logo?.frame ?? 'square' } }),
                  (err) => setError(err instanceof Error ? err.message : String(err)),
                );
              }} />
            {o.logo && (
              <>
                <span>Logo size {o.logo.sizePercent} %</span>
                <input type="range" min={LOGO_SIZE_LIMITS.min} max={LOGO_SIZE_LIMITS.max} step={1} value={o.logo.sizePercent}
                  onChange={(e) => set({ logo: { ...o.logo!, sizePercent: Number(e.target.value) } })} aria-label="Logo size" />
                <span>Logo frame</span>
                <select className="select select-xs" value={o.logo.frame} onChange={(e) => set({ logo: { ...o.logo!, frame: e.target.value as LogoFrame } })}>
                  <option value="square">Square</option>
                  <option value="circle">Circle</option>
                </select>
                <span className="opacity-70">{`Error correction H, margin ${qrMargin(o)}`}</span>
                <button type="button" className="btn btn-ghost btn-xs" onClick={() => set({ logo: undefined })}>Remove logo</button>
              </>
            )}
          </>
        ) : (
          <label className="col-span-2 flex items-center gap-1">
            <input type="checkbox" className="checkbox checkbox-xs" checked={o.humanReadable} onChange={(e) => set({ humanReadable: e.target.checked })} />
            Show the value under the bars
          </label>
        )}
        {error && <p className="col-span-2 text-error" role="alert">{error}</p>}
        <button type="button" className="btn btn-primary btn-xs col-span-2" data-testid="code-add" onClick={() => addCode(store, o).then((message) => setError(message ?? ''), (e) => setError(e instanceof Error ? e.message : String(e)))}>Add code</button>
      </div>
    </div>
  );
}
