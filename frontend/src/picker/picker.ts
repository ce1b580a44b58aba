// The multi-image picker for templates with several picture slots: the slots fill one by one
// from the pictures the import dialog brings ("image-selected"), and a screen that needs the
// pictures opens the picker with `pickImages(slots)` and gets them in slot order (null when the
// user closed it first).
import { createStore } from '../frame/store';

export interface PictureSlot {
  id: string;
  label: string;
}

export interface PickedPicture {
  slotId: string;
  dataUrl: string;
  /** Present for SVG, PDF and DXF imports. */
  svgMarkup?: string;
  kind?: 'svg' | 'pdf' | 'dxf';
}

export interface PickerState {
  slots: PictureSlot[];
  pictures: (PickedPicture | null)[];
  /** The slot the next picture goes into. */
  current: number;
}

export const HAND_OVER_DELAY_MS = 100;

export function startPicker(slots: PictureSlot[]): PickerState {
  return { slots, pictures: slots.map(() => null), current: 0 };
}

/** The next slot to fill: the chosen one when it is empty, else the first empty one; -1 when all are filled. */
function nextEmpty(s: PickerState, from: number): number {
  for (let k = 0; k < s.slots.length; k++) {
    const i = (from + k) % s.slots.length;
    if (s.pictures[i] === null) return i;
  }
  return -1;
}

/** The user chose a slot (to fill or replace it). */
export function chooseSlot(s: PickerState, index: number): PickerState {
  return index >= 0 && index < s.slots.length ? { ...s, current: index } : s;
}

/** A picture arrived: it fills the current slot, and the next empty one becomes current. */
export function takePicture(s: PickerState, p: Omit<PickedPicture, 'slotId'>): PickerState {
  if (s.current < 0 || s.current >= s.slots.length) return s;
  const pictures = s.pictures.slice();
  pictures[s.current] = { ...p, slotId: s.slots[s.current].id };
  const next = { ...s, pictures };
  return { ...next, current: nextEmpty(next, s.current + 1) };
}

export const isComplete = (s: PickerState): boolean => s.slots.length > 0 && s.pictures.every((p) => p !== null);

/** The open picker's request: its slots and where its answer goes. */
export interface PickerRequest {
  slots: PictureSlot[];
  resolve(pictures: PickedPicture[] | null): void;
}

export const pickerRequest = createStore<PickerRequest | null>(null);

/** Opens the picker; resolves with one picture per slot once all are filled, null when closed before. */
export function pickImages(slots: PictureSlot[]): Promise<PickedPicture[] | null> {
  pickerRequest.get()?.resolve(null);
  if (slots.length === 0) return Promise.resolve([]);
  return new Promise((resolve) => pickerRequest.set({ slots, resolve }));
}
