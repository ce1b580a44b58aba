// The page's start-up: menu routing and keys first, then the wait for the backend, the machine
// profiles (with the older presets handed over once), the device lists, the page's events, the
// update banner's day of silence and the delayed update check. `startPage()` returns the
// teardown that removes every listener and timer it made.
import {
  callEarly,
  callOnce,
  errorText,
  on as realOn,
  waitForBackend as realWait,
  backendAvailable,
  type EventName,
  type Events,
  type OperationName,
  type Operations,
} from '../backend';
import { readLegacyMachinePrefs, removeLegacyMachinePrefs } from '../prefs/legacy';
import { getPref, removePref } from '../prefs/prefs';
import { routeMenuAction, runAction } from './actions';
import { startClaims } from './claims';
import { startKeyboard } from './keyboard';
import { machineSetup } from './machine';
import { notify } from './notices';
import { markStart } from './startmarks';
import { activeView, calibration, jobFlags, machine, project, updateBanner, updateBannerSuppressed } from './state';
import { TitleSender, windowTitleName } from './title';
import { bannerForUpdate, updateReleaseNotes } from './update';

export const UPDATE_CHECK_DELAY_MS = 5000;
export const UPDATE_SILENCE_MS = 24 * 60 * 60 * 1000;

export interface StartDeps {
  call<K extends OperationName>(name: K, ...args: Operations[K]['args']): Promise<Operations[K]['result']>;
  on<K extends EventName>(event: K, fn: (...values: Events[K]) => void): () => void;
  waitForBackend(): Promise<boolean>;
  storage: Pick<Storage, 'getItem' | 'removeItem'> | null;
  now(): number;
  /** True when the native menu holds its accelerators. */
  nativeMenu(): boolean;
  /** Where the keys are heard; null for none (tests). */
  keyTarget: Window | null;
  log(message: string): void;
}

