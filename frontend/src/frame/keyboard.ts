// The page's own shortcuts. In the application the native menu holds its accelerators (Ctrl+O is
// its Import File, Ctrl+Z its Undo...): those reach the page as "menu:action" and the page
// leaves the key alone. In a plain browser, where there is no menu, the page's handler covers
// them.
//
// Use: the frame calls `startKeyboard()` once; screens register the actions (see actions.ts),
// e.g. onAction('machine.toggleManualControls', ...).
import type { ActionType } from './actions';
import { runAction } from './actions';
import { isTextField } from './textedit';

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface KeyContext {
  /** A text field has the focus. */
  textField: boolean;
  /** The native menu is there (the page runs in the application). */
  nativeMenu: boolean;
}

/** Chords with a native menu accelerator: "ctrl+" (and "shift+") and the lower-case key. */
export const NATIVE_MENU_CHORDS = new Set([
  'ctrl+n', 'ctrl+o', 'ctrl+shift+o', 'ctrl+s', 'ctrl+shift+s', 'ctrl+q', 'ctrl+e',
  'ctrl+z', 'ctrl+shift+z', 'ctrl+x', 'ctrl+c', 'ctrl+v', 'ctrl+a',
  'ctrl+shift+r', 'ctrl+shift+e', 'ctrl+shift+h', 'ctrl+shift+j',
  'ctrl+=', 'ctrl+-', 'ctrl+0', 'ctrl+g',
]);

export function chordOf(e: KeyInput): string {
  const mod = e.ctrlKey || e.metaKey;
  return `${mod ? 'ctrl+' : ''}${e.shiftKey ? 'shift+' : ''}${e.key.toLowerCase()}`;
}

/** The action a key press starts in the page, or null when the page leaves it alone. */
export function shortcutAction(e: KeyInput, ctx: KeyContext): ActionType | null {
  if (e.altKey) return null;
  const mod = e.ctrlKey || e.metaKey;
  if (!mod) {
    if ((e.key === 'Delete' || e.key === 'Backspace') && !e.shiftKey && !ctx.textField) return 'template.deleteGuide';
    return null;
  }
  if (ctx.nativeMenu && NATIVE_MENU_CHORDS.has(chordOf(e))) return null;
  const key = e.key.toLowerCase();
  switch (key) {
    case 'z':
      if (ctx.textField) return null;
      return e.shiftKey ? 'edit.redo' : 'edit.undo';
    case 'y':
      return ctx.textField || e.shiftKey ? null : 'edit.redo';
    case 's':
      return e.shiftKey ? null : 'file.saveProject';
    case 'o':
      return e.shiftKey ? null : 'file.openProject';
    case 'm':
      return e.shiftKey ? null : 'machine.toggleManualControls';
    default:
      return null;
  }
}

// Keys whose browser meaning (save page, open file) must not run even with no handler.
const ALWAYS_PREVENT = new Set<ActionType>(['file.saveProject', 'file.openProject']);

/** Listens on `target` (the window); returns the unsubscribe. */
export function startKeyboard(nativeMenu: () => boolean, target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing) return;
    const action = shortcutAction(e, { textField: isTextField(target.document.activeElement), nativeMenu: nativeMenu() });
    if (!action) return;
    const handled = runAction(action);
    if (handled || ALWAYS_PREVENT.has(action)) e.preventDefault();
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
