// The machine panel: devices and connection, the manual controls (jog pad, home, test fire,
// custom origin) and, while a send runs, the "Printing in Progress" display with Stop.
import { useEffect, useRef, useState } from 'react';
import { ArrowDown, ArrowDownLeft, ArrowDownRight, ArrowLeft, ArrowRight, ArrowUp, ArrowUpLeft, ArrowUpRight, Home, Pencil, Plug, RefreshCw, Unplug, Zap } from 'lucide-react';
import { useJob } from '../job/useJob';
import { formatSendTime } from './format';
import { JOG_STEPS_MM, type JogDirection } from './jog';
import { CONNECT_FIRST } from './store';
import { machineStore, useMachine, useMachineWiring } from './useMachine';

const PAD: [JogDirection | 'home', typeof ArrowUp][] = [
  ['up-left', ArrowUpLeft], ['up', ArrowUp], ['up-right', ArrowUpRight],
  ['left', ArrowLeft], ['home', Home], ['right', ArrowRight],
  ['down-left', ArrowDownLeft], ['down', ArrowDown], ['down-right', ArrowDownRight],
];

// The head position, moving smoothly to each new report over 800 ms.
function useSmooth(target: { x: number; y: number } | undefined, ms = 800) {
  const [shown, setShown] = useState(target);
  const from = useRef(target);
  useEffect(() => {
    if (!target) return setShown(undefined);
    const start = performance.now();
    const a = from.current ?? target;
    let frame = 0;
    const step = (t: number) => {
      const k = Math.min(1, (t - start) / ms);
      const p = { x: a.x + (target.x - a.x) * k, y: a.y + (target.y - a.y) * k };
      from.current = p;
      setShown(p);
      if (k < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target?.x, target?.y, ms]); // eslint-disable-line react-hooks/exhaustive-deps
  return shown;
}

function TestFireButton({ disabled, power }: { disabled: boolean; power: number }) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => (ref.current ? machineStore.fire.watch(ref.current) : undefined), []);
  return (
    <button
      ref={ref}
      type="button"
      className="btn btn-warning btn-xs"
      data-testid="machine-test-fire"
      disabled={disabled}
      onPointerDown={(e) => {
        if (!(e.button > 0)) machineStore.fire.press(power);
      }}
    >
      <Zap size={12} /> Test fire (hold)
    </button>
  );
}

// A port opened by its name (a virtual port, a link, one the listing misses): shown as a Raw
// Port entry. What is typed stays until the user changes it.
function RawPortEntry({ disabled }: { disabled: boolean }) {
  const [port, setPort] = useState('');
  const open = () => {
    if (port.trim() !== '') void machineStore.connectPort(port.trim());
  };
  return (
    <form
      className="flex items-center gap-1"
      onSubmit={(e) => {
        e.preventDefault();
        open();
      }}
    >
      <input
        className="input input-bordered input-xs min-w-0 flex-1"
        data-testid="machine-raw-port"
        placeholder="Other port, e.g. /dev/ttyUSB0"
        aria-label="Port name"
        value={port}
        disabled={disabled}
        onChange={(e) => setPort(e.target.value)}
      />
      <button type="submit" className="btn btn-ghost btn-xs" data-testid="machine-raw-open" disabled={disabled || port.trim() === ''}>
        Open
      </button>
    </form>
  );
}

