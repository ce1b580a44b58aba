// Edit commands on the focused text field. The native menu owns Ctrl+Z, Ctrl+C and the rest, so
// the web view never sees those keys: the menu's action comes back here and acts on the field,
// with the window shell's clipboard.
import { clipboard } from '../backend';

const NON_TEXT_INPUTS = new Set(['range', 'checkbox', 'radio', 'button', 'submit', 'reset', 'color', 'file', 'image', 'hidden']);

/** Text inputs, text areas, selects and editable text; not sliders, boxes or buttons. */
export function isTextField(el: Element | null | undefined): boolean {
  if (!el) return false;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea' || tag === 'select') return true;
  if (tag === 'input') return !NON_TEXT_INPUTS.has(((el as HTMLInputElement).type || 'text').toLowerCase());
  if ((el as HTMLElement).isContentEditable === true) return true;
  const editable = el.getAttribute('contenteditable');
  return editable === '' || editable === 'true' || editable === 'plaintext-only';
}

export function focusedTextField(doc: Document = document): Element | null {
  const el = doc.activeElement;
  return isTextField(el) ? el : null;
}

type TextEdit = 'edit.undo' | 'edit.redo' | 'edit.cut' | 'edit.copy' | 'edit.paste' | 'edit.selectAll';

function isValueField(el: Element): el is HTMLInputElement | HTMLTextAreaElement {
  const tag = el.tagName.toLowerCase();
  return tag === 'textarea' || tag === 'input';
}

// Number, email and some other inputs have no text selection to read or replace (their
// selectionStart is null): an edit then acts on the whole value, as a select-all would.
function hasTextSelection(el: HTMLInputElement | HTMLTextAreaElement): boolean {
  try {
    return el.selectionStart !== null;
  } catch {
    return false;
  }
}

// Sets a field's value so that React's own value tracking sees the change.
function setWholeValue(el: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  const proto = el.tagName.toLowerCase() === 'textarea' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  const setter = Object.getOwnPropertyDescriptor(proto, 'value')?.set;
  if (setter) setter.call(el, text);
  else el.value = text;
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

function selectedText(el: Element): string {
  if (isValueField(el)) {
    if (!hasTextSelection(el)) return el.value;
    const start = el.selectionStart ?? 0;
    const end = el.selectionEnd ?? 0;
    return el.value.slice(Math.min(start, end), Math.max(start, end));
  }
  return el.ownerDocument.getSelection()?.toString() ?? '';
}

function exec(doc: Document, command: string, value?: string): boolean {
  try {
    return typeof doc.execCommand === 'function' && doc.execCommand(command, false, value);
  } catch {
    return false;
  }
}

// Replaces the selection; through the editing commands where they work so the field's own
// undo keeps the change, else directly with an input event so React sees it.
function replaceSelection(el: Element, text: string): void {
  if (isValueField(el) && !hasTextSelection(el)) return setWholeValue(el, text);
  if (exec(el.ownerDocument, text === '' ? 'delete' : 'insertText', text === '' ? undefined : text)) return;
  if (isValueField(el)) {
    const start = el.selectionStart ?? el.value.length;
    const end = el.selectionEnd ?? start;
    el.setRangeText(text, Math.min(start, end), Math.max(start, end), 'end');
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }
}

export async function editTextField(el: Element, edit: TextEdit): Promise<void> {
  const doc = el.ownerDocument;
  switch (edit) {
    case 'edit.undo':
      exec(doc, 'undo');
      return;
    case 'edit.redo':
      exec(doc, 'redo');
      return;
    case 'edit.selectAll':
      if (isValueField(el)) el.select();
      else doc.getSelection()?.selectAllChildren(el);
      return;
    case 'edit.copy':
    case 'edit.cut': {
      const text = selectedText(el);
      if (text === '') return;
      await clipboard.writeText(text);
      if (edit === 'edit.cut' && !(el as HTMLInputElement).readOnly) replaceSelection(el, '');
      return;
    }
    case 'edit.paste': {
      if ((el as HTMLInputElement).readOnly || el.tagName.toLowerCase() === 'select') return;
      const text = await clipboard.readText();
      if (text !== '') replaceSelection(el, text);
      return;
    }
  }
}
