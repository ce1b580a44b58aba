// The machine panel's state and actions: the device list, connecting and disconnecting with the
// dialect check, the manual controls (jog, home, test fire, custom origin) and, during a send,
// the head position, the streamed path and Stop. The send itself is the job store's.
import { errorText, type ConnectionStatus } from '../backend';
import { canonicalPort, chooseSelection, foldPorts, ownerOf, rawPortEntry, readDevices, withConnectedPort, type SerialDevice } from './devices';
import { connectionError, dialectMismatch, errorNotice, type ConnectionError } from './dialect';
import { JogRepeater, jogStepMM, type JogDirection } from './jog';
import { TestFire } from './testfire';
import { readStreamPath, type StreamPath } from './streamPath';
import type { NoticeKind } from '../frame/notices';

export type ConnectionState = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface HeadPosition {
  x: number;
  y: number;
  state?: string;
  feed?: number;
  speed?: number;
}


export interface MachinePanelState {
  devices: SerialDevice[];
  connection: ConnectionState;
  deviceKey: string;
  port: string;
  /** The controller's S of full power as the backend holds it; 0 while unknown. */
  sMax: number;
  maxFeed: number;
  error?: ConnectionError;
  /** Jog step level 1 to 5. */
  level: number;
  testPower: number;
  origin: { hasUserOrigin: boolean; machineX: number; machineY: number };
  homing: boolean;
  originBusy: boolean;
  message: string;
  position?: HeadPosition;
  path?: StreamPath;
  line: number;
  showControls: boolean;
  /** The controller's own state and alarm, and the last error, by the last connection status. */
  controller: { state: string; alarm: string; lastError: string };
  /** Refreshes of the lists that have ended: the panel shows the count, so their end can be seen. */
  refreshes: number;
}

type Answer = Record<string, unknown> | null | undefined;

/**
 * Why a connect answer failed: the backend's error record when the controller answered but needs
 * the user first (alarm, feed hold; the link then stays connected), else its error text.
 */
const refusal = (r: Answer, fallback: string): unknown => (r?.connected === true && r.errorRecord ? r.errorRecord : r?.error ? String(r.error) : fallback);

export interface MachineDeps {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  notify(kind: NoticeKind, text: string, ms?: number): void;
  /** The active machine profile's dialect ("ruida" for a Ruida profile). */
  profileDialect(): string;
  /** A send is running (the job store's flag). */
  streaming(): boolean;
  /** Stop answered: the send display ends with this status. */
  sendEnded(status: string): void;
  stored(): { deviceKey: string; port: string };
  store(sel: { deviceKey?: string; port?: string }): void;
  log?(text: string): void;
}

export const MESSAGE_MS = 4200;
export const ERROR_MS = 8000;
export const STOP_BEFORE_DISCONNECT = 'Stop streaming before disconnecting.';
export const CONNECT_FIRST = 'Connect to a controller before using manual controls.';

