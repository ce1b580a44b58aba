// Short messages shown at the page's corner, gone after a few seconds.
//
// Use: `notify({ kind: 'success', text: 'Saved' })`; a failed call: `notifyError(e)` or
// `notifyError(e, 'Export failed')`; a longer one: `notify({ kind: 'info', text, timeoutMs: 8000 })`;
// with a button: `notify({ kind: 'warning', text, action: { label: 'Undo', run } })` (6 s unless
// told). `notify` returns an id for `dismissNotice`. `<Notices/>` (mounted once by the frame)
// shows them.
import { errorText } from '../backend';
import { createStore } from './store';

export type NoticeKind = 'info' | 'success' | 'warning' | 'error';

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface NoticeInput {
  kind: NoticeKind;
  text: string;
  /** How long it stays; 0 keeps it until dismissed. */
  timeoutMs?: number;
  action?: NoticeAction;
}

export interface Notice extends NoticeInput {
  id: number;
}

export const NOTICE_TIMEOUT_MS = 4000;
export const NOTICE_WITH_ACTION_TIMEOUT_MS = 6000;
/** More than this many at once pushes the oldest out. */
export const MAX_NOTICES = 5;

export const notices = createStore<Notice[]>([]);

let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export function dismissNotice(id: number): void {
  const t = timers.get(id);
  if (t !== undefined) clearTimeout(t);
  timers.delete(id);
  notices.update((list) => (list.some((n) => n.id === id) ? list.filter((n) => n.id !== id) : list));
}

export function notify(input: NoticeInput): number {
  const id = nextId++;
  const timeout = input.timeoutMs ?? (input.action ? NOTICE_WITH_ACTION_TIMEOUT_MS : NOTICE_TIMEOUT_MS);
  const text = input.text.trim() === '' ? (input.kind === 'error' ? 'Something went wrong.' : '') : input.text;
  // A notice that repeats one still shown takes its place (and its time starts again) instead
  // of stacking a copy over the page.
  for (const twin of notices.get().filter((n) => n.kind === input.kind && n.text === text)) dismissNotice(twin.id);
  const list = [...notices.get(), { ...input, text, id }];
  for (const old of list.splice(0, Math.max(0, list.length - MAX_NOTICES))) dismissNotice(old.id);
  notices.set(list);
  if (timeout > 0) timers.set(id, setTimeout(() => dismissNotice(id), timeout));
  return id;
}

/** An error notice with the failure's text, after `context` when given ("Export failed: ..."). */
export function notifyError(e: unknown, context?: string): number {
  const text = errorText(e);
  return notify({ kind: 'error', text: context ? `${context}: ${text}` : text });
}

export function clearNotices(): void {
  for (const n of notices.get()) dismissNotice(n.id);
}
