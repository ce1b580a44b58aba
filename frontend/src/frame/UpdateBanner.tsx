// The update banner under the top bar: a newer version with its release notes and "Update now",
// then download progress, installing, or the update's error. Dismissing it keeps it hidden for a
// day, across restarts.
import { X } from 'lucide-react';
import { call, errorText } from '../backend';
import { setPref } from '../prefs/prefs';
import { updateBanner, updateBannerSuppressed } from './state';
import { useStore } from './store';
import { updateReleaseNotes } from './update';

export function dismissUpdateBanner(now: number = Date.now()): void {
  setPref('updateDismissedAt', now);
  updateBannerSuppressed.set(true);
}

/** Starts the download; progress, installing and errors arrive as update events. */
export function updateNow(): void {
  updateBanner.set({ phase: 'downloading', percent: 0 });
  call('DownloadAndInstallUpdate').catch((e) => {
    // The error event normally came first; a call that failed before it still shows.
    if (updateBanner.get().phase !== 'error') updateBanner.set({ phase: 'error', message: errorText(e), percent: 0 });
  });
}

/** `onUpdate`: what "Update now" does (the page checks that updating is safe first). */
export default function UpdateBanner({ onUpdate }: { onUpdate?: () => unknown } = {}) {
  const banner = useStore(updateBanner);
  const suppressed = useStore(updateBannerSuppressed);
  const manualLink = useStore(updateReleaseNotes);
  if (banner.phase === 'hidden' || (suppressed && banner.phase !== 'installing')) return null;
  const link = (url: string, label: string, testId: string) =>
    url ? (
      <a className="link" href={url} target="_blank" rel="noreferrer" data-testid={testId}>
        {label}
      </a>
    ) : null;
  return (
    <div
      role="status"
      data-testid="update-banner"
      data-phase={banner.phase}
      className={`flex items-center gap-3 px-3 py-1 text-sm ${banner.phase === 'error' ? 'bg-error text-error-content' : 'bg-info text-info-content'}`}
    >
      {banner.phase === 'available' && (
        <>
          <span className="flex-1">Quorvel {banner.version} is available.</span>
          {link(banner.releaseNotesUrl, 'Release notes', 'update-release-notes')}
          {banner.canInstall && (
            <button className="btn btn-xs" data-testid="update-now" onClick={() => void (onUpdate ?? updateNow)()}>
              Update now
            </button>
          )}
        </>
      )}
      {banner.phase === 'downloading' && (
        <>
          <span className="flex-1">Downloading update… {banner.percent}%</span>
          <progress className="progress w-40" value={banner.percent} max={100} />
        </>
      )}
      {banner.phase === 'installing' && (
        <>
          <span className="flex-1">Installing update…</span>
          <progress className="progress w-40" value={100} max={100} />
        </>
      )}
      {banner.phase === 'error' && (
        <>
          <span className="flex-1">Update failed: {banner.message}</span>
          {link(manualLink, 'Download manually', 'update-manual')}
        </>
      )}
      <button className="btn btn-ghost btn-xs btn-square" aria-label="Dismiss" data-testid="update-dismiss" onClick={() => dismissUpdateBanner()}>
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}