export function MachinePanel() {
  useMachineWiring();
  const m = useMachine();
  const job = useJob();
  const ready = machineStore.controlsReady();
  const connected = m.connection === 'connected';
  const device = m.devices.find((d) => d.deviceKey === m.deviceKey);
  const position = useSmooth(m.position);
  // The origin information is read when the controls open on a connected machine.
  useEffect(() => {
    if (connected && m.showControls) void machineStore.loadOrigin();
  }, [connected, m.showControls]);
  const fmt = (v: number | undefined) => (v === undefined || !Number.isFinite(v) ? '–' : v.toFixed(2));

  return (
    <section className="flex flex-col gap-2 border-t border-base-300 p-3 text-xs" data-testid="machine-panel" aria-label="Machine">
      <div className="flex items-center gap-1">
        <select
          className="select select-bordered select-xs min-w-0 flex-1"
          data-testid="machine-device"
          value={m.deviceKey}
          disabled={m.connection === 'connecting' || job.streaming}
          onChange={(e) => void machineStore.connectChoice(e.target.value)}
        >
          <option value="" disabled>
            {m.devices.length ? 'Choose a laser' : 'No laser found'}
          </option>
          {m.devices.map((d) => (
            <option key={d.deviceKey} value={d.deviceKey}>{d.displayName}</option>
          ))}
        </select>
        <button type="button" className="btn btn-ghost btn-xs btn-square" title="Refresh" data-testid="machine-refresh" onClick={() => void machineStore.refresh()}>
          <RefreshCw size={12} />
        </button>
        <button
          type="button"
          className="btn btn-ghost btn-xs btn-square"
          title="Rename"
          disabled={!device}
          onClick={() => {
            const name = device && window.prompt('New name for this laser', device.displayName);
            if (device && name) void machineStore.rename(device.deviceKey, name);
          }}
        >
          <Pencil size={12} />
        </button>
      </div>
      {device && device.ports.length > 1 && (
        <select className="select select-bordered select-xs" data-testid="machine-port" value={m.port} disabled={job.streaming} onChange={(e) => void machineStore.connectPort(e.target.value)}>
          {device.ports.map((p) => (
            <option key={p} value={p}>{p}</option>
          ))}
        </select>
      )}
      <RawPortEntry disabled={m.connection === 'connecting' || job.streaming} />
      <div className="flex items-center gap-2">
        <span className={`badge badge-sm ${connected ? 'badge-success' : m.connection === 'error' ? 'badge-error' : ''}`} data-testid="machine-state">
          {m.connection}
        </span>
        {connected && (
          <span className="opacity-70" data-testid="machine-limits">
            S max {m.sMax}
            {m.maxFeed > 0 ? ` · feed ≤ ${m.maxFeed} mm/min` : ''}
          </span>
        )}
        <span className="flex-1" />
        {connected ? (
          <button type="button" className="btn btn-outline btn-xs" data-testid="machine-disconnect" onClick={() => void machineStore.disconnect()}>
            <Unplug size={12} /> Disconnect
          </button>
        ) : (
          <button
            type="button"
            className="btn btn-primary btn-xs"
            data-testid="machine-connect"
            disabled={m.connection === 'connecting' || (!m.deviceKey && !m.port)}
            onClick={() => void (m.deviceKey ? machineStore.connectChoice(m.deviceKey) : machineStore.connectPort(m.port))}
          >
            <Plug size={12} /> Connect
          </button>
        )}
      </div>
      {m.error && m.connection === 'error' && (
        <p className="text-error" data-testid="machine-error">
          {m.error.userMessage} {m.error.suggestedAction}
        </p>
      )}

      {job.streaming && (
        <div className="flex flex-col gap-1 rounded border border-base-300 p-2" data-testid="machine-printing">
          <div className="font-semibold">Printing in Progress</div>
          <div>
            Head X {fmt(position?.x)} Y {fmt(position?.y)}
            {m.position?.state ? ` · ${m.position.state}` : ''}
          </div>
          <div>
            Elapsed {formatSendTime(job.elapsed)} · Runs {job.repeat}
            {job.seconds !== undefined ? ` · Estimate ${formatSendTime(job.seconds)}` : ''}
          </div>
          <progress className="progress progress-accent w-full" data-testid="machine-progress" value={job.progress} max={100} />
          <div className="opacity-70" data-testid="machine-status">{job.status}</div>
          <div className="flex gap-2">
            <button type="button" className="btn btn-error btn-xs" data-testid="machine-stop" onClick={() => void machineStore.stop()}>
              Stop
            </button>
            <button type="button" className="btn btn-ghost btn-xs" onClick={() => void machineStore.debug()}>
              Debug
            </button>
          </div>
        </div>
      )}

      {m.showControls && (
        <fieldset className="flex flex-col gap-2" data-testid="machine-controls" disabled={!ready}>
          {!connected && <p className="opacity-70">{CONNECT_FIRST}</p>}
          <div className="flex items-start gap-3">
            <div className="grid grid-cols-3 gap-1">
              {PAD.map(([d, Icon]) => (
                <button
                  key={d}
                  type="button"
                  className="btn btn-xs btn-square"
                  data-testid={`jog-${d}`}
                  aria-label={d === 'home' ? 'Home' : `Jog ${d}`}
                  onPointerDown={(e) => {
                    if (e.button > 0) return;
                    if (d === 'home') void machineStore.home();
                    else machineStore.jog.press(d, m.level);
                  }}
                  onPointerUp={() => machineStore.jog.release()}
                  onPointerLeave={() => machineStore.jog.release()}
                >
                  <Icon size={12} />
                </button>
              ))}
            </div>
            <div className="flex flex-col gap-1">
              <label className="flex items-center gap-1">
                Step
                <select className="select select-bordered select-xs" data-testid="jog-step" value={m.level} onChange={(e) => machineStore.setLevel(Number(e.target.value))}>
                  {JOG_STEPS_MM.map((mm, i) => (
                    <option key={mm} value={i + 1}>{mm} mm</option>
                  ))}
                </select>
              </label>
              <label className="flex items-center gap-1">
                Power %
                <input type="number" className="input input-xs w-14" min={1} max={100} value={m.testPower} onChange={(e) => machineStore.setTestPower(Number(e.target.value))} />
              </label>
              <TestFireButton disabled={!ready} power={m.testPower} />
            </div>
          </div>
          <div className="flex flex-wrap gap-1">
            <button type="button" className="btn btn-outline btn-xs" data-testid="origin-set" onClick={() => void machineStore.setOrigin()}>
              Set Custom Origin Here
            </button>
            {m.origin.hasUserOrigin && (
              <button type="button" className="btn btn-ghost btn-xs" data-testid="origin-clear" onClick={() => void machineStore.clearOrigin()}>
                Clear Custom Origin (Revert)
              </button>
            )}
          </div>
          {m.message && <p data-testid="machine-message">{m.message}</p>}
        </fieldset>
      )}
    </section>
  );
}
