import { afterEach, describe, expect, it, vi } from 'vitest';
import { call, callByName, callEarly, callOnce, errorText, on, waitForBackend, type QuorvelBridge } from './backend';

function fakeBridge(reply: (name: string, args: unknown[]) => Promise<unknown>) {
  const listeners = new Map<string, Set<(...v: unknown[]) => void>>();
  const b: QuorvelBridge & { emit(event: string, ...values: unknown[]): void } = {
    call: (name, ...args) => reply(name, args),
    on(event, fn) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const entry = (...v: unknown[]) => fn(...v);
      set.add(entry);
      return () => set.delete(entry);
    },
    clipboard: { readText: async () => '', writeText: async () => {} },
    emit(event, ...values) {
      for (const fn of listeners.get(event) ?? []) fn(...values);
    },
  };
  return b;
}

afterEach(() => {
  delete window.quorvel;
  vi.useRealTimers();
});

describe('backend', () => {
  it('passes positional arguments and the reply through', async () => {
    const seen: unknown[] = [];
    window.quorvel = fakeBridge(async (name, args) => {
      seen.push(name, args);
      return name === 'GetVersion' ? '1.2.3' : null;
    });
    await expect(call('GetVersion')).resolves.toBe('1.2.3');
    await call('AddRecentProject', '/p/a.lproj', 'a');
    expect(seen).toEqual(['GetVersion', [], 'AddRecentProject', ['/p/a.lproj', 'a']]);
  });

  it('rejects with the error text when the call fails or the backend is absent', async () => {
    await expect(call('GetVersion')).rejects.toBe('the backend is not available');
    window.quorvel = fakeBridge(() => Promise.reject('save dialog error: boom'));
    const failure = await call('SavePerfReport', '{}').catch((e: unknown) => errorText(e));
    expect(failure).toBe('save dialog error: boom');
    expect(errorText(new Error('x'))).toBe('x');
  });

  it('unsubscribes one listener only', () => {
    const b = fakeBridge(async () => null);
    window.quorvel = b;
    const a: string[] = [];
    const offA = on('menu:action', (m) => a.push(`a:${m.type}`));
    on('menu:action', (m) => a.push(`b:${m.type}`));
    b.emit('menu:action', { type: 'edit.undo' });
    offA();
    b.emit('menu:action', { type: 'edit.redo' });
    expect(a).toEqual(['a:edit.undo', 'b:edit.undo', 'b:edit.redo']);
  });

  it('waits for the bound object, at most the time given', async () => {
    vi.useFakeTimers();
    const late = waitForBackend(7000, 50);
    vi.advanceTimersByTime(1000);
    window.quorvel = fakeBridge(async () => null);
    vi.advanceTimersByTime(50);
    await expect(late).resolves.toBe(true);

    delete window.quorvel;
    const never = waitForBackend(7000, 50);
    vi.advanceTimersByTime(7050);
    await expect(never).resolves.toBe(false);
  });
});

describe('calling by name', () => {
  it('names the missing operation, and passes other failures through', async () => {
    window.quorvel = fakeBridge(async (name) => {
      if (name === 'RunRuidaCommand') throw 'unknown operation RunRuidaCommand';
      if (name === 'SaveRdFile') throw 'disk full';
      return 'ok';
    });
    await expect(callByName('RunRuidaCommand', 'x')).rejects.toBe('Backend method not available: RunRuidaCommand');
    await expect(callByName('SaveRdFile')).rejects.toBe('disk full');
    await expect(callByName('GetVersion')).resolves.toBe('ok');
  });

  it('gives up after waiting for a bridge that never comes', async () => {
    vi.useFakeTimers();
    const p = callByName('GetVersion');
    const caught = p.catch((e) => e);
    await vi.advanceTimersByTimeAsync(5100);
    expect(await caught).toBe('Backend method not available: GetVersion');
  });
});

describe('early calls', () => {
  it('hands an early answer to the first taker with the same arguments; others call anew', async () => {
    const made: string[] = [];
    window.quorvel = fakeBridge(async (name, args) => {
      made.push(`${name}${JSON.stringify(args)}`);
      return `${name}#${made.length}`;
    });
    callEarly('GetVersion');
    callEarly('SetWindowTitle', 'a');
    expect(made).toEqual(['GetVersion[]', 'SetWindowTitle["a"]']);
    await expect(callOnce('GetVersion')).resolves.toBe('GetVersion#1');
    await expect(callOnce('SetWindowTitle', 'b')).resolves.toBe('SetWindowTitle#3');
    await expect(callOnce('SetWindowTitle', 'a')).resolves.toBe('SetWindowTitle#2');
    await expect(callOnce('GetVersion')).resolves.toBe('GetVersion#4');
    expect(made).toHaveLength(4);
  });

  it('keeps an early failure for its taker without an unhandled rejection, and makes none without a backend', async () => {
    const unhandled: unknown[] = [];
    const onUnhandled = (e: PromiseRejectionEvent) => unhandled.push(e.reason);
    window.addEventListener('unhandledrejection', onUnhandled);
    callEarly('GetVersion');
    await expect(callOnce('GetVersion')).rejects.toBe('the backend is not available');

    window.quorvel = fakeBridge(() => Promise.reject('store locked'));
    callEarly('GetVersion');
    await new Promise((r) => setTimeout(r, 0));
    await expect(callOnce('GetVersion')).rejects.toBe('store locked');
    window.removeEventListener('unhandledrejection', onUnhandled);
    expect(unhandled).toEqual([]);
  });
});
