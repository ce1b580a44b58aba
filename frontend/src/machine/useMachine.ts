// The page's one machine store and its wiring: the backend's calls and events, the stored
// device and port preferences, the job store's send, the menu's "ports.refresh" and the
// show/hide key of the manual controls.
import { useEffect, useSyncExternalStore } from 'react';
import { callByName, on } from '../backend';
import { onAction, onMenuAction } from '../frame/actions';
import { notify } from '../frame/notices';
import { activeView, machine } from '../frame/state';
import { getPref, setPref } from '../prefs/prefs';
import { jobStore } from '../job/useJob';
import { MachineStore, type MachinePanelState } from './store';

export const machineStore = new MachineStore({
  call: (name, ...args) => callByName(name, ...args),
  notify: (kind, text, ms) => void notify({ kind, text, timeoutMs: ms }),
  profileDialect: () => {
    const s = machine.get().setup;
    return s ? (s.controllerMode === 'ruida' ? 'ruida' : s.dialect) : 'grbl';
  },
  streaming: () => jobStore.getState().streaming,
  sendEnded: (status) => jobStore.endSend(status),
  stored: () => ({ deviceKey: getPref('selectedDeviceKey'), port: getPref('selectedSerialPort') }),
  store: (sel) => {
    if (sel.deviceKey !== undefined) setPref('selectedDeviceKey', sel.deviceKey);
    if (sel.port !== undefined) setPref('selectedSerialPort', sel.port);
  },
  log: (text) => console.info(`[machine] ${text}`),
});

export function useMachine(): MachinePanelState {
  return useSyncExternalStore(machineStore.subscribe, machineStore.getState);
}

/** Connects the store to the backend and the frame while the panel is mounted. */
export function useMachineWiring(): void {
  useEffect(() => {
    const offs = [
      on('laser-position', (p) => machineStore.position(p)),
      on('stream-path', (p) => {
        machineStore.streamPath(p);
        // The path is drawn over the design: a send started from the preview shows the canvas.
        if (machineStore.getState().path) activeView.set('canvas');
      }),
      on('stream-line-index', (n) => machineStore.lineIndex(Number(n))),
      on('stream-status', (s) => machineStore.streamStatus(String(s))),
      onMenuAction('ports.refresh', () => machineStore.refresh()),
      onAction('machine.toggleManualControls', () => machineStore.toggleControls()),
    ];
    // Stop is always at hand during a send: Escape stops it.
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && jobStore.getState().streaming) void machineStore.stop();
    };
    window.addEventListener('keydown', key);
    const stopJog = () => machineStore.jog.release();
    window.addEventListener('pointerup', stopJog);
    document.documentElement.addEventListener('pointerleave', stopJog);
    void machineStore.refresh();
    return () => {
      offs.forEach((off) => off());
      window.removeEventListener('keydown', key);
      window.removeEventListener('pointerup', stopJog);
      document.documentElement.removeEventListener('pointerleave', stopJog);
      machineStore.jog.release();
      machineStore.fire.release({ now: true });
    };
  }, []);
}
