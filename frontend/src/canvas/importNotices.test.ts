import { afterEach, describe, expect, it } from 'vitest';
import { clearNotices, notices } from '../frame/notices';
import { listenForImportFailures, showImportWarnings } from './importNotices';

const shown = () => notices.get().map((n) => [n.kind, n.text]);

describe('import notices', () => {
  afterEach(() => clearNotices());

  it('shows each converter warning, and nothing when there is no list', () => {
    showImportWarnings(undefined);
    showImportWarnings('not a list');
    expect(shown()).toEqual([]);
    showImportWarnings(['1 text object(s) skipped', 'unsupported entity type (skipped) (3 times)']);
    expect(shown()).toEqual([
      ['warning', '1 text object(s) skipped'],
      ['warning', 'unsupported entity type (skipped) (3 times)'],
    ]);
  });

  it('shows a failed import as an error until unsubscribed', () => {
    const handlers = new Map<string, (...v: unknown[]) => void>();
    const subscribe = ((event: string, fn: (...v: unknown[]) => void) => {
      handlers.set(event, fn);
      return () => handlers.delete(event);
    }) as Parameters<typeof listenForImportFailures>[0];
    const off = listenForImportFailures(subscribe);
    handlers.get('import-failed')?.('DXF import failed: binary DXF files are not supported');
    expect(shown()).toEqual([['error', 'DXF import failed: binary DXF files are not supported']]);
    off();
    expect(handlers.has('import-failed')).toBe(false);
  });
});
