// The custom shape drawn point by point on the canvas: click to add corners, click the first
// corner again (or press Enter) to close it, Enter with two corners makes a line, Escape drops
// it, Ctrl+Z takes back the last corner. The finished shape is one vector object, added as one
// undo step (or a template outline while the template editor is on).

import type { Rect } from './model';
import { svgPicture } from './imports';
import { DEFAULT_SHAPE_STYLE, TEMPLATE_OUTLINE_STYLE, type ShapeStyle } from './shapes';
import type { DesignStore } from './store';
import { addSvgOutlineGuide } from './TemplateEditor';
import { notice } from './notify';
import { onAction } from '../frame/actions';
import { isTextField } from '../frame/textedit';

export interface Pt {
  x: number;
  y: number;
}

/** A click this close to a corner (screen pixels) lands on it. */
export const CLOSE_PX = 8;
/** Most corners of one shape; later clicks are ignored. */
export const MAX_POINTS = 500;

export const TOO_FEW_POINTS = 'A custom shape needs at least two points.';
export const TOO_MANY_POINTS = `A custom shape has at most ${MAX_POINTS} points: press Enter to finish it.`;
export const CUSTOM_SHAPE_HINT = 'Click to add points. Click the first point or press Enter to finish, Esc to cancel, Ctrl+Z to remove the last point.';

export type Step =
  | { kind: 'click'; at: Pt; zoom: number }
  | { kind: 'undo' }
  | { kind: 'enter' }
  | { kind: 'escape' };

export interface StepResult {
  points: Pt[];
  /** The drawing ended: a shape to add (closed or an open line), or nothing. */
  done?: { points: Pt[]; closed: boolean } | 'cancelled';
  note?: string;
}

const near = (a: Pt, b: Pt, d: number) => Math.hypot(a.x - b.x, a.y - b.y) <= d;

/** One step of the drawing: the corners so far and what the step made of them. */
export function stepCustomShape(points: Pt[], step: Step): StepResult {
  switch (step.kind) {
    case 'click': {
      const reach = CLOSE_PX / Math.max(step.zoom, 0.1);
      if (points.length >= 3 && near(step.at, points[0], reach)) return { points, done: { points, closed: true } };
      // A second click on the last corner (a double click) adds nothing.
      if (points.length > 0 && near(step.at, points[points.length - 1], reach)) return { points };
      if (points.length >= MAX_POINTS) return { points, note: TOO_MANY_POINTS };
      return { points: [...points, step.at] };
    }
    case 'undo':
      return { points: points.slice(0, -1) };
    case 'enter':
      if (points.length >= 3) return { points, done: { points, closed: true } };
      if (points.length === 2) return { points, done: { points, closed: false } };
      return { points, done: 'cancelled', note: TOO_FEW_POINTS };
    case 'escape':
      return { points, done: 'cancelled' };
  }
}

function fmt(v: number): string {
  return String(Math.round(v * 1000) / 1000);
}

