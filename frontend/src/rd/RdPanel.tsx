// RD mode for Ruida controllers: the one SVG design becomes an RD file through the external tool
// "quorvel-ruida" (built, saved with Reveal, or sent over USB or Ethernet), with the tool's log.
// Without the tool the panel says so and how to get it found.
import { useEffect, useRef, useState } from 'react';
import { call, errorText } from '../backend';
import { pxToMm, useDesign } from '../canvas';
import { useModalDialog, ownClose } from '../frame/modal';
import { notify } from '../frame/notices';
import { useStore } from '../frame/store';
import { setPref, usePref } from '../prefs/prefs';
import { RD_TOOL, fitToWorkArea, type GeometryOptions, type SendOptions, type Size } from './args';
import {
  OversizeError, buildRd, cleanup, defaultRdDeps, isNotInstalled, listToolPorts, probeTool, saveRd, sendRd,
  type BuildRequest, type BuiltRd,
} from './flow';
import { rdLog } from './log';

type ToolState = { kind: 'checking' } | { kind: 'installed' } | { kind: 'missing'; reason: string } | { kind: 'broken'; reason: string };

const optionalNumber = (t: string): number | undefined => {
  const s = t.trim();
  if (s === '') return undefined;
  const n = Number(s);
  return Number.isFinite(n) ? n : NaN;
};

function OversizeDialog({ ask, onAnswer }: { ask: OversizeError | null; onAnswer: (a: 'fit' | 'clip' | 'dismiss') => void }) {
  const ref = useModalDialog(ask !== null);
  return (
    <dialog ref={ref} className="modal" onClose={ownClose(() => ask && onAnswer('dismiss'))} data-testid="rd-oversize-dialog">
      <div className="modal-box">
        <h3 className="text-lg font-semibold">The design is larger than the work area</h3>
        <p className="mt-3 text-sm">{ask?.message} Fit it into the work area, clip what lies outside, or change the size yourself.</p>
        <div className="modal-action">
          <button className="btn btn-sm btn-primary" onClick={() => onAnswer('fit')} data-testid="rd-oversize-fit">Fit to work area</button>
          <button className="btn btn-sm" onClick={() => onAnswer('clip')} data-testid="rd-oversize-clip">Clip to work area</button>
          <button className="btn btn-sm" onClick={() => onAnswer('dismiss')} data-testid="rd-oversize-dismiss">Dismiss</button>
        </div>
      </div>
    </dialog>
  );
}

