// The page's only way to the backend: every bound operation and every event, typed.
// The window host injects `window.quorvel`; this module wraps it. Add an operation to
// `Operations` and an event to `Events` when the backend gains one.

import type { Material, MaterialDatabase, MaterialSettings } from './materials/materials';

export interface RecentProject {
  path: string;
  name: string;
  timestamp: number;
}

/** The "menu:action" payload: `type` such as "file.openProject"; `path` for a recent project. */
export interface MenuAction {
  type: string;
  path?: string;
}

export interface LaserPosition {
  x: number;
  y: number;
  state?: string;
  feed?: number;
  speed?: number;
}

/** A DXF drawing as SVG, with what the converter left out (a repeated warning once, with its count). */
export interface DxfConversion {
  svgMarkup: string;
  warnings: string[];
}

/** The reply of ConvertPdfToSvg: the converted first page, or the reasons it was refused. */
export type PdfConversion =
  | {
      rejected: false;
      svgMarkup: string;
      /** Millimetres. */
      width: number;
      height: number;
      warnings: string[] | null;
      pageCount: number;
    }
  | { rejected: true; reasons: string[] };

/** The answer of an export; every key is always present. */
export interface ExportResult {
  success: boolean;
  /** The file written; empty on failure. */
  filePath: string;
  fileName: string;
  message: string;
  /** The technical cause; empty when there is none (a cancelled dialog). */
  error: string;
}

export interface ExportStatus {
  canExportGCode: boolean;
  canExportPreviewSvg: boolean;
  canExportPreviewPng: boolean;
  reason: string;
}

/** One planning warning or strict-mode block of a generated job. */
export interface CompatibilityReport {
  imageIndex: number;
  requestedMode: string;
  effectiveMode: string;
  reason: string;
  sourceImageId?: string;
  sourceImageName?: string;
  sourceChannel?: string;
  sourceNodeId?: string;
  sourceNodeSvgId?: string;
  sourceNodeLabel?: string;
  sourceNodeType?: string;
  sourceNodeAncestors?: string[];
}

/** Something of a generated job that failed: an object (with its index in `images`) or the preview. */
export interface JobProblem {
  imageIndex?: number;
  message: string;
}

/** Which S value a job gives full power, where it came from, and what the user reads about it. */
export interface PowerRange {
  maxS: number;
  source: 'controller' | 'profile' | 'firmware-default' | string;
  message: string;
  /** A machine profile's S maximum the job does not use (the message says why); 0 when none. */
  setAsideMaxS?: number;
}

/** The reply of GenerateGCode: a generated job, or one blocked by strict vector mode. */
export type GenerateResult =
  | {
      success: true;
      timestamp: string;
      svgVisualisation: string;
      exactSvgVisualisation: string;
      presentationSvgVisualisation: string;
      pngPreview: string;
      pathCount: number;
      individualSvgs: string[] | null;
      individualPreviews?: [];
      modeCompatibilityWarnings: CompatibilityReport[];
      previewDiagnostics?: {
        travelSegmentCount: number;
        travelDistanceMM: number;
        fillStrategy: string;
        edgeEnabled: boolean;
        edgePassCount: number;
        edgeSegmentCount: number;
      };
      /** Seconds. */
      estimatedTime: number;
      /** Names the run folder, and the first problem when there are any. */
      message: string;
      /** Objects or files that failed, and a preview that failed; the rest was generated. */
      problems?: JobProblem[];
      /** Why the preview failed (then both SVGs and the PNG are empty); empty when it was drawn. */
      previewError?: string;
      /** The S range the job burns with and why. */
      powerRange?: PowerRange;
    }
  | {
      success: false;
      strictVectorModeBlocked?: boolean;
      modeCompatibilityBlocks?: CompatibilityReport[];
      modeCompatibilityWarnings?: CompatibilityReport[];
      message?: string;
    };

