// Backend events that one screen at a time takes: the newest claim receives it, and when that
// screen lets go the one before gets it again. "image-selected" is one: the canvas places the
// picture, unless the multi-image picker is open and claims it.
//
// Use: useEffect(() => claimEvent('image-selected', (dataUrl, svg, kind) => place(...)), []);
// The frame makes the one backend subscription per claimable event (`startClaims()`).
// Events that every listener should hear (progress, status, position) use `on` from backend.ts.
import { on, type Events } from '../backend';

export type ClaimableEvent = 'image-selected';
export const CLAIMABLE_EVENTS: readonly ClaimableEvent[] = ['image-selected'];

type Handler<K extends ClaimableEvent> = (...values: Events[K]) => void;

const claims = new Map<ClaimableEvent, Handler<ClaimableEvent>[]>();

export function claimEvent<K extends ClaimableEvent>(event: K, handler: Handler<K>): () => void {
  const list = claims.get(event) ?? [];
  claims.set(event, list);
  const entry: Handler<ClaimableEvent> = (...v) => (handler as Handler<ClaimableEvent>)(...v);
  list.push(entry);
  return () => {
    const i = list.indexOf(entry);
    if (i >= 0) list.splice(i, 1);
  };
}

/** Hands one event to its newest claim; false when nobody holds it. */
export function deliverClaimed<K extends ClaimableEvent>(event: K, ...values: Events[K]): boolean {
  const list = claims.get(event);
  const top = list?.[list.length - 1];
  if (!top) return false;
  (top as (...v: unknown[]) => void)(...values);
  return true;
}

export function startClaims(subscribe: typeof on = on): () => void {
  const offs = CLAIMABLE_EVENTS.map((event) => subscribe(event, (...v) => deliverClaimed(event, ...v)));
  return () => offs.forEach((off) => off());
}