const colour = (c: string) => (/^#[0-9a-f]{3,8}$/i.test(c) || c === 'none' ? c : '#000000');

/**
 * The shape as SVG in its own pixels and the box it takes on the canvas: the corners' bounds
 * grown by half the stroke, so the border is not cut off, and at least one pixel each way.
 */
export function customShapeMarkup(points: Pt[], closed: boolean, style: ShapeStyle = DEFAULT_SHAPE_STYLE): { markup: string; box: Rect } | undefined {
  if (points.length < 2 || (closed && points.length < 3)) return undefined;
  const w = Math.max(0, style.borderWidth);
  const lineWidth = Math.max(1, w);
  const pad = closed ? (style.border ? w / 2 : 0) : lineWidth / 2;
  const xs = points.map((p) => p.x), ys = points.map((p) => p.y);
  const minX = Math.min(...xs) - pad, minY = Math.min(...ys) - pad;
  const width = Math.max(1, Math.max(...xs) + pad - minX);
  const height = Math.max(1, Math.max(...ys) + pad - minY);
  const list = points.map((p) => `${fmt(p.x - minX)},${fmt(p.y - minY)}`).join(' ');
  const body = closed
    ? `<polygon points="${list}" fill="${style.fill ? colour(style.fillColor) : 'none'}" stroke="${style.border ? colour(style.borderColor) : 'none'}" stroke-width="${style.border ? fmt(w) : 0}" stroke-linejoin="round"/>`
    : `<polyline points="${list}" fill="none" stroke="${colour(style.border ? style.borderColor : style.fillColor)}" stroke-width="${fmt(lineWidth)}" stroke-linejoin="round" stroke-linecap="round"/>`;
  const markup = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${fmt(width)} ${fmt(height)}" width="${fmt(width)}" height="${fmt(height)}">${body}</svg>`;
  return { markup, box: { x: minX, y: minY, width, height } };
}

/** Adds the finished shape to the design as one step, or as an outline guide in the template editor. */
export function placeCustomShape(store: DesignStore, points: Pt[], closed: boolean, style: ShapeStyle): boolean {
  const templates = store.getState().templateEditor;
  const made = customShapeMarkup(points, closed, templates ? TEMPLATE_OUTLINE_STYLE : style);
  if (!made) return false;
  if (templates) return addSvgOutlineGuide(store, made.markup, 'Custom');
  const r = svgPicture(made.markup, 'svg', 'Custom');
  if (!r.ok) return false;
  return store.addPictureAt(r.picture, made.box) !== undefined;
}

export interface CustomShapeState {
  active: boolean;
  points: Pt[];
}

const IDLE: CustomShapeState = { active: false, points: [] };

/** The tool of one design: its corners while drawing, and the keys it takes over meanwhile. */
export class CustomShapeTool {
  private state: CustomShapeState = IDLE;
  private style: ShapeStyle = DEFAULT_SHAPE_STYLE;
  private listeners = new Set<() => void>();
  private release?: () => void;

  constructor(private readonly store: DesignStore, private readonly target: Window | undefined = typeof window === 'undefined' ? undefined : window) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getState = (): CustomShapeState => this.state;

  /** Starts drawing with the shape tool's style; the selection is cleared so clicks only add corners. */
  start(style: ShapeStyle): void {
    this.style = style;
    this.store.clearSelection();
    if (!this.state.active) this.takeKeys();
    this.set({ active: true, points: [] });
  }

  /** A click at a canvas point; corners stay inside the placement bounds. */
  click(at: Pt, zoom: number): void {
    const b = this.store.bounds();
    const inside = { x: Math.min(Math.max(at.x, b.x), b.x + b.width), y: Math.min(Math.max(at.y, b.y), b.y + b.height) };
    this.apply({ kind: 'click', at: inside, zoom });
  }

  undo(): void { this.apply({ kind: 'undo' }); }
  finish(): void { this.apply({ kind: 'enter' }); }
  cancel(): void { this.apply({ kind: 'escape' }); }

  private apply(step: Step): void {
    if (!this.state.active) return;
    const r = stepCustomShape(this.state.points, step);
    if (r.note) notice('warning', r.note);
    if (!r.done) {
      this.set({ active: true, points: r.points });
      return;
    }
    this.stop();
    if (r.done !== 'cancelled') placeCustomShape(this.store, r.done.points, r.done.closed, this.style);
  }

  private stop(): void {
    this.release?.();
    this.release = undefined;
    this.set(IDLE);
  }

  // Undo (menu, Ctrl+Z) removes the last corner while drawing; Enter, Escape and Backspace act
  // on the drawing before the canvas's own keys see them.
  private takeKeys(): void {
    const offUndo = onAction('edit.undo', () => this.undo());
    const onKey = (e: KeyboardEvent) => {
      if (isTextField(this.target?.document.activeElement)) return;
      if (e.key === 'Enter') this.finish();
      else if (e.key === 'Escape') this.cancel();
      else if (e.key === 'Backspace' || e.key === 'Delete') this.undo();
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    this.target?.addEventListener('keydown', onKey, true);
    this.release = () => {
      offUndo();
      this.target?.removeEventListener('keydown', onKey, true);
    };
  }

  private set(s: CustomShapeState): void {
    this.state = s;
    for (const fn of this.listeners) fn();
  }
}

const tools = new WeakMap<DesignStore, CustomShapeTool>();

/** The custom shape tool of a design store (one per store, made on first use). */
export function customShapeToolOf(store: DesignStore): CustomShapeTool {
  let t = tools.get(store);
  if (!t) {
    t = new CustomShapeTool(store);
    tools.set(store, t);
  }
  return t;
}
