import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseSelection, foldPorts, readDevices, withConnectedPort, type SerialDevice } from './devices';
import { connectionError, dialectMismatch, normalizeDialect } from './dialect';
import { formatSendTime } from './format';
import { JogRepeater, jogInterval, jogStepMM } from './jog';
import { MIN_ON_MS, RENEW_MS, TestFire } from './testfire';
import { MachineStore, STOP_BEFORE_DISCONNECT, type MachineDeps } from './store';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('jogging while a button is held', () => {
  // [level, call duration ms, start times of the moves in the first second]
  it.each<[number, number, number[]]>([
    [1, 0, [0, 400, 800]],
    [2, 0, [0, 200, 400, 600, 800]],
    [3, 0, [0, 170, 340, 510, 680, 850]],
    [5, 0, [0, 170, 340, 510, 680, 850]],
    // A slow controller: the next move waits for the answer and 80 ms more, never overlapping.
    [3, 150, [0, 230, 460, 690, 920]],
    [1, 500, [0, 580]],
  ])('level %d, moves taking %d ms', async (level, takes, starts) => {
    const seen: number[] = [];
    let running = 0;
    const jog = new JogRepeater(async (_d, step) => {
      expect(step).toBe(jogStepMM(level));
      expect(running).toBe(0);
      running++;
      seen.push(Date.now());
      await new Promise((r) => setTimeout(r, takes));
      running--;
    });
    const t0 = Date.now();
    jog.press('up', level);
    await vi.advanceTimersByTimeAsync(999);
    jog.release();
    await vi.advanceTimersByTimeAsync(2000);
    expect(seen.map((t) => t - t0)).toEqual(starts);
  });

  it.each<[string, number, number]>([
    ['a click keeps its whole step', 100, 0],
    ['a held button stops the head when let go', 500, 1],
  ])('%s', async (_name, heldMs, cancels) => {
    const order: string[] = [];
    const jog = new JogRepeater(
      async () => {
        order.push('move');
        await new Promise((r) => setTimeout(r, 50));
        order.push('answered');
      },
      undefined,
      async () => void order.push('cancel'),
    );
    jog.press('right', 3);
    await vi.advanceTimersByTimeAsync(heldMs);
    jog.release();
    await vi.advanceTimersByTimeAsync(1000);
    expect(order.filter((o) => o === 'cancel')).toHaveLength(cancels);
    // Never while a move is still waiting for its answer.
    if (cancels) expect(order.at(-1)).toBe('cancel');
    expect(order.at(-2)).toBe(cancels ? 'answered' : 'move');
  });

  it('steps and intervals of the five levels', () => {
    expect([1, 2, 3, 4, 5].map(jogStepMM)).toEqual([1, 5, 10, 20, 40]);
    expect([1, 2, 3, 4, 5].map(jogInterval)).toEqual([400, 200, 170, 170, 170]);
  });
});

