// Whether the connected controller speaks the active machine profile's dialect, and the
// connection failure the panel shows when it does not or when connecting failed.
import { errorText } from '../backend';

export type PanelDialect = 'grbl' | 'smoothie' | 'marlin' | 'generic' | 'ruida';

/** Case-insensitive; "smoothieware" is smoothie, grbl11, grbl-1.1 and grbl_1_1 are grbl, unknown is grbl. */
export function normalizeDialect(word: unknown): PanelDialect {
  const w = typeof word === 'string' ? word.trim().toLowerCase() : '';
  if (w === 'smoothie' || w === 'smoothieware') return 'smoothie';
  if (w === 'marlin' || w === 'generic' || w === 'ruida') return w;
  return 'grbl';
}

export const DIALECT_NAMES: Record<PanelDialect, string> = { grbl: 'GRBL', marlin: 'Marlin', smoothie: 'Smoothieware', generic: 'Generic', ruida: 'Ruida' };

export interface ConnectionError {
  code: string;
  userMessage: string;
  suggestedAction: string;
}

/** The mismatch between the controller and the profile; undefined when they agree or either is generic. */
export function dialectMismatch(reported: unknown, profile: unknown): ConnectionError | undefined {
  const c = normalizeDialect(reported);
  const p = normalizeDialect(profile);
  if (c === 'generic' || p === 'generic' || c === p) return undefined;
  return {
    code: 'DIALECT_MISMATCH',
    userMessage: `Connected controller is ${DIALECT_NAMES[c]}, but Settings is ${DIALECT_NAMES[p]}.`,
    suggestedAction: `Open Settings > Controller Type, switch to ${DIALECT_NAMES[c]}, then reconnect.`,
  };
}

const NO_RESPONSE_TEXT = "Couldn't talk to the laser controller";
const NO_RESPONSE_ACTION = 'If the laser is busy or recently powered on, try turning it off/on and reconnecting.';
// The link's no-response codes (its own record's, and the older controller-level one).
const NO_RESPONSE = /\b(?:CONTROLLER_)?NO_RESPONSE\b/;

/**
 * A failure as the panel shows it: an error record as it is, else known texts mapped to advice.
 * A controller that never answered always reads the same, whichever code the link gave it, and
 * its nested technical text (the ports tried, the last error) stays out of the message.
 */
export function connectionError(e: unknown): ConnectionError {
  if (e && typeof e === 'object' && !(e instanceof Error)) {
    const r = e as Record<string, unknown>;
    if (typeof r.userMessage === 'string' || typeof r.code === 'string') {
      const code = String(r.code ?? 'UNKNOWN');
      if (NO_RESPONSE.test(code)) return { code, userMessage: NO_RESPONSE_TEXT, suggestedAction: NO_RESPONSE_ACTION };
      return { code, userMessage: String(r.userMessage ?? ''), suggestedAction: String(r.suggestedAction ?? '') };
    }
  }
  const t = errorText(e);
  const noResponse = NO_RESPONSE.exec(t);
  if (noResponse) return { code: noResponse[0], userMessage: NO_RESPONSE_TEXT, suggestedAction: NO_RESPONSE_ACTION };
  if (t.includes('PORT_IN_USE')) {
    return { code: 'PORT_IN_USE', userMessage: 'Serial port is in use by another application', suggestedAction: 'Close other applications that may be using the serial port.' };
  }
  return { code: 'UNKNOWN', userMessage: t, suggestedAction: '' };
}

/** The message and the action together, as the notice shows them. */
export const errorNotice = (e: ConnectionError): string => (e.suggestedAction ? `${e.userMessage} ${e.suggestedAction}` : e.userMessage);
