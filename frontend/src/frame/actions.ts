// Named page actions, shared by the native menu, the keyboard and buttons.
//
// Use: a screen registers what it does for an action and removes it when it closes:
//   useEffect(() => onAction('edit.rotateCW', () => rotateSelection(90)), []);
// The most recent registration of a name handles it, so a dialog can take an action over while it
// is open and give it back by unsubscribing. `runAction('file.saveProject')` runs one from a button.
// A handler's rejected promise or thrown error becomes an error notice.
// `routeMenuAction(payload)` is what the frame does with each "menu:action" from the backend.
import type { MenuAction } from '../backend';
import { notifyError } from './notices';
import { editTextField, focusedTextField } from './textedit';

/** Every action type the native menu sends. */
export const MENU_ACTIONS = [
  'file.newProject',
  'file.openImage',
  'file.openProject',
  'file.openRecentProject',
  'file.saveProject',
  'file.saveProjectAs',
  'file.templateManager',
  'file.saveTemplate',
  'edit.undo',
  'edit.redo',
  'edit.cut',
  'edit.copy',
  'edit.paste',
  'edit.selectAll',
  'edit.rotateCW',
  'edit.rotateCCW',
  'edit.flipHorizontal',
  'edit.flipVertical',
  'view.zoomIn',
  'view.zoomOut',
  'view.resetView',
  'view.recenterView',
  'view.toggleGrid',
  'tools.materialTestGrid',
  'ports.refresh',
  'export.gcode',
  'export.previewSvg',
  'export.previewPng',
] as const;

export type MenuActionType = (typeof MENU_ACTIONS)[number];

/** Actions only the page's own keys and buttons start. */
export type PageOnlyAction = 'machine.toggleManualControls' | 'template.deleteGuide';

export type ActionType = MenuActionType | PageOnlyAction;

export interface ActionRequest {
  type: ActionType;
  /** The project to open, for "file.openRecentProject". */
  path?: string;
}

export type ActionHandler = (request: ActionRequest) => void | Promise<unknown>;

const handlers = new Map<ActionType, ActionHandler[]>();

export function onAction(type: ActionType, handler: ActionHandler): () => void {
  const list = handlers.get(type) ?? [];
  handlers.set(type, list);
  // A wrapper of its own, so registering one function twice still unsubscribes once each.
  const entry: ActionHandler = (r) => handler(r);
  list.push(entry);
  return () => {
    const i = list.indexOf(entry);
    if (i >= 0) list.splice(i, 1);
  };
}

/** Same as onAction, for names the native menu sends. */
export const onMenuAction = (type: MenuActionType, handler: ActionHandler): (() => void) => onAction(type, handler);

export function hasAction(type: ActionType): boolean {
  return (handlers.get(type)?.length ?? 0) > 0;
}

/** Runs the newest handler of `type`; false when none is registered. */
export function runAction(type: ActionType, path?: string): boolean {
  const list = handlers.get(type);
  const handler = list?.[list.length - 1];
  if (!handler) return false;
  const request: ActionRequest = path === undefined ? { type } : { type, path };
  try {
    const result = handler(request);
    if (result && typeof (result as Promise<unknown>).then === 'function') {
      (result as Promise<unknown>).then(undefined, (e) => notifyError(e));
    }
  } catch (e) {
    notifyError(e);
  }
  return true;
}

const KNOWN = new Set<string>(MENU_ACTIONS);

export function isMenuActionType(t: unknown): t is MenuActionType {
  return typeof t === 'string' && KNOWN.has(t);
}

const CANVAS_ONLY = new Set<MenuActionType>(['view.recenterView', 'view.toggleGrid']);
const TEXT_EDITS = new Set<MenuActionType>(['edit.undo', 'edit.redo', 'edit.cut', 'edit.copy', 'edit.paste', 'edit.selectAll']);

export interface RouteContext {
  activeView: 'canvas' | 'preview';
  /** The focused text field, if any (defaults to the document's). */
  textField?: Element | null;
}

export type RouteOutcome = 'ignored' | 'text-field' | 'handled' | 'unhandled';

/** Routes one "menu:action" payload. */
export function routeMenuAction(payload: unknown, ctx: RouteContext): RouteOutcome {
  if (typeof payload !== 'object' || payload === null) return 'ignored';
  const { type, path } = payload as Partial<MenuAction>;
  if (!isMenuActionType(type)) return 'ignored';
  if (CANVAS_ONLY.has(type) && ctx.activeView !== 'canvas') return 'ignored';
  if (TEXT_EDITS.has(type)) {
    const field = ctx.textField === undefined ? focusedTextField() : ctx.textField;
    if (field) {
      void editTextField(field, type as Parameters<typeof editTextField>[1]).catch((e) => notifyError(e));
      return 'text-field';
    }
  }
  if (type === 'file.openRecentProject' && (typeof path !== 'string' || path === '')) return 'ignored';
  return runAction(type, typeof path === 'string' ? path : undefined) ? 'handled' : 'unhandled';
}
