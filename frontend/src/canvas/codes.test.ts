import { describe, expect, it } from 'vitest';
import { checkCodeValue, codeSvg, DEFAULT_CODE, gs1CheckDigit, type CodeKind } from './codes';
import { sanitizeSvg, svgSize } from './svg';

describe('code values', () => {
  it.each([
    ['qr', '   ', 'Enter a value to encode.'],
    ['ean13', '12345678901', 'EAN-13 must be 12 or 13 digits.'],
    ['ean13', '12345678901a', 'EAN-13 must be 12 or 13 digits.'],
    ['upca', '1234567890', 'UPC-A must be 11 or 12 digits.'],
    ['itf14', '123456789012', 'ITF-14 must be 13 or 14 digits.'],
    ['code39', 'A_B', 'Code 39 supports A-Z, 0-9 and - . $ / + % (spaces).'],
  ] as const)('%s %j is refused', (kind, value, message) => {
    expect(checkCodeValue(kind, value)).toEqual({ ok: false, message });
  });

  it('Code 39 takes lower case as upper case', () => {
    expect(checkCodeValue('code39', 'abc-1')).toEqual({ ok: true, value: 'ABC-1' });
  });

  it.each([
    ['400638133393', 1], // EAN-13 4006381333931
    ['03600029145', 2], // UPC-A 036000291452
    ['1540014128876', 3], // ITF-14 15400141288763
  ])('check digit of %s is %d', (body, digit) => {
    expect(gs1CheckDigit(body)).toBe(digit);
  });
});

describe('code drawings', () => {
  const kinds: [CodeKind, string][] = [
    ['qr', 'https://example.com/ä'],
    ['code128', 'QV-2026'],
    ['code39', 'QV 42'],
    ['ean13', '400638133393'],
    ['upca', '036000291452'],
    ['itf14', '1540014128876'],
  ];
  it.each(kinds)('%s is SVG sized in millimetres that survives sanitising', (kind, value) => {
    const r = codeSvg({ ...DEFAULT_CODE, kind, value, widthMM: 40, heightMM: kind === 'qr' ? 40 : 20 });
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    const clean = sanitizeSvg(r.markup)!;
    expect(clean).toBeDefined();
    const root = new DOMParser().parseFromString(clean, 'image/svg+xml').documentElement;
    const size = svgSize(root)!;
    expect(size.width).toBeCloseTo((40 * 96) / 25.4, 6);
    expect(size.height).toBeCloseTo(((kind === 'qr' ? 40 : 20) * 96) / 25.4, 6);
    expect(root.querySelectorAll('rect, path, circle').length).toBeGreaterThan(10);
  });

  it('a QR code is square whatever height is asked, with the quiet zone in modules', () => {
    const a = codeSvg({ ...DEFAULT_CODE, margin: 0, heightMM: 10 });
    const b = codeSvg({ ...DEFAULT_CODE, margin: 4 });
    if (!a.ok || !b.ok) throw new Error('no code');
    expect(a.markup).toContain('width="30mm" height="30mm"');
    const side = (m: string) => Number(/viewBox="0 0 (\d+)/.exec(m)![1]);
    expect(side(b.markup) - side(a.markup)).toBe(8);
  });

  it.each(['dots', 'rounded'] as const)('draws %s modules', (moduleShape) => {
    const r = codeSvg({ ...DEFAULT_CODE, moduleShape });
    if (!r.ok) throw new Error(r.message);
    expect(r.markup).toContain(moduleShape === 'dots' ? '<circle' : 'rx="0.25"');
  });

  it('refuses a 13-digit EAN whose check digit is wrong', () => {
    const r = codeSvg({ ...DEFAULT_CODE, kind: 'ean13', value: '4006381333932' });
    expect(r).toEqual({ ok: false, message: 'EAN-13 check digit does not match (expected 1).' });
  });
});
