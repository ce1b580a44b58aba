// Elapsed and estimated times of a send: "%d seconds" below a minute, "%d min %d sec" below an
// hour, else "%d hr %d min".
export function formatSendTime(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  if (s < 60) return `${s} seconds`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} sec`;
  return `${Math.floor(s / 3600)} hr ${Math.floor((s % 3600) / 60)} min`;
}