/**
 * The reply of AnalyzeVectorV2: what the analysis found, with the id that names the document the
 * backend keeps for a generation (the document itself only from AnalyzeVectorV2Document).
 */
export interface VectorAnalysis {
  documentId: string;
  width: number;
  height: number;
  warnings?: { code: string; severity: string; message: string; elementId?: string; elementPath?: string }[];
  metadata: { elementCount: number; renderableCount: number; ignoredCount: number; hiddenCount: number; unsupportedCount: number } & Record<string, unknown>;
}

/** The reply of GenerateVectorV2Batch, as far as the page reads it. */
export interface VectorBatchResult {
  status?: string;
  gcode?: { combined?: string };
  preview?: { svg?: string; exactSvg?: string; presentationSvg?: string; pngBase64?: string; pathCount?: number };
  estimate?: { seconds?: number };
  warnings?: { message?: string }[] | null;
  /** The S range the backend mapped the power onto. */
  powerRange?: PowerRange;
}

export interface ConnectionStatus {
  isConnected: boolean;
  state: string;
  isStreaming: boolean;
  portName: string;
  deviceKey: string;
  controllerDialect: string;
  laserMinS: number;
  laserMaxS: number;
  maxFeedRate: number;
  hasOrigin: boolean;
  /** Set while a work origin the controller lost (a reset) has not been set again. */
  originNotice?: string;
  /** The controller's own state by its last report (Idle, Run, Hold, Door, Alarm, ...). */
  controllerState?: string;
  /** The alarm it reported, in words, while it is in alarm. */
  alarm?: string;
  /** The last connection failure, or the message of the last job that failed. */
  lastError?: string;
  /** Set after a stop the link could not clear from the controller: what to do by hand. */
  resetByHand?: string;
}

/** The link's error record (also `lastError` of GetSerialConnectionStatus). */
export interface LinkErrorRecord {
  code: string;
  userMessage: string;
  technicalMessage?: string;
  recoverable: boolean;
  suggestedAction?: string;
}

/** One serial device as the device manager lists it. */
export interface SerialDeviceRecord {
  displayName: string;
  deviceKey: string;
  ports: string[];
  preferredPort?: string;
  isUSB: boolean;
}

/**
 * The answer of OpenSerialPort (`port`) and ConnectToDevice (`connectedPort`, `deviceKey`). A
 * controller that answered but needs the user first (alarm, feed hold) gives `success` false with
 * `connected` true: the link stays connected and `errorRecord` says what to do.
 */
export interface ConnectAnswer {
  success: boolean;
  port?: string;
  connectedPort?: string;
  deviceKey?: string;
  alreadyConnected?: boolean;
  /** Connected, but the port could not be remembered for next time. */
  warning?: string;
  error?: string;
  connected?: boolean;
  errorRecord?: LinkErrorRecord;
}

/** The answer of the machine actions: `message` on failure; the head's work position. */
export interface MachineAnswer {
  success: boolean;
  message?: string;
  x?: number;
  y?: number;
}

export interface UserOrigin {
  hasUserOrigin: boolean;
  machineX: number;
  machineY: number;
  /** Set while a work origin the controller lost has not been set again. */
  originNotice?: string;
}

/** One machine profile as the profile store sends it (members the page reads; others kept). */
export interface MachineProfile {
  id: string;
  source?: string;
  brand?: string;
  model?: string;
  variant?: string;
  displayName: string;
  workArea: { widthMM: number; heightMM: number; gridSquareMM: number };
  controller: {
    family: string;
    dialect: string;
    powerScale?: { minS: number; maxS: number };
    maxFeedRateMMMin?: number;
    startMode?: string;
    arcFittingEnabled?: boolean;
  };
  [member: string]: unknown;
}

/** The profile store's state, the reply of every store operation. */
export interface MachineProfileState {
  schemaVersion: number;
  defaultProfileId: string;
  activeProfileId: string;
  builtinProfiles: MachineProfile[];
  builtinOverrideIds: string[];
  customProfiles: MachineProfile[];
  /** Profiles of the file that were set aside and legacy presets skipped, each named. */
  warnings?: string[];
}

