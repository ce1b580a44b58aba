// Where an incoming picture goes (a dialog's result, a dropped file or address, a pasted
// picture). Usually it is added to the design. In RD mode, for Ruida controllers, the canvas
// holds one SVG design: other files are turned away with the RD non-SVG dialog, and an SVG
// replaces the design after the user agrees.

import type { DesignStore } from './store';
import type { Picture } from './imports';
import { activeView, machine } from '../frame/state';
import { createStore } from '../frame/store';
import { notice } from './notify';
import { placeImported } from './TemplateEditor';

const SKIPPED = 'The picture has no size and was skipped.';

export type Placement = 'add' | 'replace' | 'rd-non-svg' | 'kept';

export interface PlaceRules {
  rdMode: boolean;
  /** The design holds objects already. */
  hasDesign: boolean;
  /** Asks before an RD-mode SVG replaces the design. */
  confirmReplace: () => boolean | Promise<boolean>;
}

export const REPLACE_QUESTION = 'RD mode holds one SVG design. Replace the current design with this SVG?';

/** What to do with an incoming picture; `isSvg` is about the file, not what it converts to. */
export async function decidePlacement(isSvg: boolean, rules: PlaceRules): Promise<Placement> {
  if (!rules.rdMode) return 'add';
  if (!isSvg) return 'rd-non-svg';
  if (!rules.hasDesign) return 'add';
  return (await rules.confirmReplace()) ? 'replace' : 'kept';
}

export function rdModeActive(): boolean {
  return machine.get().setup?.controllerMode === 'ruida';
}

/** The name of the file the RD non-SVG dialog is about; null while it is closed. */
export const rdNonSvgFile = createStore<string | null>(null);

export interface PlaceEnv {
  rdMode?: () => boolean;
  confirm?: (question: string) => boolean | Promise<boolean>;
  /** The picture was dropped on the canvas (the template editor may make an SVG an outline). */
  dropped?: boolean;
  /** Brings the design into view (an import made while the preview is shown would stay hidden). */
  showDesign?: () => void;
}

/**
 * Checks an incoming file against the RD rules before it is read or converted; false when it
 * was turned away (the dialog is open then).
 */
export function admitFile(isSvg: boolean, name: string, env: PlaceEnv = {}): boolean {
  if (!(env.rdMode ?? rdModeActive)() || isSvg) return true;
  rdNonSvgFile.set(name || 'This file');
  return false;
}

/** Places a loaded picture by the rules above; true when it became an object without a notice of its own. */
export async function placePicture(store: DesignStore, picture: Picture, env: PlaceEnv = {}): Promise<boolean> {
  const placed = await placeDecided(store, picture, env);
  if (placed) (env.showDesign ?? (() => activeView.set('canvas')))();
  return placed;
}

async function placeDecided(store: DesignStore, picture: Picture, env: PlaceEnv): Promise<boolean> {
  const isSvg = picture.sourceFormat === 'svg';
  const decision = await decidePlacement(isSvg, {
    rdMode: (env.rdMode ?? rdModeActive)(),
    hasDesign: store.getState().objects.length > 0,
    confirmReplace: () => (env.confirm ?? ((q: string) => window.confirm(q)))(REPLACE_QUESTION),
  });
  switch (decision) {
    case 'rd-non-svg':
      rdNonSvgFile.set(picture.name || 'This file');
      return false;
    case 'kept':
      return false;
    case 'replace':
      if (store.replaceDesign(picture)) return true;
      notice('warning', SKIPPED);
      return false;
    case 'add': {
      // The template editor may take an SVG as a guide outline instead; it says so itself.
      const said = placeImported(store, picture, env.dropped === true);
      if (said) notice(said.kind, said.text);
      return said === undefined;
    }
  }
}