describe('test fire', () => {
  const fire = () => {
    const calls: [number, boolean, number][] = [];
    const t0 = Date.now();
    const f = new TestFire(async (on, power) => void calls.push([Date.now() - t0, on, power]));
    return { f, calls };
  };

  it('released at 50 ms stays on until 200 ms, then off', async () => {
    const { f, calls } = fire();
    f.press(30);
    await vi.advanceTimersByTimeAsync(50);
    f.release();
    await vi.advanceTimersByTimeAsync(MIN_ON_MS - 51);
    expect(calls).toEqual([[0, true, 30]]);
    await vi.advanceTimersByTimeAsync(10);
    expect(calls).toEqual([[0, true, 30], [MIN_ON_MS, false, 0]]);
  });

  it('renews the request while held, commands in order, off once released', async () => {
    const order: string[] = [];
    let release!: () => void;
    const f = new TestFire(async (on) => {
      order.push(on ? 'on' : 'off');
      // The first command is slow: nothing overtakes it.
      if (order.length === 1) await new Promise<void>((r) => (release = r));
    });
    f.press(50);
    await vi.advanceTimersByTimeAsync(RENEW_MS * 2 + 10);
    f.release();
    await vi.advanceTimersByTimeAsync(10);
    expect(order).toEqual(['on']);
    release();
    await vi.advanceTimersByTimeAsync(10);
    expect(order).toEqual(['on', 'on', 'on', 'off']);
  });

  // [trigger, what fires it, off at once (no 200 ms wait)]
  it.each<[string, (button: HTMLElement) => void, boolean]>([
    ['pointer up', (b) => b.dispatchEvent(new Event('pointerup')), false],
    ['pointer cancel', (b) => b.dispatchEvent(new Event('pointercancel')), false],
    ['pointer leave', (b) => b.dispatchEvent(new Event('pointerleave')), false],
    ['window blur', () => window.dispatchEvent(new Event('blur')), false],
    ['page hidden', () => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, true],
    ['page hide', () => window.dispatchEvent(new Event('pagehide')), true],
    ['page unload', () => window.dispatchEvent(new Event('beforeunload')), true],
  ])('%s turns the laser off', async (_name, trigger, atOnce) => {
    const { f, calls } = fire();
    const button = document.createElement('button');
    const off = f.watch(button);
    f.press(20);
    await vi.advanceTimersByTimeAsync(20);
    trigger(button);
    await vi.advanceTimersByTimeAsync(atOnce ? 1 : MIN_ON_MS);
    expect(calls.at(-1)).toEqual([atOnce ? 20 : MIN_ON_MS, false, 0]);
    expect(f.firing).toBe(false);
    off();
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  });
});

describe('dialects', () => {
  it.each([
    ['GRBL', 'grbl'], ['grbl11', 'grbl'], ['grbl-1.1', 'grbl'], ['grbl_1_1', 'grbl'], [' Smoothieware ', 'smoothie'],
    ['smoothie', 'smoothie'], ['MARLIN', 'marlin'], ['generic', 'generic'], ['ruida', 'ruida'], ['', 'grbl'], ['klipper', 'grbl'], [undefined, 'grbl'],
  ])('%s reads as %s', (word, want) => {
    expect(normalizeDialect(word)).toBe(want);
  });

  it.each<[string, string, string | undefined]>([
    ['marlin', 'grbl', 'Connected controller is Marlin, but Settings is GRBL.|Open Settings > Controller Type, switch to Marlin, then reconnect.'],
    ['grbl', 'smoothieware', 'Connected controller is GRBL, but Settings is Smoothieware.|Open Settings > Controller Type, switch to GRBL, then reconnect.'],
    ['grbl11', 'GRBL', undefined],
    ['marlin', 'generic', undefined],
    ['generic', 'grbl', undefined],
  ])('controller %s with profile %s', (reported, profile, want) => {
    const m = dialectMismatch(reported, profile);
    expect(m ? `${m.userMessage}|${m.suggestedAction}` : undefined).toBe(want);
    if (m) expect(m.code).toBe('DIALECT_MISMATCH');
  });

  it.each<[string, unknown, [string, string, string]]>([
    ['no response', 'connect: CONTROLLER_NO_RESPONSE after 3 tries', ['CONTROLLER_NO_RESPONSE', "Couldn't talk to the laser controller", 'If the laser is busy or recently powered on, try turning it off/on and reconnecting.']],
    ['no response from every port of a device', "NO_RESPONSE: Couldn't connect to the laser controller (Tried 1 port(s): [/dev/ttyS0]. Last error: NO_RESPONSE: Controller not responding (timeout))", ['NO_RESPONSE', "Couldn't talk to the laser controller", 'If the laser is busy or recently powered on, try turning it off/on and reconnecting.']],
    ['a no-response record', { code: 'NO_RESPONSE', userMessage: 'Controller not responding', technicalMessage: 'timeout', suggestedAction: 'Power cycle the laser/controller and try again.' }, ['NO_RESPONSE', "Couldn't talk to the laser controller", 'If the laser is busy or recently powered on, try turning it off/on and reconnecting.']],
    ['an error naming the code in its text', new Error('open /dev/ttyS0: NO_RESPONSE: Controller not responding (handshake failed)'), ['NO_RESPONSE', "Couldn't talk to the laser controller", 'If the laser is busy or recently powered on, try turning it off/on and reconnecting.']],
    ['a word that only contains the code', 'MY_NO_RESPONSES here', ['UNKNOWN', 'MY_NO_RESPONSES here', '']],
    ['port in use', new Error('open /dev/ttyUSB0: PORT_IN_USE'), ['PORT_IN_USE', 'Serial port is in use by another application', 'Close other applications that may be using the serial port.']],
    ['an error record', { code: 'PERMISSION_DENIED', userMessage: 'No access', suggestedAction: 'Join the dialout group.' }, ['PERMISSION_DENIED', 'No access', 'Join the dialout group.']],
    ['any other text', 'Device not found: x', ['UNKNOWN', 'Device not found: x', '']],
  ])('connection error: %s', (_name, e, [code, userMessage, suggestedAction]) => {
    expect(connectionError(e)).toEqual({ code, userMessage, suggestedAction });
  });
});

