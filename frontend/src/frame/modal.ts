// A native <dialog> shown as a modal while `open` holds, closed when it no longer does, and the
// close handler every dialog uses.
import { useEffect, useRef, type SyntheticEvent } from 'react';

export function useModalDialog(open: boolean) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open && !d.open) d.showModal?.();
    if (!open && d.open) d.close();
  }, [open]);
  return ref;
}

/**
 * An onClose that acts only on the dialog's own "close". React hands the "close" of a dialog
 * opened inside another one to the outer dialog's onClose too, which would close both.
 */
export function ownClose(fn: () => void) {
  return (e: SyntheticEvent<HTMLDialogElement>) => {
    if (e.target === e.currentTarget) fn();
  };
}