/** Presets that older versions of the page kept, for the first profile initialisation. */
export interface LegacyMachineState {
  defaultPreset: string;
  customPresets: { label?: string; width?: number; height?: number; gridSquare?: number; isCustom?: boolean }[];
  controllerMode: string;
  controllerDialect: string;
}

export interface CalibrationMetadata {
  modelVersion: string;
  benchmarkVersion: string;
}

/** The timing calibration's request, reply and status event. */
export interface CalibrationRequest {
  mode: 'laser_on';
}

/** The calibration record a run stores in the profile (members the dialog shows). */
export interface CalibrationRecord {
  modelVersion?: string;
  benchmarkVersion?: string;
  calibratedAt?: string;
  confidence?: string;
  measurementCount?: number;
  fitMeanAbsoluteErrorSeconds?: number;
  fitMaxAbsoluteErrorSeconds?: number;
  fitBiasSeconds?: number;
  travelScale?: number;
  engraveScale?: number;
  laserTogglePenaltyMs?: number;
  scanTurnPenaltyMs?: number;
  [member: string]: unknown;
}

export interface BenchmarkMeasurement {
  id: string;
  elapsedSeconds: number;
  estimatedSeconds: number;
  predictedSeconds?: number;
  absoluteErrorSeconds?: number;
  [member: string]: unknown;
}

export interface CalibrationRunResult {
  startedProfileId: string;
  savedProfileId: string;
  activeProfileChanged: boolean;
  calibration: CalibrationRecord;
  observedController?: Record<string, unknown>;
  benchmarks: BenchmarkMeasurement[] | null;
}

export interface CalibrationStatus {
  benchmarkId: string;
  phase: string;
  message: string;
}

