// A native <dialog> shown as a modal while `open` holds, closed when it no longer does, and the
// close handler every dialog uses.
import { useEffect, useRef, type SyntheticEvent } from 'react';

export function useModalDialog(open: boolean) {
  const ref = useRef<HTMLDialogElement>(null);
  // What had the keyboard focus before the dialog opened: it gets it back once the dialog
  // closes, however it closes (its buttons, Escape, or the screen that opened it).
  const opener = useRef<Element | null>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open && !d.open) {
      opener.current = document.activeElement;
      d.showModal?.();
      takeFocus(d);
    }
    if (!open && d.open) {
      d.close();
      giveBack(d);
    }
  }, [open]);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    const closed = (e: Event) => e.target === d && giveBack(d);
    d.addEventListener('close', closed);
    return () => d.removeEventListener('close', closed);
  }, []);
  function giveBack(d: HTMLDialogElement) {
    const el = opener.current;
    opener.current = null;
    if (el instanceof HTMLElement && el.isConnected && !d.contains(el)) el.focus();
  }
  return ref;
}

const FOCUSABLE = '[autofocus], input:not([type="hidden"]), select, textarea, button, [href], [tabindex]:not([tabindex="-1"])';

/** The keyboard focus moves into an opened dialog: its first control, else the dialog itself. */
export function takeFocus(d: HTMLDialogElement): void {
  if (d.contains(document.activeElement) && document.activeElement !== d) return;
  const first = [...d.querySelectorAll<HTMLElement>(FOCUSABLE)].find((el) => !(el as HTMLInputElement).disabled && !el.closest('[hidden], details:not([open])'));
  if (first) return first.focus();
  if (!d.hasAttribute('tabindex')) d.tabIndex = -1;
  d.focus();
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
