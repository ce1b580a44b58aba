// The code tool: QR codes and barcodes sized in millimetres, their options and the checks of a
// value, with the messages the user sees. The drawing itself is in codeDrawing.ts, loaded when a
// code is first made: its encoders are not needed to start the page.


export type CodeKind = 'qr' | 'code128' | 'code39' | 'ean13' | 'upca' | 'itf14';
export type ModuleShape = 'square' | 'rounded' | 'dots';

export interface CodeOptions {
  kind: CodeKind;
  value: string;
  widthMM: number;
  heightMM: number;
  /** Quiet zone in modules, 0 to 10. */
  margin: number;
  humanReadable: boolean;
  moduleShape: ModuleShape;
  /** 0 to 1, for rounded modules. */
  roundness: number;
  /** A picture in the middle of a QR code. */
  logo?: QrLogo;
}

export type LogoFrame = 'square' | 'circle';

export interface QrLogo {
  /** A data:image/png or data:image/jpeg URL. */
  src: string;
  /** Width of the logo's white frame as a percentage of the code's width. */
  sizePercent: number;
  frame: LogoFrame;
}

export const LOGO_SIZE_LIMITS = { min: 5, max: 29, default: 22 } as const;

export const CODE_LABELS: Record<CodeKind, string> = {
  qr: 'QR Code', code128: 'Code 128', code39: 'Code 39', ean13: 'EAN-13', upca: 'UPC-A', itf14: 'ITF-14',
};

export const DEFAULT_CODE: CodeOptions = {
  kind: 'qr', value: 'https://example.com', widthMM: 30, heightMM: 30, margin: 1, humanReadable: false, moduleShape: 'square', roundness: 0.5,
};

/** Default height in mm when switching kinds: QR codes are square, barcodes 20 mm high. */
export function defaultHeightMM(kind: CodeKind, widthMM: number): number {
  return kind === 'qr' ? widthMM : 20;
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Number.isFinite(v) ? v : lo));

/** The value as it will be encoded, or the message saying what is wrong with it. */
export function checkCodeValue(kind: CodeKind, raw: string): { ok: true; value: string } | { ok: false; message: string } {
  const value = kind === 'code39' ? raw.trim().toUpperCase() : raw.trim();
  if (!value) return { ok: false, message: 'Enter a value to encode.' };
  const digits = (lens: number[], msg: string) =>
    /^\d+$/.test(value) && lens.includes(value.length) ? ({ ok: true, value } as const) : ({ ok: false, message: msg } as const);
  switch (kind) {
    case 'ean13': return digits([12, 13], 'EAN-13 must be 12 or 13 digits.');
    case 'upca': return digits([11, 12], 'UPC-A must be 11 or 12 digits.');
    case 'itf14': return digits([13, 14], 'ITF-14 must be 13 or 14 digits.');
    case 'code39':
      return /^[A-Z0-9\-.$/+% ]+$/.test(value) ? { ok: true, value } : { ok: false, message: 'Code 39 supports A-Z, 0-9 and - . $ / + % (spaces).' };
    case 'code128':
      // Code 128 carries ASCII only.
      return /^[\x20-\x7e]+$/.test(value) ? { ok: true, value } : { ok: false, message: 'Code 128 supports printable ASCII characters only.' };
    case 'qr':
      return { ok: true, value };
  }
}

/** GS1 check digit of the digits before it (EAN, UPC, ITF-14). */
export function gs1CheckDigit(body: string): number {
  let sum = 0;
  for (let i = 0; i < body.length; i++) {
    const d = body.charCodeAt(body.length - 1 - i) - 48;
    sum += i % 2 === 0 ? d * 3 : d;
  }
  return (10 - (sum % 10)) % 10;
}

/** The margin a QR code is drawn with: a logo needs at least two modules of quiet zone. */
export function qrMargin(o: Pick<CodeOptions, 'margin' | 'logo'>): number {
  const m = clamp(Math.round(o.margin), 0, 10);
  return o.logo ? Math.max(2, m) : m;
}
