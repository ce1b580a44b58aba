import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_NOTICES, clearNotices, notices, notify, notifyError } from './notices';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  clearNotices();
  vi.useRealTimers();
});

describe('notices', () => {
  it('disappear after 4 s, 6 s with a button, or the time a screen gives', () => {
    notify({ kind: 'info', text: 'plain' });
    notify({ kind: 'warning', text: 'with button', action: { label: 'Undo', run: () => {} } });
    notify({ kind: 'success', text: 'longer', timeoutMs: 8000 });
    notify({ kind: 'error', text: 'sticky', timeoutMs: 0 });
    const texts = () => notices.get().map((n) => n.text);
    vi.advanceTimersByTime(4000);
    expect(texts()).toEqual(['with button', 'longer', 'sticky']);
    vi.advanceTimersByTime(2000);
    expect(texts()).toEqual(['longer', 'sticky']);
    vi.advanceTimersByTime(2000);
    expect(texts()).toEqual(['sticky']);
  });

  it('turns a failure into an error notice with its text', () => {
    notifyError('port busy', 'Connect failed');
    notifyError(new Error('boom'));
    notifyError('');
    expect(notices.get().map((n) => [n.kind, n.text])).toEqual([
      ['error', 'Connect failed: port busy'],
      ['error', 'boom'],
      ['error', 'Something went wrong.'],
    ]);
  });

  it('a notice that repeats one still shown replaces it, and stays its own time from then', () => {
    notify({ kind: 'warning', text: 'mixing', timeoutMs: 0 });
    notify({ kind: 'info', text: 'saved' });
    notify({ kind: 'warning', text: 'mixing', timeoutMs: 0 });
    // Another kind with the same text is another notice.
    notify({ kind: 'error', text: 'saved' });
    expect(notices.get().map((n) => [n.kind, n.text])).toEqual([['info', 'saved'], ['warning', 'mixing'], ['error', 'saved']]);
    vi.advanceTimersByTime(3000);
    notify({ kind: 'info', text: 'saved' });
    // The error is gone after its 4 s; the repeated info counts from when it came again.
    vi.advanceTimersByTime(3000);
    expect(notices.get().map((n) => [n.kind, n.text])).toEqual([['warning', 'mixing'], ['info', 'saved']]);
  });

  it('drops the oldest when too many stack up', () => {
    for (let i = 0; i < MAX_NOTICES + 2; i++) notify({ kind: 'info', text: `n${i}` });
    expect(notices.get().map((n) => n.text)).toEqual(['n2', 'n3', 'n4', 'n5', 'n6']);
  });
});
