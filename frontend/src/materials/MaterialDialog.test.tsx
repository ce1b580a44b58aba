import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MaterialDialog } from './MaterialDialog';

vi.mock('../backend', async (importOriginal) => ({ ...(await importOriginal<typeof import('../backend')>()), call: vi.fn() }));
const backend = await import('../backend');
const call = backend.call as unknown as ReturnType<typeof vi.fn>;

describe('the materials dialog opening', () => {
  afterEach(cleanup);
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) { this.open = true; };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) { this.open = false; };

  it.each([
    ['loads', (settle: { ok: (v: unknown) => void }) => settle.ok({ materials: {}, categories: {}, operations: {} }), undefined],
    ['fails', (settle: { fail: (e: unknown) => void }) => settle.fail('database locked'), 'Failed to load materials: database locked'],
  ] as const)('says it is loading until the database %s', async (_how, finish, message) => {
    const settle = {} as { ok: (v: unknown) => void; fail: (e: unknown) => void };
    call.mockImplementation(() => new Promise((ok, fail) => Object.assign(settle, { ok, fail })));
    const page = render(<MaterialDialog open onClose={() => {}} />);
    expect(page.getByTestId('material-loading').textContent).toContain('Loading materials');
    await act(async () => {
      finish(settle as never);
    });
    expect(page.queryByTestId('material-loading')).toBeNull();
    expect(page.queryByTestId('material-message')?.textContent).toBe(message);
  });
});