export function RdPanel() {
  const design = useDesign();
  const log = useStore(rdLog);
  const [logOpen, setLogOpen] = usePref('ruidaLogExpanded');
  const [firstUseSeen] = usePref('ruidaFirstUseChecked');
  const [tool, setTool] = useState<ToolState>({ kind: 'checking' });
  const [busy, setBusy] = useState('');
  const [message, setMessage] = useState('');
  const [built, setBuilt] = useState<BuiltRd | null>(null);
  const [oversize, setOversize] = useState<{ error: OversizeError; label: string; then: (r: BuildRequest) => Promise<void>; request: BuildRequest } | null>(null);
  const [size, setSize] = useState({ w: '', h: '' });
  const [keepAspect, setKeepAspect] = useState(true);
  const [centre, setCentre] = useState(true);
  const [geo, setGeo] = useState({ flattenMode: '', maxAngleDeg: '', maxSegMm: '', noSimplify: false, preserveArcs: '', dpi: '' });
  const [target, setTarget] = useState<'usb' | 'eth'>('usb');
  const [port, setPort] = useState('');
  const [ports, setPorts] = useState<string[]>([]);
  const [ip, setIp] = useState('');
  const [send, setSend] = useState({ speed: '', powerMin: '', powerMax: '', passes: '' });
  const builtRef = useRef<BuiltRd | null>(null);
  builtRef.current = built;
  const deps = useRef(defaultRdDeps()).current;

  const svgObject = design.objects.find((o) => o.svgMarkup !== '');
  const objectSize = svgObject ? { widthMm: pxToMm(svgObject.width), heightMm: pxToMm(svgObject.height) } : undefined;
  useEffect(() => {
    setSize(objectSize ? { w: objectSize.widthMm.toFixed(1), h: objectSize.heightMm.toFixed(1) } : { w: '', h: '' });
    // The size follows the design when the design changes.
  }, [svgObject?.id, svgObject?.width, svgObject?.height]);

  const check = async () => {
    setTool({ kind: 'checking' });
    const p = await probeTool(deps);
    setPref('ruidaHelperChecked', true);
    setPref('ruidaHelperInstalled', p.installed);
    if (p.installed) {
      setTool({ kind: 'installed' });
      void refreshPorts();
    } else setTool(isNotInstalled(p.reason) ? { kind: 'missing', reason: p.reason } : { kind: 'broken', reason: p.reason });
  };
  const refreshPorts = async () => {
    try {
      const list = await listToolPorts(deps);
      setPorts(list);
      setPort((cur) => (cur === '' && list.length > 0 ? list[0] : cur));
    } catch (e) {
      setMessage(`Could not list the controller's ports: ${errorText(e)}`);
    }
  };
  useEffect(() => {
    void check();
    // A built file that was never saved goes with the panel.
    return () => {
      if (builtRef.current) void cleanup(deps, builtRef.current.dir);
    };
  }, []);

  const request = (): BuildRequest | string => {
    if (!svgObject) return 'Add an SVG design to the canvas first.';
    const w = optionalNumber(size.w);
    const h = optionalNumber(size.h);
    if (!(w !== undefined && w > 0) || !(h !== undefined && h > 0)) return 'Enter the width and height of the design in millimetres.';
    const g: GeometryOptions = {};
    if (geo.flattenMode === 'chord' || geo.flattenMode === 'angle') g.flattenMode = geo.flattenMode;
    for (const k of ['maxAngleDeg', 'maxSegMm', 'dpi'] as const) {
      const v = optionalNumber(geo[k]);
      if (v !== undefined && !(v > 0)) return `${k === 'dpi' ? 'The DPI' : k === 'maxSegMm' ? 'The segment length' : 'The angle'} must be a number above 0.`;
      if (v !== undefined) g[k] = v;
    }
    if (geo.noSimplify) g.noSimplify = true;
    if (geo.preserveArcs === 'true' || geo.preserveArcs === 'false') g.preserveArcs = geo.preserveArcs === 'true';
    return {
      svg: svgObject.svgMarkupRendered ?? svgObject.svgMarkup,
      size: { widthMm: w, heightMm: h },
      workArea: { widthMm: design.workArea.widthMM, heightMm: design.workArea.heightMM },
      keepAspect,
      centre,
      geometry: g,
    };
  };

  const sendOptions = (): SendOptions | string => {
    const out: SendOptions = {};
    const map = { speed: 'speedMmS', powerMin: 'powerMin', powerMax: 'powerMax', passes: 'passes' } as const;
    for (const k of Object.keys(map) as (keyof typeof map)[]) {
      const v = optionalNumber(send[k]);
      if (Number.isNaN(v)) return `"${send[k]}" is not a number.`;
      if (v !== undefined) out[map[k]] = v;
    }
    return out;
  };

  /** Runs `step` with the request, asking first when the design is larger than the work area. */
  const withSizeCheck = async (label: string, step: (r: BuildRequest) => Promise<void>, r: BuildRequest) => {
    setBusy(label);
    setMessage('');
    try {
      await step(r);
    } catch (e) {
      if (e instanceof OversizeError) setOversize({ error: e, label, then: step, request: r });
      else setMessage(errorText(e));
    } finally {
      setBusy('');
    }
  };

  const build = async (r: BuildRequest) => {
    if (builtRef.current) await cleanup(deps, builtRef.current.dir);
    setBuilt(null);
    const b = await buildRd(deps, r);
    setBuilt(b);
    setMessage('RD file built. Save it, or send the design to the controller.');
  };
  const sendNow = (opts: SendOptions) => async (r: BuildRequest) => {
    await sendRd(deps, r, target === 'usb' ? { kind: 'usb', port } : { kind: 'eth', ip }, opts);
    setMessage('Sent to the controller.');
    notify({ kind: 'success', text: 'RD job sent to the controller' });
  };

  const start = (label: string, step: (r: BuildRequest) => Promise<void>) => {
    const r = request();
    if (typeof r === 'string') return setMessage(r);
    void withSizeCheck(label, step, r);
  };

  const answerOversize = (a: 'fit' | 'clip' | 'dismiss') => {
    const o = oversize;
    setOversize(null);
    if (!o || a === 'dismiss') return;
    if (a === 'fit') {
      const fitted: Size = fitToWorkArea(o.request.size, o.request.workArea);
      setSize({ w: fitted.widthMm.toFixed(1), h: fitted.heightMm.toFixed(1) });
      void withSizeCheck(o.label, o.then, { ...o.request, size: fitted });
    } else {
      void withSizeCheck(o.label, o.then, { ...o.request, clip: true });
    }
  };

  const save = async () => {
    if (!built) return;
    const r = await saveRd(deps, built);
    if (r.kind === 'saved') {
      setBuilt(null);
      notify({ kind: 'success', text: 'RD saved', action: { label: 'Reveal', run: () => void call('RevealPath', r.path).catch((e) => notify({ kind: 'error', text: errorText(e) })) } });
      setMessage(`RD saved to ${r.path}`);
    } else if (r.kind === 'canceled') {
      notify({ kind: 'info', text: 'Save canceled' });
    } else {
      notify({ kind: 'error', text: `Save failed: ${r.message}` });
      setMessage(`Save failed: ${r.message}`);
    }
  };

  if (tool.kind === 'missing' || tool.kind === 'broken') {
    return (
      <section className="flex flex-col gap-2 p-3 text-sm" data-testid="rd-panel" data-tool="missing">
        <h3 className="font-semibold">RD mode</h3>
        <div className="alert alert-warning flex flex-col items-start" role="alert" data-testid="rd-tool-missing">
          <p className="font-semibold">{tool.kind === 'missing' ? 'The RD tool is not installed.' : 'The RD tool does not start.'}</p>
          <p>
            Ruida controllers take RD files, which are built by the separate command-line tool “{RD_TOOL}”. It is not part of Quorvel. Put it beside the
            Quorvel program or in a folder on the search path (PATH), then check again. Until then no RD file can be built or sent.
          </p>
          <p className="text-xs opacity-80">{tool.reason}</p>
        </div>
        <button className="btn btn-sm w-fit" onClick={() => void check()} data-testid="rd-check-again">Check again</button>
      </section>
    );
  }

  const text = (value: string, set: (v: string) => void, label: string, testId: string, placeholder = '') => (
    <label className="flex items-center justify-between gap-2">
      {label}
      <input className="input input-xs w-28" value={value} placeholder={placeholder} onChange={(e) => set(e.target.value)} data-testid={testId} />
    </label>
  );
  const disabled = busy !== '' || tool.kind !== 'installed';

  return (
    <section className="flex flex-col gap-2 p-3 text-sm" data-testid="rd-panel" data-tool={tool.kind}>
      <h3 className="font-semibold">RD mode</h3>
      {!firstUseSeen && (
        <div className="alert alert-info flex flex-col items-start text-xs" data-testid="rd-first-use">
          <p>The active machine is a Ruida controller. The canvas holds one SVG design, which {RD_TOOL} turns into an RD file to save or send.</p>
          <button className="btn btn-xs" onClick={() => setPref('ruidaFirstUseChecked', true)}>Got it</button>
        </div>
      )}
      {tool.kind === 'checking' && <p data-testid="rd-checking">Looking for {RD_TOOL}…</p>}
      <p className="text-xs opacity-70" data-testid="rd-design">{svgObject ? `Design: ${svgObject.name}` : 'No SVG design on the canvas.'}</p>
      {text(size.w, (w) => setSize((s) => ({ ...s, w })), 'Width (mm)', 'rd-width')}
      {text(size.h, (h) => setSize((s) => ({ ...s, h })), 'Height (mm)', 'rd-height')}
      <label className="flex items-center gap-2"><input type="checkbox" className="checkbox checkbox-xs" checked={keepAspect} onChange={(e) => setKeepAspect(e.target.checked)} />Keep proportions</label>
      <label className="flex items-center gap-2"><input type="checkbox" className="checkbox checkbox-xs" checked={centre} onChange={(e) => setCentre(e.target.checked)} data-testid="rd-centre" />Centre on the work area</label>
      <details className="text-xs">
        <summary data-testid="rd-geometry">Geometry</summary>
        <label className="flex items-center justify-between gap-2">
          Curves
          <select className="select select-xs w-28" value={geo.flattenMode} onChange={(e) => setGeo({ ...geo, flattenMode: e.target.value })} data-testid="rd-flatten">
            <option value="">Tool default</option>
            <option value="chord">Chord</option>
            <option value="angle">Angle</option>
          </select>
        </label>
        {geo.flattenMode === 'angle' && text(geo.maxAngleDeg, (v) => setGeo({ ...geo, maxAngleDeg: v }), 'Max angle (°)', 'rd-max-angle')}
        {text(geo.maxSegMm, (v) => setGeo({ ...geo, maxSegMm: v }), 'Max segment (mm)', 'rd-max-seg')}
        <label className="flex items-center gap-2"><input type="checkbox" className="checkbox checkbox-xs" checked={geo.noSimplify} onChange={(e) => setGeo({ ...geo, noSimplify: e.target.checked })} data-testid="rd-no-simplify" />Do not simplify</label>
        <label className="flex items-center justify-between gap-2">
          Arcs
          <select className="select select-xs w-28" value={geo.preserveArcs} onChange={(e) => setGeo({ ...geo, preserveArcs: e.target.value })} data-testid="rd-arcs">
            <option value="">Tool default</option>
            <option value="true">Keep arcs</option>
            <option value="false">Flatten arcs</option>
          </select>
        </label>
        {text(geo.dpi, (v) => setGeo({ ...geo, dpi: v }), 'DPI', 'rd-dpi')}
      </details>
      <div className="flex gap-2">
        <button className="btn btn-sm btn-primary" disabled={disabled} onClick={() => start('Building', build)} data-testid="rd-build">Build RD</button>
        <button className="btn btn-sm" disabled={disabled || !built} onClick={() => void save()} data-testid="rd-save">Save .RD</button>
      </div>
      <fieldset className="flex flex-col gap-1 border-t border-base-300 pt-2">
        <div className="flex gap-3">
          <label className="flex items-center gap-1"><input type="radio" className="radio radio-xs" checked={target === 'usb'} onChange={() => setTarget('usb')} data-testid="rd-target-usb" />USB</label>
          <label className="flex items-center gap-1"><input type="radio" className="radio radio-xs" checked={target === 'eth'} onChange={() => setTarget('eth')} data-testid="rd-target-eth" />Ethernet</label>
        </div>
        {target === 'usb' ? (
          <label className="flex items-center justify-between gap-2">
            Port
            <span className="flex gap-1">
              <select className="select select-xs w-32" value={port} onChange={(e) => setPort(e.target.value)} data-testid="rd-port">
                <option value="">Choose…</option>
                {ports.map((p) => <option key={p} value={p}>{p}</option>)}
              </select>
              <button className="btn btn-xs" disabled={disabled} onClick={() => void refreshPorts()}>↻</button>
            </span>
          </label>
        ) : (
          text(ip, setIp, 'IP address', 'rd-ip', '192.168.1.100')
        )}
        {text(send.speed, (v) => setSend({ ...send, speed: v }), 'Speed (mm/s)', 'rd-speed')}
        {text(send.powerMin, (v) => setSend({ ...send, powerMin: v }), 'Min power (%)', 'rd-power-min')}
        {text(send.powerMax, (v) => setSend({ ...send, powerMax: v }), 'Max power (%)', 'rd-power-max')}
        {text(send.passes, (v) => setSend({ ...send, passes: v }), 'Passes', 'rd-passes')}
        <button
          className="btn btn-sm btn-warning"
          disabled={disabled}
          data-testid="rd-send"
          onClick={() => {
            const o = sendOptions();
            if (typeof o === 'string') return setMessage(o);
            start('Sending', sendNow(o));
          }}
        >
          Send to controller
        </button>
      </fieldset>
      {busy && <p data-testid="rd-busy">{busy}…</p>}
      {message && <p role="status" data-testid="rd-message">{message}</p>}
      <details open={logOpen} onToggle={(e) => setLogOpen((e.target as HTMLDetailsElement).open)}>
        <summary className="text-xs">Tool log</summary>
        <pre className="max-h-48 overflow-auto whitespace-pre-wrap text-[10px]" data-testid="rd-log">{log.join('\n')}</pre>
      </details>
      <OversizeDialog ask={oversize?.error ?? null} onAnswer={answerOversize} />
    </section>
  );
}