/** Bound operations: positional argument types and the reply type. */
export interface Operations {
  SetWindowTitle: { args: [name: string]; result: null };
  /** Mirrors the project's unsaved flag: a window close then asks the page first. */
  SetUnsavedChanges: { args: [unsaved: boolean]; result: null };
  /** Closes the window (the page asked about its unsaved changes). */
  CloseWindow: { args: []; result: null };
  GetVersion: { args: []; result: string };
  RevealPath: { args: [path: string]; result: boolean };
  SavePerfReport: { args: [report: string]; result: string };
  /** Notices about damaged stored files found so far, each given once. */
  TakeStoredFileNotices: { args: []; result: string[] };
  SetExportEnabled: { args: [enabled: boolean]; result: null };
  AddRecentProject: { args: [path: string, name: string]; result: null };
  GetRecentProjects: { args: []; result: RecentProject[] | null };
  ClearRecentProjects: { args: []; result: null };
  /** Answer through the "image-selected" and "pdf-import-rejected" events. */
  OpenImageDialog: { args: []; result: null };
  OpenSvgDialog: { args: []; result: null };
  /** The file's bytes as base64. */
  ConvertPdfToSvg: { args: [data: string]; result: PdfConversion };
  ConvertDxfToSvg: { args: [data: string]; result: DxfConversion };
  /** The SVG markup at an http or https address (redirects, time and size limited). */
  FetchSvgFromUrl: { args: [url: string]; result: string };
  /**
   * A PNG data URL of the drawing of an SVG data URL (the markup the canvas shows, its root
   * sized in user units), clear where it draws nothing, of this many pixels (1 to 4096 a side).
   */
  RenderDrawingPicture: { args: [svgDataUrl: string, pixelWidth: number, pixelHeight: number]; result: string };
  /**
   * Reads such a drawing (the markup the canvas shows, or its data URL) ahead of its pictures and
   * gives its id: the latest few are kept, and `RenderPreparedDrawingPicture` draws them without
   * the drawing being sent again.
   */
  PrepareDrawingPicture: { args: [svg: string]; result: string };
  /** `RenderDrawingPicture` of a prepared drawing; fails once it is no longer kept. */
  RenderPreparedDrawingPicture: { args: [id: string, pixelWidth: number, pixelHeight: number]; result: string };
  GetExportStatus: { args: []; result: ExportStatus };
  /** Rejects when nothing has been generated yet. */
  GetCurrentGCodeString: { args: []; result: string };
  GetCurrentPreviewSVGString: { args: []; result: string };
  /** `baseName` names the default file ("<baseName>-job.gcode"). */
  ExportGCode: { args: [baseName: string]; result: ExportResult };
  /** A blank `svg` exports the kept preview. */
  ExportPreviewSVG: { args: [baseName: string, svg: string]; result: ExportResult };
  /** `png` is a "data:image/png;base64," URL or bare base64. */
  ExportPreviewPNG: { args: [baseName: string, png: string]; result: ExportResult };
  /** Rejects only when the dialog cannot be opened; a cancel answers success false. */
  SaveGCodeToFile: { args: []; result: { success: boolean; message: string } };
  /** A generation failed or was refused: the kept program and preview are no longer exported or sent. */
  ForgetGeneratedProgram: { args: []; result: null };
  GenerateGCode: { args: [job: unknown]; result: GenerateResult };
  AnalyzeVectorV2: { args: [svg: string]; result: VectorAnalysis };
  /** The whole analysed document (several times its SVG as text), with its id. */
  AnalyzeVectorV2Document: { args: [svg: string]; result: unknown };
  GenerateVectorV2Batch: { args: [requests: unknown[]]; result: VectorBatchResult };
  IsSerialConnected: { args: []; result: boolean };
  GetConnectionStatus: { args: []; result: ConnectionStatus };
  GetSerialPorts: { args: []; result: string[] };
  GetSerialDevices: { args: []; result: SerialDeviceRecord[] };
  OpenSerialPort: { args: [port: string]; result: ConnectAnswer };
  ConnectToDevice: { args: [deviceKey: string]; result: ConnectAnswer };
  /** The name is kept across restarts; an empty name returns to the derived one. */
  RenameDevice: { args: [deviceKey: string, name: string]; result: { success: boolean; deviceKey?: string; newName?: string; error?: string } };
  GetSerialConnectionStatus: {
    args: [];
    result: { isConnected: boolean; isStreaming: boolean; connectionState: string; portName: string; controllerDialect: string; lastError?: LinkErrorRecord };
  };
  GetStreamingStatus: {
    args: [];
    result: { isStreaming: boolean; stopStreaming: boolean; isConnected: boolean; portName: string; connectionState: string; controllerDialect: string };
  };
  DisconnectSerial: { args: []; result: { success: boolean; error?: string } };
  /** Rejects with the reason; a reset loses the work origin (`originNotice` then says so). */
  ResetSerialConnection: { args: []; result: null };
  SendManualMove: { args: [direction: string, stepMM: number]; result: MachineAnswer };
  SendRelativeMove: { args: [dx: number, dy: number]; result: MachineAnswer };
  /** Ends a GRBL jog where the head is (call on releasing a held jog button); `cancelled` false elsewhere. */
  CancelJog: { args: []; result: MachineAnswer & { cancelled?: boolean } };
  /**
   * Test fire. The backend turns the laser off by itself `limitMs` after the last request to turn
   * it on: renew the request while the button is held.
   */
  SetLaser: { args: [on: boolean, powerPercent: number]; result: MachineAnswer & { sValue?: number; limitMs?: number } };
  HomeAxis: { args: []; result: MachineAnswer };
  SetUserOrigin: { args: []; result: MachineAnswer & { hasUserOrigin?: boolean; machineX?: number; machineY?: number; workX?: number; workY?: number } };
  ClearUserOrigin: { args: []; result: MachineAnswer & { hasUserOrigin?: boolean; workX?: number; workY?: number; fallbackUsed?: boolean } };
  GoToUserOrigin: { args: []; result: MachineAnswer & { hasUserOrigin?: boolean } };
  GetUserOrigin: { args: []; result: UserOrigin };
  /** Blocks until the stream ends; rejects with the stream's error. */
  SendGeneratedGCode: { args: [dryRun: boolean]; result: null };
  /** Stops the running job (send, test grid or calibration); always answers nothing. */
  StopStreaming: { args: []; result: null };
  /** The common routine behind the sends; refused unless a send has begun the stream. */
  StreamGCodeToSerial: { args: [program: string]; result: null };
  InitializeMachineProfiles: { args: [legacy: LegacyMachineState]; result: MachineProfileState };
  SaveMachineProfile: { args: [profile: MachineProfile]; result: { state: MachineProfileState; savedProfileId: string } };
  DeleteMachineProfile: { args: [id: string]; result: MachineProfileState };
  RevertBuiltInMachineProfile: { args: [id: string]; result: MachineProfileState };
  SetDefaultMachineProfile: { args: [id: string]; result: MachineProfileState };
  SetActiveMachineProfile: { args: [id: string]; result: MachineProfileState };
  ResetMachineProfiles: { args: []; result: MachineProfileState };
  GetEstimatorCalibrationMetadata: { args: []; result: CalibrationMetadata };
  /** Show before a run: the benchmarks burn with the laser on. */
  GetMachineProfileCalibrationNotice: { args: []; result: { laserOn: boolean; message: string } };
  /** Blocks for the whole run; rejects with the text to show (a generic controller is refused). */
  RunMachineProfileCalibration: { args: [request: CalibrationRequest]; result: CalibrationRunResult };
  /** '' when the dialog was dismissed. */
  ShowProjectSaveDialog: { args: [defaultName: string]; result: string };
  ShowProjectOpenDialog: { args: []; result: string };
  /** The path written (".lproj" added when missing) and the project's name. */
  SaveProject: { args: [data: unknown, path: string]; result: { success: boolean; path: string; name: string } };
  /** The stored project: name, description, times, settings, images, processingProfiles and every other member saved. */
  LoadProject: { args: [path: string]; result: Record<string, unknown> & { success: boolean } };
  GetMaterialDatabase: { args: []; result: MaterialDatabase };
  GetAvailableThicknesses: { args: [materialId: string]; result: string[] | null };
  GetAvailableOperations: { args: [materialId: string, thickness: string]; result: string[] | null };
  GetMaterialSettings: { args: [materialId: string, thickness: string, operation: string]; result: MaterialSettings };
  CreateCustomMaterial: { args: [material: Material]; result: null };
  UpdateCustomMaterial: { args: [id: string, material: Material]; result: null };
  DeleteCustomMaterial: { args: [id: string]; result: null };
  /** The update check of the online services; the page only logs its failure. */
  CheckForUpdate: { args: []; result: unknown };
  /** Answers nothing on success; progress, installing and failure arrive as update events too. */
  DownloadAndInstallUpdate: { args: []; result: null };
  AskSettingsAssistant: { args: [prompt: string, settings: Record<string, string>]; result: { response: string; model?: string } };
  AskEngraveAssistant: {
    args: [prompt: string, settings: Record<string, string>, availableSettings: string, imageBase64: string, fileName: string, mimeType: string];
    result: EngraveAnswer;
  };
  /** Runs the RD tool; a missing tool is an error, a tool that ran answers its exit code. */
  RunRuidaCommand: { args: [program: string, args: string[]]; result: { stdout: string; stderr: string; code: number } };
  SaveTempSVG: { args: [markup: string]; result: { dir: string; path: string } };
  CleanupTempDir: { args: [dir: string]; result: boolean };
  SaveRdFile: { args: [source: string]; result: { saved?: boolean; path?: string; canceled?: boolean; error?: string } };
  CancelRuidaCommand: { args: []; result: { cancelled: boolean } };
  // Called by name from their own modules (templates, the test grid, the assistant), which read
  // the replies themselves, or registered for the backend's own use (the menu, the material
  // database's first reading).
  SetupMenu: { args: []; result: unknown };
  InitializeMaterialDatabase: { args: []; result: unknown };
  GetMaterialsByCategory: { args: [category: string]; result: Material[] | null };
  ApplyMaterialSettings: { args: [materialId: string, thickness: string, operation: string]; result: null };
  GetTemplatesDirectory: { args: []; result: string };
  GetTemplates: { args: []; result: unknown };
  LoadTemplate: { args: [id: string]; result: unknown };
  SaveTemplate: { args: [template: unknown]; result: unknown };
  DeleteTemplate: { args: [id: string]; result: { success: boolean; id: string } };
  ExportTemplate: { args: [id: string]; result: unknown };
  ImportTemplateFromFile: { args: []; result: unknown };
  GetDefaultTestGridConfig: { args: []; result: unknown };
  GetTestGridMapping: { args: [config: unknown]; result: unknown };
  GetTestGridPreviewData: { args: [config: unknown]; result: unknown };
  GenerateMaterialTestGrid: { args: [config: unknown]; result: unknown };
  SaveTestGridGCode: { args: [gcode: string, name: string]; result: unknown };
  StreamTestGridGCode: { args: [config: unknown]; result: unknown };
  GenerateVectorV2: { args: [request: unknown]; result: unknown };
  EnsureAIToken: { args: []; result: unknown };
  GetAITokenStatus: { args: []; result: unknown };
}

