import { afterEach, describe, expect, it, vi } from 'vitest';
import { onAction, routeMenuAction, runAction, type ActionRequest } from './actions';
import { clearNotices, notices } from './notices';

const offs: (() => void)[] = [];
afterEach(() => {
  offs.splice(0).forEach((off) => off());
  clearNotices();
  delete window.quorvel;
  document.body.innerHTML = '';
});

function record(type: Parameters<typeof onAction>[0]) {
  const seen: ActionRequest[] = [];
  offs.push(onAction(type, (r) => void seen.push(r)));
  return seen;
}

describe('menu action routing', () => {
  const canvas = { activeView: 'canvas' as const, textField: null };
  const preview = { activeView: 'preview' as const, textField: null };
  const cases: [string, unknown, typeof canvas | typeof preview, string][] = [
    ['a known action', { type: 'edit.rotateCW' }, canvas, 'handled'],
    ['an unknown type', { type: 'edit.teleport' }, canvas, 'ignored'],
    ['no type', { path: '/a' }, canvas, 'ignored'],
    ['a type that is not text', { type: 5 }, canvas, 'ignored'],
    ['not an object', 'file.newProject', canvas, 'ignored'],
    ['null', null, canvas, 'ignored'],
    ['grid toggle on the canvas', { type: 'view.toggleGrid' }, canvas, 'handled'],
    ['grid toggle while the preview shows', { type: 'view.toggleGrid' }, preview, 'ignored'],
    ['recenter while the preview shows', { type: 'view.recenterView' }, preview, 'ignored'],
    ['zoom works in the preview too', { type: 'view.zoomIn' }, preview, 'handled'],
    ['recent project without a path', { type: 'file.openRecentProject' }, canvas, 'ignored'],
    ['recent project with a path', { type: 'file.openRecentProject', path: '/p/a.lproj' }, canvas, 'handled'],
    ['no screen registered', { type: 'tools.materialTestGrid' }, canvas, 'unhandled'],
  ];
  it.each(cases)('%s', (_name, payload, ctx, want) => {
    const seen = [record('edit.rotateCW'), record('view.toggleGrid'), record('view.recenterView'), record('view.zoomIn'), record('file.openRecentProject')];
    expect(routeMenuAction(payload, ctx)).toBe(want);
    expect(seen.flat().length).toBe(want === 'handled' ? 1 : 0);
  });

  it('passes the recent project path to the handler', () => {
    const seen = record('file.openRecentProject');
    routeMenuAction({ type: 'file.openRecentProject', path: '/p/a.lproj' }, { activeView: 'canvas', textField: null });
    expect(seen).toEqual([{ type: 'file.openRecentProject', path: '/p/a.lproj' }]);
  });

  it('gives an action to its newest handler and back when that one leaves', () => {
    const older = record('edit.undo');
    const newer: ActionRequest[] = [];
    const off = onAction('edit.undo', (r) => void newer.push(r));
    runAction('edit.undo');
    off();
    off();
    runAction('edit.undo');
    expect([older.length, newer.length]).toEqual([1, 1]);
  });

  it('shows a failing handler as an error notice', async () => {
    offs.push(onAction('export.gcode', () => Promise.reject('disk full')));
    offs.push(
      onAction('file.saveProject', () => {
        throw new Error('no path');
      }),
    );
    runAction('export.gcode');
    runAction('file.saveProject');
    await vi.waitFor(() => expect(notices.get().map((n) => [n.kind, n.text])).toEqual([
      ['error', 'no path'],
      ['error', 'disk full'],
    ]));
  });
});

describe('edit actions on a focused text field', () => {
  function bridgeClipboard(initial: string) {
    const clip = { text: initial };
    window.quorvel = {
      call: async () => null,
      on: () => () => {},
      clipboard: { readText: async () => clip.text, writeText: async (t: string) => void (clip.text = t) },
    };
    return clip;
  }

  function field(html: string): HTMLElement {
    document.body.innerHTML = html;
    const el = document.body.firstElementChild as HTMLElement;
    el.focus();
    return el;
  }

  it('copies, cuts and pastes the field text through the shell clipboard, not the canvas', async () => {
    const clip = bridgeClipboard('');
    const canvasCopy = record('edit.copy');
    const canvasPaste = record('edit.paste');
    const input = field('<input type="text" value="Hello world">') as HTMLInputElement;
    input.setSelectionRange(0, 5);
    expect(routeMenuAction({ type: 'edit.copy' }, { activeView: 'canvas' })).toBe('text-field');
    await vi.waitFor(() => expect(clip.text).toBe('Hello'));
    expect(input.value).toBe('Hello world');

    routeMenuAction({ type: 'edit.cut' }, { activeView: 'canvas' });
    await vi.waitFor(() => expect(input.value).toBe(' world'));

    clip.text = 'Goodbye';
    input.setSelectionRange(0, 0);
    routeMenuAction({ type: 'edit.paste' }, { activeView: 'canvas' });
    await vi.waitFor(() => expect(input.value).toBe('Goodbye world'));
    expect([canvasCopy.length, canvasPaste.length]).toEqual([0, 0]);
  });

  it('copies, cuts and pastes a number field through the menu (it has no text selection)', async () => {
    const clip = bridgeClipboard('');
    const input = field('<input type="number" value="1250">') as HTMLInputElement;
    const typed: string[] = [];
    input.addEventListener('input', () => typed.push(input.value));
    routeMenuAction({ type: 'edit.copy' }, { activeView: 'canvas' });
    await vi.waitFor(() => expect(clip.text).toBe('1250'));
    routeMenuAction({ type: 'edit.cut' }, { activeView: 'canvas' });
    await vi.waitFor(() => expect(input.value).toBe(''));
    clip.text = '800';
    routeMenuAction({ type: 'edit.paste' }, { activeView: 'canvas' });
    await vi.waitFor(() => expect(input.value).toBe('800'));
    expect(typed).toEqual(['', '800']);
  });

  it('selects the whole text of a text area', () => {
    bridgeClipboard('');
    const area = field('<textarea>two\nlines</textarea>') as HTMLTextAreaElement;
    routeMenuAction({ type: 'edit.selectAll' }, { activeView: 'canvas' });
    expect([area.selectionStart, area.selectionEnd]).toEqual([0, 9]);
  });

  it.each([
    ['a slider', '<input type="range">'],
    ['a check box', '<input type="checkbox">'],
    ['a button', '<button>Go</button>'],
  ])('leaves edits to the canvas while %s has the focus', (_name, html) => {
    bridgeClipboard('');
    const canvasSelectAll = record('edit.selectAll');
    field(html);
    expect(routeMenuAction({ type: 'edit.selectAll' }, { activeView: 'canvas' })).toBe('handled');
    expect(canvasSelectAll).toHaveLength(1);
  });

  it('counts a select and editable text as text fields', () => {
    bridgeClipboard('');
    const canvasUndo = record('edit.undo');
    field('<select><option>a</option></select>');
    expect(routeMenuAction({ type: 'edit.undo' }, { activeView: 'canvas' })).toBe('text-field');
    field('<div contenteditable="true" tabindex="0">text</div>');
    expect(routeMenuAction({ type: 'edit.undo' }, { activeView: 'canvas' })).toBe('text-field');
    expect(canvasUndo).toHaveLength(0);
  });
});
