// The timing calibration of the active G-code machine: the laser-on warning the user confirms,
// each status message of the run, then the fit with its rating; the profiles are reloaded after.
import { useEffect, useState } from 'react';
import { call, callByName, errorText, on } from '../backend';
import { activeProfile } from '../frame/machine';
import { useModalDialog, ownClose } from '../frame/modal';
import { machine } from '../frame/state';
import { useStore } from '../frame/store';
import { takeProfileState } from '../settings/profiles';
import {
  CONFIRM_TEXT, LASER_ON_WARNING, calibrationRefusal, fitSummary, rateFit,
  type CalibrationRunResult,
} from './calibration';

type Phase = 'ready' | 'running' | 'done' | 'failed' | 'stopped';

/** The user's own Stop ended the run: a stop, not a failure. */
export const STOPPED_TEXT = 'Calibration stopped by user. Nothing was saved; the machine keeps its earlier timing.';
const isUserStop = (why: string) => /stopped by user/i.test(why);

export function CalibrationDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const ref = useModalDialog(open);
  const m = useStore(machine);
  const profile = m.profiles ? activeProfile(m.profiles) : undefined;
  const [reported, setReported] = useState('');
  const [warning, setWarning] = useState(LASER_ON_WARNING);
  const [confirmed, setConfirmed] = useState(false);
  const [phase, setPhase] = useState<Phase>('ready');
  const [messages, setMessages] = useState<string[]>([]);
  const [result, setResult] = useState<CalibrationRunResult | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    if (!open) return;
    setConfirmed(false);
    setPhase('ready');
    setMessages([]);
    setResult(null);
    setError('');
    let live = true;
    call('GetConnectionStatus').then(
      (s) => live && setReported(s.isConnected ? s.controllerDialect ?? '' : ''),
      () => live && setReported(''),
    );
    call('GetMachineProfileCalibrationNotice').then(
      (n) => live && n?.message && setWarning(n.message),
      () => {},
    );
    // This dialog's own listener: it goes when the dialog closes, the page's stay.
    const off = on('machine-profile-calibration:status', (s) => {
      if (s && typeof s.message === 'string' && s.message !== '') setMessages((list) => [...list, s.message]);
    });
    return () => {
      live = false;
      off();
    };
  }, [open]);

  const refusal = calibrationRefusal(profile, reported);

  const start = async () => {
    if (refusal || !confirmed) return;
    setPhase('running');
    setError('');
    try {
      const r = await call('RunMachineProfileCalibration', { mode: 'laser_on' });
      setResult(r);
      setPhase('done');
    } catch (e) {
      const why = errorText(e);
      if (isUserStop(why)) {
        // The last status line is no longer "Running…" for a benchmark that will not finish.
        setMessages((list) => [...list, 'Stopped by user.']);
        setPhase('stopped');
      } else {
        setError(why);
        setPhase('failed');
      }
    }
    try {
      takeProfileState(await call('InitializeMachineProfiles', { defaultPreset: '', customPresets: [], controllerMode: 'gcode', controllerDialect: 'grbl' }));
    } catch (e) {
      setMessages((list) => [...list, `The profiles could not be reloaded: ${errorText(e)}`]);
    }
  };

  const rating = result ? rateFit(result.calibration) : null;
  return (
    <dialog ref={ref} className="modal" onClose={ownClose(onClose)} data-testid="calibration-dialog">
      <div className="modal-box max-w-2xl">
        <h3 className="text-lg font-semibold">Timing calibration{profile ? ` of ${profile.displayName}` : ''}</h3>
        {refusal ? (
          <p className="alert alert-warning mt-3 text-sm" role="alert" data-testid="calibration-refusal">{refusal}</p>
        ) : (
          <>
            <p className="alert alert-error mt-3 text-sm" role="alert" data-testid="calibration-warning">{warning}</p>
            <label className="mt-3 flex items-center gap-2 text-sm">
              <input type="checkbox" className="checkbox checkbox-sm" checked={confirmed} disabled={phase === 'running'}
                onChange={(e) => setConfirmed(e.target.checked)} data-testid="calibration-confirm" />
              {CONFIRM_TEXT}
            </label>
          </>
        )}
        {messages.length > 0 && (
          <ul className="mt-3 max-h-40 overflow-auto font-mono text-xs" data-testid="calibration-status">
            {messages.map((t, i) => <li key={i}>{t}</li>)}
          </ul>
        )}
        {phase === 'running' && <p className="mt-2 text-sm" data-testid="calibration-running">Calibrating… the machine is burning the benchmark jobs.</p>}
        {phase === 'stopped' && <p className="mt-2 text-sm" data-testid="calibration-stopped">{STOPPED_TEXT}</p>}
        {error && <p className="mt-2 text-sm text-error" data-testid="calibration-error">Calibration failed: {error}</p>}
        {result && (
          <div className="mt-3 text-sm" data-testid="calibration-result">
            <p className="font-semibold" data-rating={rating ?? ''}>{fitSummary(result.calibration)}</p>
            <p>
              Travel scale {result.calibration.travelScale?.toFixed(3) ?? '–'}, engrave scale {result.calibration.engraveScale?.toFixed(3) ?? '–'},
              laser toggle {result.calibration.laserTogglePenaltyMs?.toFixed(1) ?? '0'} ms, scan turn {result.calibration.scanTurnPenaltyMs?.toFixed(1) ?? '0'} ms
              {result.calibration.confidence ? ` · confidence ${result.calibration.confidence}` : ''}
            </p>
            {result.activeProfileChanged && <p className="text-warning">The active machine changed during the run; the result was saved to the machine it started with.</p>}
            {(result.benchmarks ?? []).length > 0 && (
              <table className="table table-xs mt-2">
                <thead><tr><th>Benchmark</th><th>Measured</th><th>Estimated</th><th>Fitted</th></tr></thead>
                <tbody>
                  {(result.benchmarks ?? []).map((b) => (
                    <tr key={b.id}><td>{b.id}</td><td>{b.elapsedSeconds.toFixed(2)} s</td><td>{b.estimatedSeconds.toFixed(2)} s</td><td>{b.predictedSeconds !== undefined ? `${b.predictedSeconds.toFixed(2)} s` : '–'}</td></tr>
                  ))}
                </tbody>
              </table>
            )}
          </div>
        )}
        <div className="modal-action">
          {!refusal && phase !== 'done' && (
            <button className="btn btn-primary btn-sm" disabled={!confirmed || phase === 'running'} onClick={() => void start()} data-testid="calibration-start">
              Start calibration
            </button>
          )}
          {phase === 'running' && (
            <button className="btn btn-error btn-sm" onClick={() => callByName('StopStreaming').catch((e) => setError(errorText(e)))} data-testid="calibration-stop">
              Stop
            </button>
          )}
          <button className="btn btn-sm" disabled={phase === 'running'} onClick={onClose} data-testid="calibration-close">Close</button>
        </div>
      </div>
    </dialog>
  );
}