/** The engrave assistant's answer: changes it proposes and what it wants the user to know. */
export interface EngraveAnswer {
  proposedPatch?: Record<string, unknown> | null;
  warnings?: string[] | null;
  questions?: string[] | null;
  explanations?: string[] | null;
  model?: string;
}

export type OperationName = keyof Operations;

/** Events from the backend and their positional values. */
export interface Events {
  'menu:action': [action: MenuAction];
  /** A converted PDF or DXF carries the converter's warnings, when it has any, as the fourth value;
   * a file of the import dialog its base name as the fifth (the values it has not are null). */
  'image-selected': [dataUrl: string, svgMarkup?: string | null, kind?: 'svg' | 'pdf' | 'dxf' | null, warnings?: string[] | null, name?: string];
  'pdf-import-rejected': [reasons: string[] | string];
  /** The import dialog could not bring the chosen file in: what failed and why. */
  'import-failed': [message: string];
  'stream-progress': [percent: number];
  'stream-status': [status: string];
  'stream-path': [path: unknown];
  'stream-line-index': [line: number];
  'laser-position': [position: LaserPosition];
  'machine-profile-calibration:status': [status: { benchmarkId: string; phase: string; message: string }];
  'update:progress': [percent: number];
  'update:error': [message: string];
  'update:installing': [installing: boolean];
  /** The user closes the window while the project has unsaved changes: the page asks, then calls CloseWindow. */
  'window:close-requested': [];
  /** A damaged stored file was found: TakeStoredFileNotices has its notice. */
  'stored-files:notice': [];
  /** The page does not listen to it. */
  materialSettingsApplied: [applied: { materialID: string; thickness: string; operation: string; settings: MaterialSettings }];
}

