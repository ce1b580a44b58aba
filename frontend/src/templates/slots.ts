// Template picture slots filled with the user's pictures: which objects of a loaded template are
// slots, and what a chosen picture changes on the slot it goes into.
//
// A picture keeps its own proportions and is fitted into its slot's box, centred, so a photo is
// never stretched; the slot's turn, mirroring, name and processing choices stay.

import type { CanvasObject } from '../canvas/model';
import type { Picture } from '../canvas/imports';
import type { PictureSlot } from '../picker/picker';
import { PLACEHOLDER_NAME } from './record';

/** A template holds several slots when it has this many objects or more: then the picker is offered. */
export const PICKER_MIN_SLOTS = 2;

/** One picker slot per template object, labelled by its place in the list and its name. */
export function pictureSlots(objects: readonly CanvasObject[]): PictureSlot[] {
  return objects.map((o, i) => ({
    id: o.id,
    label: o.name && o.name !== PLACEHOLDER_NAME ? `${i + 1}. ${o.name}` : `Slot ${i + 1}`,
  }));
}

/** The fields a picture changes on its slot: the picture itself and a box fitted into the slot's. */
export function fillSlot(slot: CanvasObject, p: Picture): Partial<CanvasObject> {
  const scale = Math.min(slot.width / p.width, slot.height / p.height);
  const width = p.width * scale;
  const height = p.height * scale;
  return {
    src: p.src,
    svgMarkup: p.svgMarkup,
    sourceFormat: p.sourceFormat,
    originalWidth: p.width,
    originalHeight: p.height,
    originalRatio: p.width / p.height,
    x: slot.x + (slot.width - width) / 2,
    y: slot.y + (slot.height - height) / 2,
    width,
    height,
    // Edits and channels belong to the content they were made for, not to the slot.
    svgSublayerEdits: undefined,
    svgMarkupRendered: undefined,
    processingChannels: undefined,
  };
}