function pageStorage(): StartDeps['storage'] {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

function defaultDeps(): StartDeps {
  return {
    // The answers of the first calls, made before the interface drew itself (startEarlyCalls).
    call: callOnce,
    on: realOn,
    waitForBackend: () => realWait(),
    storage: pageStorage(),
    now: () => Date.now(),
    nativeMenu: backendAvailable,
    keyTarget: typeof window !== 'undefined' ? window : null,
    log: (m) => console.warn(m),
  };
}

function legacyMachinePrefs(storage: StartDeps['storage']) {
  return storage
    ? readLegacyMachinePrefs(storage)
    : { defaultPreset: '', customPresets: [], controllerMode: 'gcode', controllerDialect: 'grbl' };
}

/**
 * The calls the page needs before it is usable, made as soon as its script runs: the backend
 * answers them while the interface draws itself, and the start-up takes their answers.
 */
export function startEarlyCalls(storage: StartDeps['storage'] = pageStorage()): void {
  callEarly('GetVersion');
  callEarly('InitializeMachineProfiles', legacyMachinePrefs(storage));
  callEarly('GetEstimatorCalibrationMetadata');
}

/** Machine profiles from the store, the older presets handed over; then the calibration versions. */
export async function initMachineProfiles(deps: Pick<StartDeps, 'call' | 'storage'>): Promise<void> {
  try {
    const state = await deps.call('InitializeMachineProfiles', legacyMachinePrefs(deps.storage));
    machine.set({ profiles: state, setup: machineSetup(state) ?? null, profileError: '' });
    if (deps.storage) removeLegacyMachinePrefs(deps.storage);
    for (const w of state.warnings ?? []) notify({ kind: 'warning', text: `Machine profiles: ${w}`, timeoutMs: 15000 });
  } catch (e) {
    const text = errorText(e);
    machine.update((m) => ({ ...m, profileError: text }));
    notify({ kind: 'error', text: `Machine profiles could not be loaded: ${text}`, timeoutMs: 8000 });
    return;
  }
  try {
    calibration.set(await deps.call('GetEstimatorCalibrationMetadata'));
  } catch {
    calibration.set({ modelVersion: '', benchmarkVersion: '' });
  }
}

/** Shows the notices about damaged stored files (which file, where its copy is), each once. */
export async function showStoredFileNotices(deps: Pick<StartDeps, 'call' | 'log'>): Promise<void> {
  try {
    const notices = await deps.call('TakeStoredFileNotices');
    for (const text of Array.isArray(notices) ? notices : []) {
      if (typeof text === 'string' && text !== '') notify({ kind: 'warning', text, timeoutMs: 30000 });
    }
  } catch (e) {
    deps.log(`stored file notices: ${errorText(e)}`);
  }
}

/** The reasons of "pdf-import-rejected", a single text made a list. */
export function rejectionReasons(value: unknown): string[] {
  if (typeof value === 'string') return value.trim() === '' ? [] : [value];
  if (Array.isArray(value)) return value.filter((v): v is string => typeof v === 'string');
  return [];
}

export interface PageHooks {
  /** "pdf-import-rejected" arrived: show the reasons. */
  onPdfRejected(reasons: string[]): void;
  /** The window is being closed with unsaved changes: ask, then close it or not. */
  onCloseRequested?(): void;
}

export function startPage(hooks: PageHooks, overrides: Partial<StartDeps> = {}): () => void {
  const deps = { ...defaultDeps(), ...overrides };
  const offs: (() => void)[] = [];
  let stopped = false;

  // 1. Menu actions, the Export items following the generated flag, the title, the keys.
  const subscribeMenu = () => deps.on('menu:action', (a) => routeMenuAction(a, { activeView: activeView.get() }));
  let menuOff = subscribeMenu();
  offs.push(() => menuOff());
  let generated = jobFlags.get().generated;
  offs.push(
    jobFlags.subscribe((f) => {
      if (f.generated === generated) return;
      generated = f.generated;
      deps.call('SetExportEnabled', f.generated).catch((e) => deps.log(`SetExportEnabled: ${errorText(e)}`));
    }),
  );
  // The title follows the project whatever order the calls' answers come in.
  const titles = new TitleSender((t) => deps.call('SetWindowTitle', t), (e) => deps.log(`SetWindowTitle: ${e}`));
  let title = windowTitleName(project.get().name, project.get().unsaved);
  let path = project.get().path;
  offs.push(
    project.subscribe((p) => {
      const next = windowTitleName(p.name, p.unsaved);
      // A project opened again under the same name is told to the window all the same.
      const reopened = p.path !== path;
      path = p.path;
      if (next === title && !reopened) return;
      title = next;
      titles.set(next);
      if (reopened) titles.resend();
    }),
  );
  // The backend keeps the window open while there are unsaved changes, so it must know them.
  let unsaved = project.get().unsaved;
  const tellUnsaved = () => deps.call('SetUnsavedChanges', unsaved).catch((e) => deps.log(`SetUnsavedChanges: ${errorText(e)}`));
  offs.push(
    project.subscribe((p) => {
      if (p.unsaved === unsaved) return;
      unsaved = p.unsaved;
      void tellUnsaved();
    }),
  );
  if (deps.keyTarget) offs.push(startKeyboard(deps.nativeMenu, deps.keyTarget));

  const teardown = () => {
    stopped = true;
    for (const off of offs.splice(0).reverse()) off();
  };

  void (async () => {
    // 2. The backend's bound object (at most 7 s; go on either way).
    const ready = await deps.waitForBackend();
    if (stopped) return;
    if (ready) {
      // A subscription made before the bridge existed heard nothing: make it again.
      menuOff();
      menuOff = subscribeMenu();
      if (unsaved) void tellUnsaved();
      // A title set before the bridge existed never reached the window.
      if (title !== windowTitleName('', false)) {
        titles.set(title);
        titles.resend();
      }
    }
    // 3. Machine profiles.
    await initMachineProfiles(deps);
    markStart('profiles');
    if (stopped) return;
    // 4. Device and port lists, not waited for.
    runAction('ports.refresh');
    // 5. The page's own events.
    offs.push(startClaims(deps.on));
    offs.push(deps.on('pdf-import-rejected', (r) => hooks.onPdfRejected(rejectionReasons(r))));
    offs.push(deps.on('window:close-requested', () => hooks.onCloseRequested?.()));
    // Damaged stored files: those found before the page listened, then each as it is found.
    offs.push(deps.on('stored-files:notice', () => void showStoredFileNotices(deps)));
    void showStoredFileNotices(deps);
    offs.push(deps.on('update:progress', (p) => updateBanner.set({ phase: 'downloading', percent: Math.round(Number(p) || 0) })));
    offs.push(deps.on('update:installing', () => updateBanner.set({ phase: 'installing', percent: 100 })));
    offs.push(deps.on('update:error', (m) => updateBanner.set({ phase: 'error', message: String(m ?? ''), percent: 0 })));
    // 6. A dismissed update banner stays hidden for a day.
    const dismissed = getPref('updateDismissedAt');
    if (dismissed !== null && deps.now() - dismissed < UPDATE_SILENCE_MS && deps.now() >= dismissed) {
      updateBannerSuppressed.set(true);
    } else if (dismissed !== null) {
      removePref('updateDismissedAt');
    }
    // 7. The update check, a little later; its failure only logs. A download already under way
    // (its events came first) keeps the banner it has.
    const timer = setTimeout(() => {
      deps.call('CheckForUpdate').then(
        (info) => {
          const banner = bannerForUpdate(info);
          if (stopped || !banner || banner.phase !== 'available') return;
          updateReleaseNotes.set(banner.releaseNotesUrl);
          if (updateBanner.get().phase === 'hidden') updateBanner.set(banner);
        },
        (e) => deps.log(`update check: ${errorText(e)}`),
      );
    }, UPDATE_CHECK_DELAY_MS);
    offs.push(() => clearTimeout(timer));
  })();

  return teardown;
}