export type EventName = keyof Events;

/** What the window host injects. */
export interface QuorvelBridge {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  on(event: string, fn: (...values: unknown[]) => void): () => void;
  /** The interface has drawn itself: the window takes its own loading state away. */
  drawn?(): void;
  clipboard: {
    readText(): Promise<string>;
    writeText(text: string): Promise<void>;
    /** The clipboard's picture as a "data:image/png;base64," URL, '' when it holds none. */
    readImage?(): Promise<string>;
  };
}

declare global {
  interface Window {
    quorvel?: QuorvelBridge;
  }
}

function bridge(): QuorvelBridge {
  const b = window.quorvel;
  if (!b) throw new Error('the backend is not available');
  return b;
}

/** True when the backend's bound object exists. */
export function backendAvailable(): boolean {
  return typeof window !== 'undefined' && window.quorvel !== undefined;
}

/**
 * Waits for the bound object: polls every `pollMs`, at most `timeoutMs`; resolves true as soon as it
 * exists, false when the time is up.
 */
export function waitForBackend(timeoutMs = 7000, pollMs = 50): Promise<boolean> {
  if (backendAvailable()) return Promise.resolve(true);
  return new Promise((resolve) => {
    const started = Date.now();
    const timer = setInterval(() => {
      if (backendAvailable()) {
        clearInterval(timer);
        resolve(true);
      } else if (Date.now() - started >= timeoutMs) {
        clearInterval(timer);
        resolve(false);
      }
    }, pollMs);
  });
}

