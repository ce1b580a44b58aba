// What the page takes from the machine-profile state: the work area, the controller mode and
// dialect, arc fitting and the feed limit of the active profile (else the default one).
import type { MachineProfile, MachineProfileState } from '../backend';
import { normalizeDialect } from '../machine/dialect';

export type ControllerMode = 'gcode' | 'ruida';
export type Dialect = 'grbl' | 'smoothie' | 'marlin' | 'generic';

export interface MachineSetup {
  profileId: string;
  /** What the user calls the profile (its id when it has no name). */
  profileName: string;
  widthMM: number;
  heightMM: number;
  gridSquareMM: number;
  controllerMode: ControllerMode;
  dialect: Dialect;
  arcFitting: boolean;
  /** Millimetres per minute; undefined when the profile does not know it. */
  maxFeedRateMMMin?: number;
  /** The S value of full power; undefined when the profile does not give one. */
  maxS?: number;
}

export const DEFAULT_GRID_SQUARE_MM = 5;

/** A dialect word read case-insensitively: "smoothieware" is smoothie, anything unknown grbl. */
export function readDialect(word: unknown): Dialect {
  const d = normalizeDialect(word);
  return d === 'ruida' ? 'grbl' : d;
}

export function allProfiles(state: MachineProfileState): MachineProfile[] {
  return [...(state.builtinProfiles ?? []), ...(state.customProfiles ?? [])];
}

export function activeProfile(state: MachineProfileState): MachineProfile | undefined {
  const all = allProfiles(state);
  return all.find((p) => p.id === state.activeProfileId) ?? all.find((p) => p.id === state.defaultProfileId);
}

const positive = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined);

export function machineSetup(state: MachineProfileState): MachineSetup | undefined {
  const p = activeProfile(state);
  if (!p) return undefined;
  const family = typeof p.controller?.family === 'string' ? p.controller.family.trim().toLowerCase() : '';
  const controllerMode: ControllerMode = family === 'ruida' ? 'ruida' : 'gcode';
  const dialect = readDialect(p.controller?.dialect);
  return {
    profileId: p.id,
    profileName: typeof p.displayName === 'string' && p.displayName.trim() !== '' ? p.displayName.trim() : p.id,
    widthMM: positive(p.workArea?.widthMM) ?? 0,
    heightMM: positive(p.workArea?.heightMM) ?? 0,
    gridSquareMM: positive(p.workArea?.gridSquareMM) ?? DEFAULT_GRID_SQUARE_MM,
    controllerMode,
    dialect,
    arcFitting: controllerMode === 'gcode' && (dialect === 'grbl' || dialect === 'smoothie') && p.controller?.arcFittingEnabled === true,
    maxFeedRateMMMin: positive(p.controller?.maxFeedRateMMMin),
    maxS: positive(p.controller?.powerScale?.maxS),
  };
}

/** The dialog of the Import command: RD mode (a Ruida profile) takes SVG files only. */
export function importDialogOperation(setup: MachineSetup | null | undefined): 'OpenSvgDialog' | 'OpenImageDialog' {
  return setup?.controllerMode === 'ruida' ? 'OpenSvgDialog' : 'OpenImageDialog';
}
