// The update banner under the top bar: download progress, installing, or the update's error.
// Dismissing it keeps it hidden for a day, across restarts.
import { X } from 'lucide-react';
import { setPref } from '../prefs/prefs';
import { updateBanner, updateBannerSuppressed } from './state';
import { useStore } from './store';

export function dismissUpdateBanner(now: number = Date.now()): void {
  setPref('updateDismissedAt', now);
  updateBannerSuppressed.set(true);
}

export default function UpdateBanner() {
  const banner = useStore(updateBanner);
  const suppressed = useStore(updateBannerSuppressed);
  if (banner.phase === 'hidden' || (suppressed && banner.phase !== 'installing')) return null;
  const text =
    banner.phase === 'downloading'
      ? `Downloading update… ${banner.percent}%`
      : banner.phase === 'installing'
        ? 'Installing update…'
        : `Update failed: ${banner.message}`;
  return (
    <div
      role="status"
      data-testid="update-banner"
      className={`flex items-center gap-3 px-3 py-1 text-sm ${banner.phase === 'error' ? 'bg-error text-error-content' : 'bg-info text-info-content'}`}
    >
      <span className="flex-1">{text}</span>
      {banner.phase !== 'error' && <progress className="progress w-40" value={banner.percent} max={100} />}
      <button className="btn btn-ghost btn-xs btn-square" aria-label="Dismiss" onClick={() => dismissUpdateBanner()}>
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}