/** Calls a bound operation; rejects with the backend's error text (a string). */
export function call<K extends OperationName>(
  name: K,
  ...args: Operations[K]['args']
): Promise<Operations[K]['result']> {
  if (!backendAvailable()) return Promise.reject('the backend is not available');
  return bridge().call(name, ...args) as Promise<Operations[K]['result']>;
}

// Calls made before anyone waits for them: the page's first calls go out as soon as its script
// runs, so that the backend answers while the interface draws itself. Keyed by name and
// arguments; each answer goes to the first taker only.
const early = new Map<string, Promise<unknown>>();
const earlyKey = (name: string, args: unknown[]) => `${name}\u0000${JSON.stringify(args)}`;

/** Makes a call now whose answer `callOnce` with the same name and arguments takes later. */
export function callEarly<K extends OperationName>(name: K, ...args: Operations[K]['args']): void {
  if (!backendAvailable()) return;
  const pending = call(name, ...args);
  pending.catch(() => {}); // its taker sees the failure; one never taken is no fault
  early.set(earlyKey(name, args), pending);
}

/** The answer of the matching early call, once; otherwise the call is made now. */
export function callOnce<K extends OperationName>(
  name: K,
  ...args: Operations[K]['args']
): Promise<Operations[K]['result']> {
  const key = earlyKey(name, args);
  const pending = early.get(key);
  if (pending === undefined) return call(name, ...args);
  early.delete(key);
  return pending as Promise<Operations[K]['result']>;
}

/** Subscribes to a backend event; returns this listener's own unsubscribe function. */
export function on<K extends EventName>(event: K, fn: (...values: Events[K]) => void): () => void {
  if (!backendAvailable()) return () => {};
  return bridge().on(event, fn as (...values: unknown[]) => void);
}

/**
 * Tells the window, once the interface's first frame has reached it, that the page has drawn
 * itself: the window shows the page from then on instead of its own loading state.
 */
export function pageDrawn(): void {
  if (!backendAvailable() || typeof requestAnimationFrame !== 'function') return;
  // The next frame holds the interface; the one after it begins only once that frame has been
  // composited and handed to the window (on a loaded machine, well after it was painted).
  requestAnimationFrame(() => requestAnimationFrame(() => window.quorvel?.drawn?.()));
}

/** The text of a rejected call or any other thrown value. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** Clipboard text through the window host. */
export const clipboard = {
  readText: (): Promise<string> => bridge().clipboard.readText(),
  writeText: (text: string): Promise<void> => bridge().clipboard.writeText(text),
};

/**
 * Calls an operation by a name known only at run time (the RD tool screen): waits up to 5 s for
 * the bound object, and fails with "Backend method not available: <name>" when there is none.
 */
export async function callByName(name: string, ...args: unknown[]): Promise<unknown> {
  const missing = `Backend method not available: ${name}`;
  if (!(await waitForBackend(5000, 25))) throw missing;
  try {
    return await bridge().call(name, ...args);
  } catch (e) {
    if (errorText(e) === `unknown operation ${name}`) throw missing;
    throw e;
  }
}