describe('devices', () => {
  const dev = (key: string, ports: string[], preferredPort = ports[0] ?? ''): SerialDevice => ({ deviceKey: key, displayName: key, ports, preferredPort, isUSB: true });

  it('folds tty ports beside their cu ports, drops duplicates and adds a Raw Port for an unowned connection', () => {
    expect(foldPorts(['/dev/tty.usb1', '/dev/cu.usb1', '/dev/ttyUSB0', '/dev/ttyUSB0', '/dev/tty.other'])).toEqual(['/dev/cu.usb1', '/dev/ttyUSB0', '/dev/tty.other']);
    expect(readDevices([{ deviceKey: 'a', displayName: 'A', ports: ['/dev/tty.x', '/dev/cu.x'], preferredPort: '/dev/tty.x' }, { deviceKey: 'a' }, 7])).toEqual([
      { deviceKey: 'a', displayName: 'A', ports: ['/dev/cu.x'], preferredPort: '/dev/cu.x', isUSB: false },
    ]);
    expect(withConnectedPort([dev('a', ['/dev/ttyUSB0'])], '/dev/ttyACM3')[0]).toEqual({
      deviceKey: 'raw:/dev/ttyACM3', displayName: 'Raw Port ttyACM3', ports: ['/dev/ttyACM3'], preferredPort: '/dev/ttyACM3', isUSB: false,
    });
  });

  const devices = [dev('a', ['/dev/ttyUSB0']), dev('b', ['/dev/ttyUSB1', '/dev/ttyUSB2'], '/dev/ttyUSB2')];
  const none = { deviceKey: '', port: '' };
  // [case, input, chosen]
  it.each<[string, Partial<Parameters<typeof chooseSelection>[0]>, { deviceKey: string; port: string }]>([
    ['the connected port decides', { connectedPort: '/dev/ttyUSB1', reportedKey: 'a', current: { deviceKey: 'a', port: '/dev/ttyUSB0' } }, { deviceKey: 'b', port: '/dev/ttyUSB1' }],
    ['then the reported key', { reportedKey: 'b', current: { deviceKey: 'a', port: '' } }, { deviceKey: 'b', port: '/dev/ttyUSB2' }],
    ['then the current selection', { current: { deviceKey: 'a', port: '' }, stored: { deviceKey: 'b', port: '/dev/ttyUSB1' } }, { deviceKey: 'a', port: '/dev/ttyUSB1' }],
    ['then the stored key and port', { stored: { deviceKey: 'b', port: '/dev/ttyUSB1' } }, { deviceKey: 'b', port: '/dev/ttyUSB1' }],
    ['unlisted stored values are forgotten', { stored: { deviceKey: 'gone', port: '/dev/gone' } }, { deviceKey: '', port: '' }],
    ['the only device', { devices: [dev('a', ['/dev/ttyUSB0'])] }, { deviceKey: 'a', port: '/dev/ttyUSB0' }],
  ])('%s', (_name, input, want) => {
    expect(chooseSelection({ devices, connectedPort: '', reportedKey: '', current: none, stored: none, ...input })).toEqual(want);
  });
});

