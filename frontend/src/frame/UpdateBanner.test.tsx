import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import UpdateBanner from './UpdateBanner';
import { updateBanner, updateBannerSuppressed } from './state';
import { updateReleaseNotes } from './update';

afterEach(() => {
  cleanup();
  updateBanner.set({ phase: 'hidden' });
  updateBannerSuppressed.set(false);
  updateReleaseNotes.set('');
});

describe('update banner', () => {
  it.each([
    ['with a download', true, true],
    ['without a download', false, false],
  ])('offers Update now only %s', (_name, canInstall, offered) => {
    updateBanner.set({ phase: 'available', version: '2.0.0', releaseNotesUrl: 'https://example.com/n', canInstall });
    const v = render(<UpdateBanner />);
    expect(v.getByTestId('update-banner').textContent).toContain('Quorvel 2.0.0 is available.');
    expect(v.queryByTestId('update-now') !== null).toBe(offered);
    expect(v.getByTestId('update-release-notes').getAttribute('href')).toBe('https://example.com/n');
  });

  it('links the release notes for a manual download after a failed update, and hides when dismissed', () => {
    updateReleaseNotes.set('https://example.com/n');
    updateBanner.set({ phase: 'error', message: 'checksum mismatch', percent: 0 });
    const v = render(<UpdateBanner />);
    expect(v.getByTestId('update-banner').textContent).toContain('Update failed: checksum mismatch');
    expect(v.getByTestId('update-manual').getAttribute('href')).toBe('https://example.com/n');
    v.getByTestId('update-dismiss').click();
    v.rerender(<UpdateBanner />);
    expect(v.queryByTestId('update-banner')).toBeNull();
  });
});
