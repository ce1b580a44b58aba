// What the update banner makes of the backend's update check: a newer version is offered only
// when one is available; "Update now" only when the backend has a download for this platform
// (otherwise the release notes are the way to it). Web addresses shown must be http(s).
import type { UpdateBanner } from './state';
import { createStore } from './store';

/** The release notes of the version offered: the way to download it by hand after a failure. */
export const updateReleaseNotes = createStore('');

export interface UpdateInfo {
  available?: boolean;
  currentVersion?: string;
  latestVersion?: string;
  downloadUrl?: string;
  releaseNotesUrl?: string;
}

/** An address the banner may link to: http or https only; '' otherwise. */
export function safeLink(url: unknown): string {
  if (typeof url !== 'string') return '';
  try {
    const u = new URL(url.trim());
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : '';
  } catch {
    return '';
  }
}

/** The banner for a check's answer; null when nothing is offered. */
export function bannerForUpdate(info: unknown): UpdateBanner | null {
  if (!info || typeof info !== 'object') return null;
  const i = info as UpdateInfo;
  if (i.available !== true) return null;
  return {
    phase: 'available',
    version: typeof i.latestVersion === 'string' ? i.latestVersion : '',
    releaseNotesUrl: safeLink(i.releaseNotesUrl),
    canInstall: typeof i.downloadUrl === 'string' && i.downloadUrl.trim() !== '',
  };
}