const num = (v: unknown, d = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const isRawKey = (key: string) => key.startsWith('raw:');

export class MachineStore {
  private state: MachinePanelState = {
    devices: [],
    connection: 'disconnected',
    deviceKey: '',
    port: '',
    sMax: 0,
    maxFeed: 0,
    level: 2,
    testPower: 50,
    origin: { hasUserOrigin: false, machineX: 0, machineY: 0 },
    homing: false,
    originBusy: false,
    message: '',
    line: 0,
    showControls: true,
    controller: { state: '', alarm: '', lastError: '' },
    refreshes: 0,
  };
  private listeners = new Set<() => void>();
  /** Ports the user opened by name that no listed device owns: kept as Raw Port entries. */
  private typedPorts: string[] = [];
  private messageTimer?: ReturnType<typeof setTimeout>;
  readonly jog: JogRepeater;
  readonly fire: TestFire;

  constructor(private deps: MachineDeps) {
    this.jog = new JogRepeater(
      (d, step) => this.move(d, step),
      undefined,
      () => this.cancelJog(),
    );
    this.fire = new TestFire((on, power) => this.laser(on, power));
  }

  getState = (): MachinePanelState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<MachinePanelState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.listeners]) fn();
  }

  /** The panel's message line, cleared after 4.2 s. */
  say(message: string): void {
    if (this.messageTimer !== undefined) clearTimeout(this.messageTimer);
    this.set({ message });
    this.messageTimer = setTimeout(() => this.set({ message: '' }), MESSAGE_MS);
  }

  private fail(e: ConnectionError): void {
    this.set({ connection: 'error', error: e });
    this.deps.notify('error', errorNotice(e), ERROR_MS);
  }

  /** The manual controls may be used. */
  controlsReady(): boolean {
    const s = this.state;
    return s.devices.some((d) => d.ports.length > 0) && s.connection === 'connected' && !this.deps.streaming() && !s.homing && !s.originBusy;
  }

  setLevel(level: number): void {
    this.set({ level: Math.min(5, Math.max(1, Math.round(level))) });
  }

  setTestPower(p: number): void {
    this.set({ testPower: Math.min(100, Math.max(1, Math.round(Number.isFinite(p) ? p : 50))) });
  }

  toggleControls(): void {
    this.set({ showControls: !this.state.showControls });
  }

  private shownOriginNotice = '';
  private shownResetByHand = '';

  /** The controller's state for the panel; a reset needed by hand is told whole, once. */
  private controllerTold(s: ConnectionStatus | undefined): void {
    const connected = !!s?.isConnected;
    this.set({
      controller: {
        state: connected ? text(s?.controllerState) : '',
        alarm: connected ? text(s?.alarm) : '',
        lastError: text(s?.lastError),
      },
    });
    const byHand = connected ? text(s?.resetByHand) : '';
    if (byHand !== '' && byHand !== this.shownResetByHand) this.deps.notify('warning', byHand, 0);
    this.shownResetByHand = byHand;
  }

  /** A work origin the controller lost (a reset): told once, and no longer shown as set. */
  private originLost(notice: unknown): void {
    const t = text(notice);
    if (t === '') {
      this.shownOriginNotice = '';
      return;
    }
    if (this.state.origin.hasUserOrigin) this.set({ origin: { hasUserOrigin: false, machineX: 0, machineY: 0 } });
    if (t === this.shownOriginNotice) return;
    this.shownOriginNotice = t;
    this.deps.notify('warning', t, ERROR_MS);
  }

  private async status(): Promise<ConnectionStatus | undefined> {
    try {
      const s = (await this.deps.call('GetConnectionStatus')) as ConnectionStatus;
      this.originLost(s?.originNotice);
      this.controllerTold(s);
      return s;
    } catch (e) {
      this.deps.log?.(`GetConnectionStatus: ${errorText(e)}`);
      return undefined;
    }
  }

  private async reset(): Promise<void> {
    try {
      await this.deps.call('ResetSerialConnection');
    } catch (e) {
      this.deps.log?.(`ResetSerialConnection: ${errorText(e)}`);
    }
  }

  // Disconnects when the controller's dialect is not the profile's; true when it matches.
  private async checkDialect(s: ConnectionStatus): Promise<boolean> {
    const mismatch = dialectMismatch(s.controllerDialect, this.deps.profileDialect());
    if (!mismatch) return true;
    try {
      await this.deps.call('DisconnectSerial');
    } catch (e) {
      this.deps.log?.(`DisconnectSerial: ${errorText(e)}`);
    }
    this.fail(mismatch);
    this.set({ sMax: 0, maxFeed: 0 });
    return false;
  }

  private limits(s: ConnectionStatus | undefined) {
    return { sMax: s && s.laserMaxS > 0 ? s.laserMaxS : 0, maxFeed: s && s.maxFeedRate > 0 ? s.maxFeedRate : 0 };
  }

  /** Start-up, "ports.refresh" and after a disconnect: the lists, the connection and the selection. */
  async refresh(): Promise<void> {
    try {
      await this.list();
    } finally {
      this.set({ refreshes: this.state.refreshes + 1 });
    }
  }

  private async list(): Promise<void> {
    let devices: SerialDevice[] = [];
    let ports: string[] = [];
    try {
      devices = readDevices(await this.deps.call('GetSerialDevices'));
      const listed = await this.deps.call('GetSerialPorts');
      ports = foldPorts(Array.isArray(listed) ? listed.filter((p): p is string => typeof p === 'string') : []);
    } catch (e) {
      this.deps.log?.(`GetSerialDevices: ${errorText(e)}`);
    }
    const s = await this.status();
    let connected = !!s?.isConnected;
    if (connected && s && !(await this.checkDialect(s))) connected = false;
    const connectedPort = connected ? canonicalPort(text(s?.portName), new Set(ports)) : '';
    // A send in progress is never cut off by a list that is momentarily empty or different, nor
    // a port the user opened by name: the listing does not know such ports (virtual ones, links).
    const streaming = this.deps.streaming() || !!s?.isStreaming;
    if (connected && !streaming && !this.typedPorts.includes(connectedPort)) {
      const gone = !ports.includes(connectedPort) && !ownerOf(devices, connectedPort);
      if (devices.length === 0 || gone) {
        await this.reset();
        connected = false;
        if (devices.length === 0) {
          this.deps.store({ deviceKey: '', port: '' });
          this.set({ devices: [], connection: 'disconnected', deviceKey: '', port: '', sMax: 0, maxFeed: 0 });
          return;
        }
      }
    }
    let list = connected ? withConnectedPort(devices, connectedPort) : devices;
    // The user's typed ports stay offered (and chosen) until a listed device owns them.
    for (const p of this.typedPorts) list = withConnectedPort(list, p);
    this.typedPorts = this.typedPorts.filter((p) => !ownerOf(devices, p));
    const sel = chooseSelection({
      devices: list,
      connectedPort: connected ? connectedPort : '',
      reportedKey: connected ? text(s?.deviceKey) : '',
      current: { deviceKey: this.state.deviceKey, port: this.state.port },
      stored: this.deps.stored(),
    });
    this.deps.store(sel);
    const lim = connected ? this.limits(s) : { sMax: 0, maxFeed: 0 };
    const connection: ConnectionState = connected ? 'connected' : this.state.connection === 'error' ? 'error' : 'disconnected';
    this.set({ devices: list, ...sel, ...lim, connection });
  }

  /** A connection made with something to tell (the port could not be remembered). */
  private warnOf(r: Answer): void {
    const w = text(r?.warning);
    if (w) this.deps.notify('warning', w, ERROR_MS);
  }

  private async connected(port: string, deviceKey: string): Promise<void> {
    const s = await this.status();
    if (s && !(await this.checkDialect(s))) return;
    this.set({ connection: 'connected', error: undefined, port: text(s?.portName) || port, deviceKey: text(s?.deviceKey) || deviceKey, ...this.limits(s) });
    this.deps.store({ deviceKey: this.state.deviceKey, port: this.state.port });
  }

  /**
   * Chooses a device (its preferred port with it) or one of its ports; nothing connects until
   * Connect. While connected the choice stays what is connected.
   */
  choose(choice: { deviceKey?: string; port?: string }): void {
    if (this.state.connection === 'connected' || this.state.connection === 'connecting') return;
    if (choice.deviceKey !== undefined) {
      const d = this.state.devices.find((x) => x.deviceKey === choice.deviceKey);
      this.set({ deviceKey: choice.deviceKey, port: d ? d.preferredPort || d.ports[0] || '' : '' });
    }
    if (choice.port !== undefined) this.set({ port: choice.port });
  }

  /** Connect: the chosen port of a device with several, else the chosen device (or port). */
  connectChosen(): Promise<boolean> {
    const { deviceKey, port, devices } = this.state;
    const d = devices.find((x) => x.deviceKey === deviceKey);
    if (d && !isRawKey(d.deviceKey) && d.ports.length > 1 && d.ports.includes(port)) return this.connectPort(port);
    if (deviceKey) return this.connectChoice(deviceKey);
    return port ? this.connectPort(port) : Promise.resolve(false);
  }

  /** Connects what the device list offers: a Raw Port entry by its port, else by device. */
  connectChoice(deviceKey: string): Promise<boolean> {
    const raw = isRawKey(deviceKey) ? this.state.devices.find((d) => d.deviceKey === deviceKey) : undefined;
    return raw ? this.connectPort(raw.preferredPort) : this.connectDevice(deviceKey);
  }

  async connectDevice(deviceKey: string): Promise<boolean> {
    const s = await this.status();
    if (s?.isConnected && s.deviceKey === deviceKey) {
      this.set({ connection: 'connected', deviceKey, port: text(s.portName), ...this.limits(s) });
      return true;
    }
    this.set({ connection: 'connecting', deviceKey, error: undefined });
    this.deps.store({ deviceKey });
    let kept = false;
    try {
      const r = (await this.deps.call('ConnectToDevice', deviceKey)) as Answer;
      kept = r?.connected === true;
      if (!r || r.success !== true) throw refusal(r, `Failed to connect to device: ${deviceKey}`);
      this.warnOf(r);
      await this.connected(text(r.connectedPort), deviceKey);
    } catch (e) {
      this.fail(connectionError(e));
      // Still connected, so that the user can home or reset it from the panel.
      if (kept) await this.refresh();
      return false;
    }
    if (this.state.connection !== 'connected') return false;
    await this.refresh();
    return true;
  }

  async connectPort(port: string): Promise<boolean> {
    this.set({ connection: 'connecting', port, error: undefined });
    let kept = false;
    try {
      const r = (await this.deps.call('OpenSerialPort', port)) as Answer;
      kept = r?.connected === true;
      if (!r || r.success !== true) throw refusal(r, `Failed to open serial port: ${port}`);
      this.warnOf(r);
      await this.connected(text(r.port) || port, '');
    } catch (e) {
      this.fail(connectionError(e));
      if (kept) await this.refresh();
      return false;
    }
    if (this.state.connection !== 'connected') return false;
    const owner = ownerOf(this.state.devices.filter((d) => !isRawKey(d.deviceKey)), this.state.port);
    if (owner) this.set({ deviceKey: owner.deviceKey });
    else {
      const raw = rawPortEntry(this.state.port);
      if (!this.typedPorts.includes(this.state.port)) this.typedPorts.push(this.state.port);
      this.set({ devices: withConnectedPort(this.state.devices, this.state.port), deviceKey: raw.deviceKey });
      this.deps.store({ deviceKey: raw.deviceKey, port: this.state.port });
    }
    return true;
  }

  async disconnect(): Promise<boolean> {
    if (this.state.connection === 'connecting') return false;
    if (this.deps.streaming()) {
      this.deps.notify('warning', STOP_BEFORE_DISCONNECT);
      return false;
    }
    try {
      const r = (await this.deps.call('DisconnectSerial')) as Answer;
      if (!r || r.success !== true) throw r?.error ? String(r.error) : 'Failed to disconnect serial controller';
    } catch (e) {
      this.deps.notify('error', errorText(e), ERROR_MS);
      return false;
    }
    this.set({ connection: 'disconnected', sMax: 0, maxFeed: 0, path: undefined, line: 0 });
    this.deps.notify('info', 'Disconnected from controller');
    await this.refresh();
    return true;
  }

  async rename(deviceKey: string, name: string): Promise<void> {
    const device = this.state.devices.find((d) => d.deviceKey === deviceKey);
    if (!device || name.trim() === '' || name === device.displayName) return;
    try {
      await this.deps.call('RenameDevice', deviceKey, name);
      this.set({ devices: this.state.devices.map((d) => (d.deviceKey === deviceKey ? { ...d, displayName: name } : d)) });
    } catch (e) {
      this.say(errorText(e));
    }
  }

  private moved(r: Answer): void {
    if (r && typeof r.x === 'number' && typeof r.y === 'number') this.set({ position: { ...this.state.position, x: r.x, y: r.y } });
    // A move that first ended the test fire says so.
    if (text(r?.notice)) this.say(text(r?.notice));
  }

  /** One jog move (the repeater calls it while a button is held). */
  async move(direction: JogDirection, stepMM = jogStepMM(this.state.level)): Promise<void> {
    try {
      const r = (await this.deps.call('SendManualMove', direction, stepMM)) as Answer;
      if (r?.success === true) this.moved(r);
      else this.say(text(r?.message) || 'Manual move failed. Check connection and try again.');
    } catch {
      this.say('Manual move failed. Check connection and try again.');
    }
  }

  /** The held jog button was let go: the GRBL jog stops where the head is. */
  async cancelJog(): Promise<void> {
    try {
      const r = (await this.deps.call('CancelJog')) as Answer;
      if (r?.success === true) this.moved(r);
      else this.say(text(r?.message) || 'Failed to stop the move.');
    } catch {
      this.say('Failed to stop the move.');
    }
  }

  async home(): Promise<void> {
    this.set({ homing: true });
    try {
      const r = (await this.deps.call('HomeAxis')) as Answer;
      if (r?.success === true) this.moved(r);
      else this.say(text(r?.message) || 'Home failed.');
    } catch {
      this.say('Home failed. Check controller state and try again.');
    } finally {
      this.set({ homing: false });
    }
  }

  private async laser(on: boolean, power: number): Promise<void> {
    try {
      const r = (await this.deps.call('SetLaser', on, power)) as Answer;
      if (r?.success !== true) this.say(text(r?.message) || 'Laser test command failed.');
      else if (on && typeof r.limitMs === 'number') this.fire.setLimit(r.limitMs);
    } catch {
      this.say('Laser test command failed.');
    }
  }

  async loadOrigin(): Promise<void> {
    try {
      const r = (await this.deps.call('GetUserOrigin')) as Answer;
      this.set({ origin: { hasUserOrigin: r?.hasUserOrigin === true, machineX: num(r?.machineX), machineY: num(r?.machineY) } });
      this.originLost(r?.originNotice);
    } catch (e) {
      this.deps.log?.(`GetUserOrigin: ${errorText(e)}`);
    }
  }

  async setOrigin(): Promise<void> {
    this.set({ originBusy: true });
    try {
      const r = (await this.deps.call('SetUserOrigin')) as Answer;
      if (r?.success === true) {
        this.set({ position: { ...this.state.position, x: num(r.workX), y: num(r.workY) } });
        await this.loadOrigin();
      } else this.say(text(r?.message) || 'Failed to set custom origin.');
    } catch {
      this.say('Failed to set custom origin.');
    } finally {
      this.set({ originBusy: false });
    }
  }

  async clearOrigin(): Promise<void> {
    this.set({ originBusy: true });
    try {
      const r = (await this.deps.call('ClearUserOrigin')) as Answer;
      if (r?.success === true) {
        this.set({ origin: { hasUserOrigin: false, machineX: 0, machineY: 0 }, position: { ...this.state.position, x: num(r.workX), y: num(r.workY) } });
      } else this.say(text(r?.message) || 'Failed to clear custom origin.');
    } catch {
      this.say('Failed to clear custom origin.');
    } finally {
      this.set({ originBusy: false });
    }
  }

  /**
   * Stop: the panel answers at once (the display ends as "Stopping..."), whatever the backend
   * still does; StopStreaming answers nothing or fails, and a failure is shown as one.
   */
  async stop(): Promise<boolean> {
    this.deps.sendEnded('Stopping...');
    try {
      await this.deps.call('StopStreaming');
    } catch (e) {
      this.deps.notify('error', `Error stopping streaming: ${errorText(e)}`, ERROR_MS);
      this.deps.sendEnded('Error during stop');
      return false;
    }
    this.deps.sendEnded('Stopped');
    this.set({ path: undefined, line: 0 });
    return true;
  }

  async debug(): Promise<void> {
    try {
      this.deps.log?.(`GetStreamingStatus: ${JSON.stringify(await this.deps.call('GetStreamingStatus'))}`);
    } catch (e) {
      this.deps.log?.(`GetStreamingStatus: ${errorText(e)}`);
    }
    this.deps.log?.(`page streaming: ${this.deps.streaming()}`);
  }

  // ---- backend events -----------------------------------------------------------------------

  position(p: unknown): void {
    if (!p || typeof p !== 'object') return;
    const r = p as Record<string, unknown>;
    if (typeof r.x !== 'number' || typeof r.y !== 'number') return;
    this.set({ position: { x: r.x, y: r.y, state: typeof r.state === 'string' ? r.state : this.state.position?.state, feed: num(r.feed, NaN), speed: num(r.speed, NaN) } });
  }

  /** The job's planned path ("stream-path"), drawn over the canvas until the send ends. */
  streamPath(p: unknown): void {
    // The path is planned beside the stream and can come after its first lines: the line
    // reached so far stays (a new send clears it with its first status).
    const path = readStreamPath(p);
    this.set({ path: path && path.points.length > 0 ? path : undefined });
  }

  lineIndex(n: unknown): void {
    if (typeof n === 'number' && Number.isFinite(n)) this.set({ line: n });
  }

  /** A new send and a terminal send status clear the streamed path. */
  streamStatus(status: string): void {
    if (/^Starting G-code transmission|completed successfully|stopped|^Error/i.test(status)) {
      if (this.state.path || this.state.line !== 0) this.set({ path: undefined, line: 0 });
      // How the job left the controller (an alarm, a hold, a reset to do by hand).
      if (!/^Starting/i.test(status)) void this.status();
    }
  }
}
