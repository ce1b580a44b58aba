// What the page makes of a generation's answer: the preview, the estimate, the warnings and
// blocks, and the texts it shows. Pure functions over the backend's replies.

import type { CompatibilityReport, GenerateResult, PowerRange, VectorBatchResult } from '../backend';

export interface Preview {
  svg: string;
  exactSvg: string;
  presentationSvg: string;
  png: string;
  pathCount: number;
}

export type NoticeKind = 'info' | 'success' | 'warning' | 'error';

export interface Message {
  kind: NoticeKind;
  text: string;
  /** Stays until dismissed. */
  sticky?: boolean;
}

export type Outcome =
  | { ok: true; preview: Preview; seconds: number; warnings: CompatibilityReport[]; problems: string[]; messages: Message[]; power?: PowerNote; sMax?: number }
  | { ok: false; blocks: CompatibilityReport[]; messages: Message[] };

/** The power range shown with the estimate: in full (not cut to one line) where it set a value aside. */
export interface PowerNote {
  text: string;
  full: boolean;
}

export function powerNote(r: PowerRange | null | undefined): PowerNote | undefined {
  const message = r && typeof r.message === 'string' ? r.message.trim() : '';
  if (!message) return undefined;
  return { text: message, full: typeof r?.setAsideMaxS === 'number' && r.setAsideMaxS > 0 };
}

const plural = (n: number) => (n > 1 ? 's' : '');

const CHANNEL_LABELS: Record<string, string> = {
  '': 'Image',
  path: 'Path',
  nonPathText: 'Text',
  nonPathImage: 'Embedded Image',
};

export const channelLabel = (channel: string | undefined): string => CHANNEL_LABELS[channel ?? ''] ?? 'Image';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
/** The S of full power the backend chose, when its reply says. */
const maxSOf = (r: PowerRange | null | undefined): number | undefined => (r ? count(r.maxS) : undefined);

/** Reads the answer of GenerateGCode. */
/**
 * The backend's answer to GenerateGCode. `allGrayscale`: every object already burns in grey
 * levels, so the many-paths warning does not advise switching to it.
 */
export function readGenerateResult(r: GenerateResult | null | undefined, opts: { allGrayscale?: boolean } = {}): Outcome {
  if (r && r.success === true) {
    const svg = text(r.svgVisualisation);
    const preview: Preview = {
      svg,
      exactSvg: text(r.exactSvgVisualisation) || svg,
      presentationSvg: text(r.presentationSvgVisualisation),
      png: text(r.pngPreview),
      pathCount: count(r.pathCount),
    };
    const warnings = Array.isArray(r.modeCompatibilityWarnings) ? r.modeCompatibilityWarnings : [];
    const messages: Message[] = [];
    const problems = Array.isArray(r.problems) ? r.problems.map((p) => text(p?.message)).filter((m) => m !== '') : [];
    // A job that ran with problems says so; an object left out is never passed over in silence.
    if (problems.length > 0) messages.push({ kind: 'warning', text: text(r.message) || problems[0] });
    if (preview.pathCount > 500000) {
      messages.push({
        kind: 'warning',
        text: `Generated ${(preview.pathCount / 1000).toFixed(0)}K paths – this may take a long time to send. ${
          opts.allGrayscale ? 'Consider lowering the DPI.' : 'Consider lowering the DPI or switching to Grayscale mode for large raster areas.'
        }`,
      });
    }
    if (warnings.length > 0) {
      messages.push({
        kind: 'warning',
        text: `${warnings.length} compatibility fallback${plural(warnings.length)} applied. Review Processing Compatibility details.`,
      });
    }
    return { ok: true, preview, seconds: count(r.estimatedTime), warnings, problems, messages, power: powerNote(r.powerRange), sMax: maxSOf(r.powerRange) };
  }
  if (r && r.strictVectorModeBlocked) {
    const blocks = Array.isArray(r.modeCompatibilityBlocks) ? r.modeCompatibilityBlocks : [];
    const first = blocks[0];
    const msg = first
      ? `Strict Vector Mode blocked generation: ${first.sourceImageName || first.sourceImageId || `Image ${first.imageIndex}`} ${channelLabel(first.sourceChannel)} channel is not path-compatible.`
      : 'Strict Vector Mode blocked generation due to non-path-compatible channels.';
    return { ok: false, blocks, messages: [{ kind: 'warning', text: msg }] };
  }
  // An answer that is neither generated nor blocked is a failure, never a result.
  const why = (r && text(r.message)) || 'the backend returned no result';
  return { ok: false, blocks: [], messages: [{ kind: 'error', text: `Failed to generate G-code: ${why}` }] };
}

export interface VectorOutcome {
  preview: Preview;
  seconds: number;
  warning?: string;
  power?: PowerNote;
  sMax?: number;
}

/** Reads the answer of GenerateVectorV2Batch; a failure throws its message. */
export function readVectorBatch(r: VectorBatchResult | null | undefined): VectorOutcome {
  if (!r || r.status !== 'generated') throw new Error('Vector generation did not return a generated result.');
  if (text(r.gcode?.combined).trim() === '') throw new Error('Vector generation returned empty G-code.');
  const p = r.preview ?? {};
  const svg = text(p.exactSvg) || text(p.svg);
  const preview: Preview = {
    svg,
    exactSvg: svg,
    presentationSvg: text(p.presentationSvg),
    png: text(p.pngBase64),
    pathCount: count(p.pathCount),
  };
  const warnings = Array.isArray(r.warnings) ? r.warnings : [];
  const warning = warnings.length > 0 ? text(warnings[0]?.message) || 'Vector generation completed with warnings.' : undefined;
  return { preview, seconds: count(r.estimate?.seconds), warning, power: powerNote(r.powerRange), sMax: maxSOf(r.powerRange) };
}

export type RenderMode = 'auto' | 'performance' | 'exact';

/** Which picture the preview shows. */
export function previewDisplay(p: Preview | undefined, mode: RenderMode, alwaysVector: boolean): 'svg' | 'png' | 'none' {
  if (!p) return 'none';
  const svg = (p.exactSvg || p.svg) !== '';
  const png = p.png !== '';
  if (alwaysVector && svg) return 'svg';
  if (mode === 'exact') return svg ? 'svg' : png ? 'png' : 'none';
  return png ? 'png' : svg ? 'svg' : 'none';
}

/** "1 h 02 min", "3 min 05 s", "42 s". */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  if (h > 0) return `${h} h ${two(m)} min`;
  if (m > 0) return `${m} min ${two(r)} s`;
  return `${r} s`;
}
