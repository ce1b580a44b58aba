import { afterEach, describe, expect, it } from 'vitest';
import { onAction } from './actions';
import { shortcutAction, startKeyboard, type KeyInput } from './keyboard';

const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});
const ctrl = (k: string, shift = false) => key(k, { ctrlKey: true, shiftKey: shift });

describe('page shortcuts', () => {
  const browser = { textField: false, nativeMenu: false };
  const browserTyping = { textField: true, nativeMenu: false };
  const app = { textField: false, nativeMenu: true };
  const cases: [string, KeyInput, typeof browser, string | null][] = [
    ['undo', ctrl('z'), browser, 'edit.undo'],
    ['undo with command', key('z', { metaKey: true }), browser, 'edit.undo'],
    ['redo with shift', ctrl('Z', true), browser, 'edit.redo'],
    ['redo with Y', ctrl('y'), browser, 'edit.redo'],
    ['undo left to the text field', ctrl('z'), browserTyping, null],
    ['redo left to the text field', ctrl('y'), browserTyping, null],
    ['save', ctrl('s'), browser, 'file.saveProject'],
    ['save while typing', ctrl('s'), browserTyping, 'file.saveProject'],
    ['open a project', ctrl('o'), browser, 'file.openProject'],
    ['manual controls', ctrl('m'), browser, 'machine.toggleManualControls'],
    ['delete a guide', key('Delete'), browser, 'template.deleteGuide'],
    ['backspace deletes a guide', key('Backspace'), browser, 'template.deleteGuide'],
    ['delete while typing', key('Delete'), browserTyping, null],
    ['a plain letter', key('s'), browser, null],
    ['alt chords', key('s', { ctrlKey: true, altKey: true }), browser, null],
    // In the application the native menu holds these keys and sends its own action.
    ['menu holds Ctrl+O (Import File)', ctrl('o'), app, null],
    ['menu holds Ctrl+S', ctrl('s'), app, null],
    ['menu holds Ctrl+Z', ctrl('z'), app, null],
    ['menu holds Ctrl+Shift+Z', ctrl('z', true), app, null],
    ['Ctrl+Y has no menu item', ctrl('y'), app, 'edit.redo'],
    ['Ctrl+M has no menu item', ctrl('m'), app, 'machine.toggleManualControls'],
    ['Delete has no menu item', key('Delete'), app, 'template.deleteGuide'],
  ];
  it.each(cases)('%s', (_name, e, ctx, want) => {
    expect(shortcutAction(e, ctx)).toBe(want);
  });
});

describe('keyboard listener', () => {
  const offs: (() => void)[] = [];
  afterEach(() => {
    offs.splice(0).forEach((off) => off());
    document.body.innerHTML = '';
  });

  const press = (k: string, init: KeyboardEventInit = {}) => {
    const e = new KeyboardEvent('keydown', { key: k, cancelable: true, bubbles: true, ...init });
    window.dispatchEvent(e);
    return e;
  };

  it('runs the action and keeps the browser from its own save or open', () => {
    const saved: string[] = [];
    offs.push(onAction('file.saveProject', (r) => void saved.push(r.type)));
    offs.push(startKeyboard(() => false));
    expect(press('s', { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(press('o', { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(saved).toEqual(['file.saveProject']);
    // Delete with no guide handler keeps its normal meaning.
    expect(press('Delete').defaultPrevented).toBe(false);
  });

  it('stops listening when unsubscribed', () => {
    const seen: string[] = [];
    offs.push(onAction('machine.toggleManualControls', (r) => void seen.push(r.type)));
    const off = startKeyboard(() => true);
    press('m', { ctrlKey: true });
    off();
    press('m', { ctrlKey: true });
    expect(seen).toHaveLength(1);
  });

  it('hears a focused text field as typing', () => {
    const undone: string[] = [];
    offs.push(onAction('edit.undo', (r) => void undone.push(r.type)));
    offs.push(startKeyboard(() => false));
    document.body.innerHTML = '<input type="text">';
    (document.body.firstElementChild as HTMLInputElement).focus();
    press('z', { ctrlKey: true });
    expect(undone).toHaveLength(0);
  });
});
