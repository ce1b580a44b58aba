// The vector road: each object's SVG wrapped in millimetres, analysed by the backend, then all
// requests generated in one batch.

import { call, errorText } from '../backend';
import type { WorkArea } from '../canvas/model';
import { buildVectorConfig, clampVectorFeeds, vectorModeOf, type VectorConfig, type VectorMode } from '../modes/vector';
import { modeInfo } from '../modes/modes';
import type { ObjectChoice } from './prepare';
import { svgOf } from './prepare';
import { readVectorBatch, type VectorOutcome } from './results';
import { wrapSvgInMM } from './svgwrap';

const SETTINGS_KEY: Record<VectorMode, string> = {
  'line-stroke': 'lineStroke',
  fill: 'fill',
  'fill-outline': 'fillOutline',
  'preserve-appearance': 'preserveAppearance',
};

/** The S of full power a request names: none, the backend maps power onto the machine's S range itself. */
export const S_MAX_FROM_BACKEND = 0;

export interface VectorContext {
  /** Told when the drawings are analysed and the program is being made. */
  analysed?: () => void;
  area: WorkArea;
  controllerDialect: string;
  /** The active profile's arc fitting (its dialect must write arcs for it to apply). */
  arcFittingEnabled?: boolean;
  /** The controller's maximum feed, 0 when unknown. */
  maxFeed: number;
  previewQuality: string;
  /** The laser panel's travel feed and dynamic power, for objects without their own vector settings. */
  panel?: { rapidFeedRate: number; useDynamicPower: boolean; minLaserPower: number; maxLaserPower: number; passes?: number; airAssist?: boolean };
}

/** The configuration a job uses for an object, feeds held to the controller's limit. */
export function jobVectorConfig(c: ObjectChoice, maxFeed: number, panel?: VectorContext['panel']): VectorConfig {
  const mode = vectorModeOf(c.requested) ?? 'line-stroke';
  const s = c.settings;
  const config = buildVectorConfig(mode, c.object.vectorV2, {
    laserPower: s.laserPower,
    cutFeedRate: s.cutFeedRate,
    vectorFillPitchMicrons: s.vectorFillPitchMicrons,
    ...(panel ?? {}),
  });
  return clampVectorFeeds(config, maxFeed);
}

/** The request around its design: the document the backend kept, named by its id, or the SVG text itself. */
export function vectorRequest(design: { documentId: string } | { svg: string }, config: VectorConfig, ctx: VectorContext): Record<string, unknown> {
  return {
    ...design,
    mode: config.mode,
    general: {
      ...config.laser,
      controllerMaxS: S_MAX_FROM_BACKEND,
      previewQuality: ctx.previewQuality || 'medium',
    },
    controllerDialect: ctx.controllerDialect,
    arcFittingEnabled: ctx.arcFittingEnabled === true,
    [SETTINGS_KEY[config.mode]]: config.modeSettings,
    // The answer without the document and the toolpaths, which the page never reads: for a
    // large design they are hundreds of megabytes.
    replyForm: 'summary',
  };
}

/** What the backend says of a named document it no longer keeps. */
const DOCUMENT_GONE = 'is no longer kept';

/** The label used in a failure: the common mode's, or "Mixed Vector". */
export function vectorLabel(choices: ObjectChoice[]): string {
  const modes = new Set(choices.map((c) => c.requested));
  if (modes.size > 1) return 'Mixed Vector';
  if (modes.size === 1) return modeInfo([...modes][0]).label;
  return 'Vector';
}

/** Runs the whole road; throws the error text on any failure. */
export async function runVectorRoad(choices: ObjectChoice[], ctx: VectorContext): Promise<VectorOutcome> {
  const wrapped = choices.map((c) => {
    const svg = wrapSvgInMM(svgOf(c.object), c.object, ctx.area);
    if (svg === undefined) throw new Error('Vector generation requires every visible image using a vector mode to have renderable SVG markup.');
    return svg;
  });
  const analyses = await Promise.all(wrapped.map((svg) => call('AnalyzeVectorV2', svg)));
  ctx.analysed?.();
  const configs = choices.map((c) => jobVectorConfig(c, ctx.maxFeed, ctx.panel));
  // The documents are named by the ids the analysis gave, never sent back (many times the SVG as
  // text); when the backend no longer keeps one, the SVG texts go instead and are analysed there.
  const ids = analyses.map((a) => (typeof a?.documentId === 'string' && a.documentId !== '' ? a.documentId : undefined));
  if (ids.every((id) => id !== undefined)) {
    try {
      return readVectorBatch(await call('GenerateVectorV2Batch', ids.map((id, i) => vectorRequest({ documentId: id as string }, configs[i], ctx))));
    } catch (e) {
      if (!errorText(e).includes(DOCUMENT_GONE)) throw e;
    }
  }
  return readVectorBatch(await call('GenerateVectorV2Batch', wrapped.map((svg, i) => vectorRequest({ svg }, configs[i], ctx))));
}
