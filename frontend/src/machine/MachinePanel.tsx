// The machine panel: devices and connection, the manual controls (jog pad, home, test fire,
// custom origin) and, while a send runs, the "Printing in Progress" display with Stop.
import { useEffect, useRef, useState } from 'react';
import { ArrowDown, ArrowDownLeft, ArrowDownRight, ArrowLeft, ArrowRight, ArrowUp, ArrowUpLeft, ArrowUpRight, Home, Pencil, Plug, RefreshCw, Unplug, Zap } from 'lucide-react';
import { useJob } from '../job/useJob';
import { formatSendTime } from './format';
import { JOG_STEPS_MM, type JogDirection } from './jog';
import { CONNECT_FIRST, type MachinePanelState } from './store';
import { machineStore, useMachine, useMachineWiring } from './useMachine';

const PAD: [JogDirection | 'home', typeof ArrowUp][] = [
  ['up-left', ArrowUpLeft], ['up', ArrowUp], ['up-right', ArrowUpRight],
  ['left', ArrowLeft], ['home', Home], ['right', ArrowRight],
  ['down-left', ArrowDownLeft], ['down', ArrowDown], ['down-right', ArrowDownRight],
];

// The head position, moving smoothly to each new report over 800 ms. A first report, or one
// where the head already is, is shown at once: there is nothing to move.
function useSmooth(target: { x: number; y: number } | undefined, ms = 800) {
  const [shown, setShown] = useState(target);
  const from = useRef(target);
  useEffect(() => {
    if (!target) return setShown(undefined);
    const a = from.current ?? target;
    if (a.x === target.x && a.y === target.y) {
      from.current = target;
      return setShown(target);
    }
    const start = performance.now();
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

// Its own component, so that each frame of the head's movement redraws this line alone.
function HeadLine({ position }: { position: MachinePanelState['position'] }) {
  const shown = useSmooth(position);
  const fmt = (v: number | undefined) => (v === undefined || !Number.isFinite(v) ? '–' : v.toFixed(2));
  return (
    <div className="whitespace-nowrap">
      Head X {fmt(shown?.x)} Y {fmt(shown?.y)}
      {position?.state ? ` · ${position.state}` : ''}
    </div>
  );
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

/**
 * Connect, or Disconnect once connected: one button in one place. When it turns from one into
 * the other under the pointer (the connection came while the pointer rested on it), it does
 * nothing until the pointer has left it, so that a second press meant for Connect never
 * disconnects.
 */
export function ConnectionButton({ connected, disabled }: { connected: boolean; disabled: boolean }) {
  const ref = useRef<HTMLButtonElement>(null);
  const [held, setHeld] = useState(false);
  const shown = useRef(connected);
  useEffect(() => {
    if (shown.current === connected) return;
    shown.current = connected;
    // Read from the page's hover state: a disabled button (while connecting) hears no pointer events.
    if (ref.current?.matches(':hover')) setHeld(true);
  }, [connected]);
  const press = (e: React.MouseEvent) => {
    // A keyboard press (no pointer) always means what the button says.
    if (held && e.detail > 0) return;
    void (connected ? machineStore.disconnect() : machineStore.connectChosen());
  };
  return (
    <button
      type="button"
      className={`btn btn-xs ${connected ? 'btn-outline' : 'btn-primary'} ${held ? 'btn-disabled pointer-events-auto' : ''}`}
      data-testid={connected ? 'machine-disconnect' : 'machine-connect'}
      aria-disabled={held || undefined}
      title={held ? 'Move the pointer away first' : undefined}
      disabled={disabled}
      ref={ref}
      onPointerLeave={() => setHeld(false)}
      onClick={press}
    >
      {connected ? <><Unplug size={12} /> Disconnect</> : <><Plug size={12} /> Connect</>}
    </button>
  );
}

// The panel's one status line: always there, four lines high; a longer text scrolls in it.
function StatusSlot({ id, className = '', text }: { id?: string; className?: string; text: string }) {
  return (
    <p className={`h-16 overflow-y-auto break-words ${className}`} data-testid={id} title={text || undefined}>
      {text}
    </p>
  );
}

export function MachinePanel() {
  useMachineWiring();
  const m = useMachine();
  const job = useJob();
  const ready = machineStore.controlsReady();
  const connected = m.connection === 'connected';
  const device = m.devices.find((d) => d.deviceKey === m.deviceKey);
  // The origin information is read when the controls open on a connected machine.
  useEffect(() => {
    if (connected && m.showControls) void machineStore.loadOrigin();
  }, [connected, m.showControls]);

  return (
    <section className="flex flex-col gap-2 border-t border-base-300 p-3 text-xs" data-testid="machine-panel" data-refreshes={m.refreshes} aria-label="Machine">
      <div className="flex items-center gap-1">
        <select
          className="select select-bordered select-xs min-w-0 flex-1"
          data-testid="machine-device"
          value={m.deviceKey}
          disabled={m.connection === 'connecting' || connected || job.streaming}
          title={connected ? 'Disconnect to choose another laser' : undefined}
          onChange={(e) => machineStore.choose({ deviceKey: e.target.value })}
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
      {/* Always there (a device of one port shows it, unchangeable), so that choosing a device
          with several ports does not move everything below. */}
      <select
        className="select select-bordered select-xs"
        data-testid="machine-port"
        aria-label="Port"
        value={device && device.ports.includes(m.port) ? m.port : ''}
        disabled={job.streaming || connected || m.connection === 'connecting' || !device || device.ports.length < 2}
        onChange={(e) => machineStore.choose({ port: e.target.value })}
      >
        {!(device && device.ports.includes(m.port)) && <option value="">{device ? 'Choose a port' : 'No port'}</option>}
        {(device?.ports ?? []).map((p) => (
          <option key={p} value={p}>{p}</option>
        ))}
      </select>
      <RawPortEntry disabled={m.connection === 'connecting' || job.streaming} />
      <div className="flex items-center gap-2">
        <span className={`badge badge-sm ${connected ? 'badge-success' : m.connection === 'error' ? 'badge-error' : ''}`} data-testid="machine-state">
          {m.connection}
        </span>
        {connected && m.controller.state !== '' && m.controller.state !== 'Idle' && (
          <span
            className={`badge badge-sm ${/^alarm/i.test(m.controller.state) ? 'badge-error' : 'badge-warning'}`}
            data-testid="machine-controller-state"
            title={[m.controller.alarm, m.controller.lastError].filter(Boolean).join('\n') || undefined}
          >
            {m.controller.state}
          </span>
        )}
        {/* One line that never wraps (it scrolls when too long): the Connect and Disconnect
            button stays where it is. */}
        <span className="h-4 min-w-0 flex-1 overflow-x-auto whitespace-nowrap opacity-70" data-testid={connected ? 'machine-limits' : undefined}>
          {connected ? [m.sMax > 0 ? `S max ${m.sMax}` : '', m.maxFeed > 0 ? `feed ≤ ${m.maxFeed} mm/min` : ''].filter(Boolean).join(' · ') : ''}
        </span>
        <ConnectionButton connected={connected} disabled={m.connection === 'connecting' || (!connected && !m.deviceKey && !m.port)} />
      </div>

      {m.showControls && (
        <fieldset className="flex flex-col gap-2" data-testid="machine-controls" disabled={!ready}>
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
            {/* Kept in place while there is no origin to clear, so that setting one moves nothing. */}
            <button
              type="button"
              className={`btn btn-ghost btn-xs ${m.origin.hasUserOrigin ? '' : 'invisible'}`}
              data-testid={m.origin.hasUserOrigin ? 'origin-clear' : undefined}
              aria-hidden={!m.origin.hasUserOrigin}
              tabIndex={m.origin.hasUserOrigin ? undefined : -1}
              onClick={() => void machineStore.clearOrigin()}
            >
              Clear Custom Origin (Revert)
            </button>
          </div>
        </fieldset>
      )}

      {/* One status slot of fixed height below the controls (the most urgent text in it): a
          message that comes or goes never moves a control, also when the side panel is
          scrolled to its end. */}
      <StatusSlot
        {...(m.error && m.connection === 'error'
          ? { id: 'machine-error', className: 'text-error', text: `${m.error.userMessage} ${m.error.suggestedAction}`.trim() }
          : m.showControls && m.message
            ? { id: 'machine-message', text: m.message }
            : m.showControls && !connected
              ? { id: 'machine-connect-first', className: 'opacity-70', text: CONNECT_FIRST }
              : !job.streaming && job.status
                ? { id: 'machine-job-status', className: 'opacity-70', text: job.status }
                : { text: '' })}
      />

      {/* Its room is kept between sends and its lines never wrap, so that a send starting,
          ending or reporting moves no control. */}
      <div className={`flex flex-col gap-1 rounded border border-base-300 p-2 ${job.streaming ? '' : 'invisible'}`} data-testid={job.streaming ? 'machine-printing' : undefined} aria-hidden={!job.streaming}>
        <div className="font-semibold">Printing in Progress</div>
        <HeadLine position={m.position} />
        <div className="whitespace-nowrap">
          Elapsed {formatSendTime(job.elapsed)} · Runs {job.repeat}
          {job.seconds !== undefined ? ` · Estimate ${formatSendTime(job.seconds)}` : ''}
        </div>
        <progress className="progress progress-accent w-full" data-testid="machine-progress" value={job.progress} max={100} />
        <div className="h-8 overflow-y-auto break-words opacity-70" data-testid="machine-status">{job.status}</div>
        <div className="flex gap-2">
          <button type="button" className="btn btn-error btn-xs" data-testid="machine-stop" disabled={!job.streaming} onClick={() => void machineStore.stop()}>
            Stop
          </button>
          <button type="button" className="btn btn-ghost btn-xs" onClick={() => void machineStore.debug()}>
            Debug
          </button>
        </div>
      </div>
    </section>
  );
}