describe('send times', () => {
  it.each([[0, '0 seconds'], [59.9, '59 seconds'], [60, '1 min 0 sec'], [3599, '59 min 59 sec'], [3600, '1 hr 0 min'], [7384, '2 hr 3 min']])('%d s is "%s"', (s, want) => {
    expect(formatSendTime(s)).toBe(want);
  });
});

describe('the test-fire renewal follows the backend limit', () => {
  it.each<[number, number]>([
    [2000, RENEW_MS],
    [600, 300],
  ])('limit %d ms: renewed every %d ms', async (limit, every) => {
    const at: number[] = [];
    const t0 = Date.now();
    const f = new TestFire(async (on) => void (on && at.push(Date.now() - t0)));
    f.press(30);
    f.setLimit(limit);
    await vi.advanceTimersByTimeAsync(every * 2 + 5);
    f.release({ now: true });
    expect(at).toEqual([0, every, every * 2]);
  });
});

describe('the machine store', () => {
  let answers: Record<string, (...a: unknown[]) => unknown>;
  let calls: [string, unknown[]][];
  let notices: [string, string][];
  let streaming: boolean;
  let ended: string[];
  let stored: { deviceKey: string; port: string };
  const make = (profile = 'grbl') => {
    const deps: MachineDeps = {
      call: async (name, ...args) => {
        calls.push([name, args]);
        const a = answers[name];
        if (!a) throw `unknown operation ${name}`;
        return a(...args);
      },
      notify: (kind, text) => notices.push([kind, text]),
      profileDialect: () => profile,
      streaming: () => streaming,
      sendEnded: (s) => ended.push(s),
      stored: () => stored,
      store: (sel) => (stored = { ...stored, ...sel }),
    };
    return new MachineStore(deps);
  };
  const status = (f: Record<string, unknown> = {}) => ({ isConnected: true, portName: '/dev/ttyUSB0', deviceKey: 'a', controllerDialect: 'grbl', laserMaxS: 1000, maxFeedRate: 6000, ...f });
  beforeEach(() => {
    calls = [];
    notices = [];
    streaming = false;
    ended = [];
    stored = { deviceKey: '', port: '' };
    answers = {
      GetSerialDevices: () => [{ deviceKey: 'a', displayName: 'Laser', ports: ['/dev/ttyUSB0'], preferredPort: '/dev/ttyUSB0', isUSB: true }],
      GetSerialPorts: () => ['/dev/ttyUSB0'],
      GetConnectionStatus: () => status({ controllerState: 'Idle' }),
      ConnectToDevice: () => ({ success: true, connectedPort: '/dev/ttyUSB0', deviceKey: 'a' }),
      DisconnectSerial: () => ({ success: true }),
      ResetSerialConnection: () => null,
      StopStreaming: () => null,
    };
  });
  const named = (n: string) => calls.filter(([c]) => c === n);

  it('connects a device and takes the S maximum and maximum feed', async () => {
    answers.GetConnectionStatus = () => ({ isConnected: false });
    const m = make();
    const connect = m.connectDevice('a');
    answers.GetConnectionStatus = () => status();
    expect(await connect).toBe(true);
    expect(m.getState()).toMatchObject({ connection: 'connected', deviceKey: 'a', port: '/dev/ttyUSB0', sMax: 1000, maxFeed: 6000 });
    expect(stored).toEqual({ deviceKey: 'a', port: '/dev/ttyUSB0' });
  });

  it('a controller of another dialect is disconnected with the mismatch text', async () => {
    answers.GetConnectionStatus = () => ({ isConnected: false });
    const m = make('grbl');
    const connect = m.connectDevice('a');
    answers.GetConnectionStatus = () => status({ controllerDialect: 'marlin' });
    expect(await connect).toBe(false);
    expect(named('DisconnectSerial')).toHaveLength(1);
    expect(m.getState()).toMatchObject({ connection: 'error', sMax: 0, error: { code: 'DIALECT_MISMATCH' } });
    expect(notices).toEqual([['error', 'Connected controller is Marlin, but Settings is GRBL. Open Settings > Controller Type, switch to Marlin, then reconnect.']]);
  });

  it('a lost work origin is told once and no longer shown as set', async () => {
    const notice = 'The work origin was lost because the controller reset its work offsets; set it again.';
    answers.GetUserOrigin = () => ({ hasUserOrigin: true, machineX: 3, machineY: 4 });
    const m = make();
    await m.loadOrigin();
    expect(m.getState().origin.hasUserOrigin).toBe(true);
    answers.GetConnectionStatus = () => status({ hasOrigin: false, originNotice: notice });
    await m.refresh();
    await m.refresh();
    expect(m.getState().origin.hasUserOrigin).toBe(false);
    expect(notices).toEqual([['warning', notice]]);
  });

  it('the controller left in alarm after a job shows in the panel, and a reset to do by hand is told once', async () => {
    const m = make();
    await m.refresh();
    expect(m.getState().controller).toEqual({ state: 'Idle', alarm: '', lastError: '' });
    const byHand = 'Reset the controller by hand (its reset button, or switch it off and on) before the next job.';
    answers.GetConnectionStatus = () =>
      status({ controllerState: 'Alarm', alarm: 'ALARM:3 (reset while in motion)', lastError: 'Error: the job failed.', resetByHand: byHand });
    m.streamStatus('Error: the job failed.');
    await vi.waitFor(() => expect(m.getState().controller.state).toBe('Alarm'));
    expect(m.getState().controller).toEqual({ state: 'Alarm', alarm: 'ALARM:3 (reset while in motion)', lastError: 'Error: the job failed.' });
    await m.refresh();
    expect(notices).toEqual([['warning', byHand]]);
  });

  it('a connection whose port could not be remembered says so', async () => {
    answers.GetConnectionStatus = () => ({ isConnected: false });
    answers.ConnectToDevice = () => {
      answers.GetConnectionStatus = () => status();
      return { success: true, connectedPort: '/dev/ttyUSB0', deviceKey: 'a', warning: 'The port was not remembered for next time: no configuration folder' };
    };
    const m = make();
    expect(await m.connectDevice('a')).toBe(true);
    expect(notices).toEqual([['warning', 'The port was not remembered for next time: no configuration folder']]);
  });

  it('a controller in alarm stays connected and the notice says what to do', async () => {
    const record = { code: 'CONTROLLER_ALARM', userMessage: 'The machine is locked and needs homing', technicalMessage: 'controller state: Alarm', recoverable: true, suggestedAction: 'Home the machine.' };
    answers.GetConnectionStatus = () => ({ isConnected: false });
    answers.ConnectToDevice = () => {
      answers.GetConnectionStatus = () => status();
      return { success: false, connected: true, connectedPort: '/dev/ttyUSB0', deviceKey: 'a', error: 'CONTROLLER_ALARM: ...', errorRecord: record };
    };
    const m = make();
    expect(await m.connectDevice('a')).toBe(false);
    expect(notices).toEqual([['error', 'The machine is locked and needs homing Home the machine.']]);
    expect(m.getState()).toMatchObject({ connection: 'connected', port: '/dev/ttyUSB0', error: { code: 'CONTROLLER_ALARM' } });
  });

  it.each<[string, boolean, unknown[], boolean]>([
    ['an empty list while idle resets the link', false, [], true],
    ['an empty list while a job streams keeps the connection', true, [], false],
    ['a list without the connected port while a job streams keeps it', true, [{ deviceKey: 'b', ports: ['/dev/ttyUSB9'] }], false],
  ])('%s', async (_name, isStreaming, list, reset) => {
    streaming = isStreaming;
    answers.GetSerialDevices = () => list;
    answers.GetSerialPorts = () => (list as { ports: string[] }[]).flatMap((d) => d.ports);
    const m = make();
    await m.refresh();
    expect(named('ResetSerialConnection').length > 0).toBe(reset);
    expect(m.getState().connection).toBe(reset ? 'disconnected' : 'connected');
    if (!reset) expect(m.getState().port).toBe('/dev/ttyUSB0');
  });

  it('disconnecting is refused while a job streams', async () => {
    streaming = true;
    const m = make();
    expect(await m.disconnect()).toBe(false);
    expect(named('DisconnectSerial')).toEqual([]);
    expect(notices).toEqual([['warning', STOP_BEFORE_DISCONNECT]]);
  });

  it('Stop answers at once and shows a failure of StopStreaming as a failure', async () => {
    let fail!: (e: unknown) => void;
    answers.StopStreaming = () => new Promise((_r, reject) => (fail = reject));
    const m = make();
    const stopping = m.stop();
    expect(ended).toEqual(['Stopping...']);
    fail('the controller did not answer');
    expect(await stopping).toBe(false);
    expect(ended).toEqual(['Stopping...', 'Error during stop']);
    expect(notices).toEqual([['error', 'Error stopping streaming: the controller did not answer']]);
    answers.StopStreaming = () => null;
    expect(await m.stop()).toBe(true);
    expect(ended.at(-1)).toBe('Stopped');
  });

  it('the message line clears itself after 4.2 s', async () => {
    answers.SendManualMove = () => ({ success: false, message: 'Cannot move while engraving' });
    const m = make();
    await m.move('up');
    expect(m.getState().message).toBe('Cannot move while engraving');
    await vi.advanceTimersByTimeAsync(4199);
    expect(m.getState().message).toBe('Cannot move while engraving');
    await vi.advanceTimersByTimeAsync(2);
    expect(m.getState().message).toBe('');
  });

  describe('a port opened by name (Raw Port)', () => {
    const PTY = '/dev/pts/7';
    const open = async (devices: unknown[]) => {
      answers.GetSerialDevices = () => devices;
      answers.GetSerialPorts = () => (devices.length ? ['/dev/ttyUSB0'] : []);
      answers.GetConnectionStatus = () => ({ isConnected: false });
      answers.OpenSerialPort = () => {
        answers.GetConnectionStatus = () => status({ portName: PTY, deviceKey: '' });
        return { success: true, port: PTY };
      };
      const m = make();
      await m.refresh();
      expect(await m.connectPort(PTY)).toBe(true);
      return m;
    };
    const laser = { deviceKey: 'a', displayName: 'Laser', ports: ['/dev/ttyUSB0'], preferredPort: '/dev/ttyUSB0', isUSB: true };

    it.each<[string, unknown[]]>([
      ['beside a listed device', [laser]],
      ['with no device listed', []],
    ])('%s: stays connected and chosen through refreshes', async (_name, devices) => {
      const m = await open(devices);
      await m.refresh();
      await m.refresh();
      expect(named('ResetSerialConnection')).toEqual([]);
      expect(m.getState()).toMatchObject({ connection: 'connected', deviceKey: `raw:${PTY}`, port: PTY });
      expect(m.getState().devices[0]).toMatchObject({ deviceKey: `raw:${PTY}`, displayName: 'Raw Port 7' });
      expect(stored).toEqual({ deviceKey: `raw:${PTY}`, port: PTY });
    });

    it('after a disconnect it is still offered, and choosing it opens the port again', async () => {
      const m = await open([laser]);
      answers.GetConnectionStatus = () => ({ isConnected: false });
      expect(await m.disconnect()).toBe(true);
      expect(m.getState()).toMatchObject({ connection: 'disconnected', deviceKey: `raw:${PTY}`, port: PTY });
      answers.GetConnectionStatus = () => status({ portName: PTY, deviceKey: '' });
      calls = [];
      expect(await m.connectChoice(`raw:${PTY}`)).toBe(true);
      expect(calls.map(([n, a]) => [n, a])).toContainEqual(['OpenSerialPort', [PTY]]);
      expect(named('ConnectToDevice')).toEqual([]);
    });

    it('a listed port that disappears is still reset', async () => {
      const m = make();
      answers.GetSerialPorts = () => [];
      answers.GetSerialDevices = () => [{ ...laser, deviceKey: 'b', ports: ['/dev/ttyUSB1'], preferredPort: '/dev/ttyUSB1' }];
      await m.refresh();
      expect(named('ResetSerialConnection')).toHaveLength(1);
      expect(m.getState().connection).toBe('disconnected');
    });
  });
});
