// The host's page runtime (internal/platform/page_runtime/runtime.js), run in a page with a
// stand-in for WebKit's message handler.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import script from '../../internal/platform/page_runtime/runtime.js?raw';

type Runtime = {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  on(event: string, fn: (...values: unknown[]) => void): () => void;
  clipboard: { readText(): Promise<string>; writeText(text: string): Promise<void>; readImage(): Promise<string> };
};

const sent: unknown[] = [];
let reply: (message: { kind: string; name?: string }) => Promise<unknown>;
let runtime: Runtime;
let dispatch: (name: string, values: unknown[]) => void;

beforeAll(() => {
  const page = window as unknown as Record<string, unknown>;
  page.webkit = {
    messageHandlers: {
      quorvel: {
        postMessage(text: string) {
          const message = JSON.parse(text);
          sent.push(message);
          return reply(message);
        },
      },
    },
  };
  new Function(script)();
  runtime = page.quorvel as Runtime;
  dispatch = page.__quorvelDispatch as typeof dispatch;
});

describe('page runtime', () => {
  it('sends calls as JSON and gives back the reply, an empty reply as null and a failure as its text', async () => {
    reply = async (m) => (m.name === 'Echo' ? JSON.stringify({ ok: 1 }) : m.name === 'Nothing' ? '' : Promise.reject(new Error('no such operation')));
    await expect(runtime.call('Echo', 1, undefined, 'a')).resolves.toEqual({ ok: 1 });
    expect(sent.at(-1)).toEqual({ kind: 'call', name: 'Echo', args: [1, null, 'a'] });
    await expect(runtime.call('Nothing')).resolves.toBeNull();
    await expect(runtime.call('Missing')).rejects.toBe('no such operation');
    // An argument JSON cannot carry is refused before anything is sent.
    const count = sent.length;
    await expect(runtime.call('Echo', 10n)).rejects.toMatch(/BigInt/);
    expect(sent.length).toBe(count);
  });

  it('delivers events to every listener, past one that throws, and not after unsubscribing', () => {
    const first = vi.fn(() => {
      throw new Error('listener fault');
    });
    const second = vi.fn();
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    const offFirst = runtime.on('stream-status', first);
    const offSecond = runtime.on('stream-status', second);
    dispatch('stream-status', ['running', 3]);
    expect(second).toHaveBeenCalledWith('running', 3);
    offFirst();
    offSecond();
    dispatch('stream-status', ['done']);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
    dispatch('no-listener', []);
    quiet.mockRestore();
  });

  it('reads the clipboard as text, with anything else read as empty', async () => {
    reply = async (m) => (m.kind === 'clipboard.read' ? JSON.stringify('copied') : m.kind === 'clipboard.readImage' ? JSON.stringify(null) : '');
    await expect(runtime.clipboard.readText()).resolves.toBe('copied');
    await expect(runtime.clipboard.readImage()).resolves.toBe('');
    await expect(runtime.clipboard.writeText('x')).resolves.toBeUndefined();
    expect(sent.at(-1)).toEqual({ kind: 'clipboard.write', text: 'x' });
  });
});
