// QR codes and barcodes as SVG: QR modules are drawn here (square, rounded or dots), with an
// optional centre logo on a white frame, bars by the barcode encoder.

import qrcode from 'qrcode-generator';
import JsBarcode from 'jsbarcode';
import { CODE_LABELS, LOGO_SIZE_LIMITS, checkCodeValue, clamp, gs1CheckDigit, qrMargin, type CodeKind, type CodeOptions, type LogoFrame } from './codes';

const FULL_LENGTH: Partial<Record<CodeKind, number>> = { ean13: 13, upca: 12, itf14: 14 };

function fmt(v: number): string {
  return String(Math.round(v * 10000) / 10000);
}

const LOGO_URL = /^data:image\/(?:png|jpeg|jpg);base64,[A-Za-z0-9+/=\s]+$/i;

interface LogoBox {
  /** Centre and half side of the white frame, in modules of the drawing. */
  c: number;
  half: number;
  frame: LogoFrame;
}

// Whether the module at (x, y) touches the logo's frame; those modules are left out so no
// sliver of one shows beside the frame.
function underLogo(box: LogoBox, x: number, y: number): boolean {
  const nx = Math.max(x, Math.min(box.c, x + 1)), ny = Math.max(y, Math.min(box.c, y + 1));
  if (box.frame === 'circle') return (nx - box.c) ** 2 + (ny - box.c) ** 2 < box.half ** 2;
  return Math.abs(nx - box.c) < box.half && Math.abs(ny - box.c) < box.half;
}

function logoMarkup(box: LogoBox, src: string, id: string): string {
  const { c, half } = box;
  // The picture sits inside the frame with a white border so the modules around stay readable.
  const inset = half * 0.7;
  const img = (clip: string) =>
    `<image href="${src}" x="${fmt(c - inset)}" y="${fmt(c - inset)}" width="${fmt(2 * inset)}" height="${fmt(2 * inset)}" preserveAspectRatio="xMidYMid meet"${clip}/>`;
  if (box.frame === 'circle') {
    return (
      `<circle cx="${fmt(c)}" cy="${fmt(c)}" r="${fmt(half)}" fill="#ffffff"/>` +
      `<clipPath id="${id}"><circle cx="${fmt(c)}" cy="${fmt(c)}" r="${fmt(inset)}"/></clipPath>` +
      img(` clip-path="url(#${id})"`)
    );
  }
  return `<rect x="${fmt(c - half)}" y="${fmt(c - half)}" width="${fmt(2 * half)}" height="${fmt(2 * half)}" fill="#ffffff"/>` + img('');
}

function qrSvg(o: CodeOptions, value: string): string | { error: string } {
  const logo = o.logo;
  if (logo && !LOGO_URL.test(logo.src)) return { error: 'The logo must be a PNG or JPEG picture.' };
  // A logo hides modules: the highest error correction makes up for them.
  const qr = qrcode(0, logo ? 'H' : 'M');
  // The encoder takes one byte per character: hand it the UTF-8 bytes.
  qr.addData(String.fromCharCode(...new TextEncoder().encode(value)), 'Byte');
  qr.make();
  const n = qr.getModuleCount();
  const m = qrMargin(o);
  const total = n + 2 * m;
  const box: LogoBox | undefined = logo && {
    c: total / 2,
    half: (total * clamp(logo.sizePercent, LOGO_SIZE_LIMITS.min, LOGO_SIZE_LIMITS.max)) / 200,
    frame: logo.frame === 'circle' ? 'circle' : 'square',
  };
  const parts: string[] = [];
  const r = clamp(o.roundness, 0, 1) * 0.5;
  for (let row = 0; row < n; row++) {
    for (let col = 0; col < n; col++) {
      if (!qr.isDark(row, col)) continue;
      const x = col + m, y = row + m;
      if (box && underLogo(box, x, y)) continue;
      // Readers find the symbol by its three corner squares: dots there leave it unreadable.
      const finder = (row < 7 || row >= n - 7) && (col < 7 || col >= n - 7) && !(row >= n - 7 && col >= n - 7);
      if (o.moduleShape === 'dots' && !finder) parts.push(`<circle cx="${x + 0.5}" cy="${y + 0.5}" r="0.45"/>`);
      else if (o.moduleShape === 'rounded') parts.push(`<rect x="${x}" y="${y}" width="1" height="1" rx="${fmt(r)}"/>`);
      else parts.push(`<path d="M${x} ${y}h1v1h-1z"/>`);
    }
  }
  const side = clamp(o.widthMM, 1, 500);
  const centre = box && logo ? logoMarkup(box, logo.src.replace(/\s+/g, ''), `qv-logo-${Math.random().toString(36).slice(2, 8)}`) : '';
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${fmt(side)}mm" height="${fmt(side)}mm" viewBox="0 0 ${total} ${total}" shape-rendering="crispEdges">` +
    `<g fill="#000000">${parts.join('')}</g>${centre}</svg>`
  );
}

const JS_FORMATS: Record<Exclude<CodeKind, 'qr'>, string> = { code128: 'CODE128', code39: 'CODE39', ean13: 'EAN13', upca: 'UPC', itf14: 'ITF14' };

function barcodeSvg(o: CodeOptions, value: string): string | { error: string } {
  const kind = o.kind as Exclude<CodeKind, 'qr'>;
  const full = FULL_LENGTH[kind];
  if (full && value.length === full && gs1CheckDigit(value.slice(0, -1)) !== Number(value[full - 1])) {
    return { error: `${CODE_LABELS[kind]} check digit does not match (expected ${gs1CheckDigit(value.slice(0, -1))}).` };
  }
  const el = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  let valid = true;
  JsBarcode(el, value, {
    format: JS_FORMATS[kind],
    width: 1,
    height: 50,
    margin: clamp(Math.round(o.margin), 0, 10),
    displayValue: o.humanReadable,
    fontSize: 12,
    // No background shape: a fill mode would burn it solid. The work area and the rasteriser's
    // white ground show the code the same.
    background: '',
    lineColor: '#000000',
    flat: true,
    valid: (ok: boolean) => {
      valid = ok;
    },
  });
  if (!valid) return { error: `The value cannot be encoded as ${CODE_LABELS[kind]}.` };
  const w = parseFloat(el.getAttribute('width') ?? '0'), h = parseFloat(el.getAttribute('height') ?? '0');
  if (!(w > 0) || !(h > 0)) return { error: `The value cannot be encoded as ${CODE_LABELS[kind]}.` };
  el.setAttribute('viewBox', `0 0 ${w} ${h}`);
  el.setAttribute('width', `${fmt(clamp(o.widthMM, 1, 500))}mm`);
  el.setAttribute('height', `${fmt(clamp(o.heightMM, 1, 500))}mm`);
  el.setAttribute('preserveAspectRatio', 'none');
  el.removeAttribute('style');
  return new XMLSerializer().serializeToString(el);
}

/** The code as SVG markup, or the message to show. */
export function codeSvg(o: CodeOptions): { ok: true; markup: string } | { ok: false; message: string } {
  const v = checkCodeValue(o.kind, o.value);
  if (!v.ok) return v;
  try {
    const out = o.kind === 'qr' ? qrSvg(o, v.value) : barcodeSvg(o, v.value);
    return typeof out === 'string' ? { ok: true, markup: out } : { ok: false, message: out.error };
  } catch (e) {
    return { ok: false, message: e instanceof Error ? e.message : String(e) };
  }
}
