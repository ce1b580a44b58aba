import { describe, expect, it } from 'vitest';
import { checkCodeValue, DEFAULT_CODE, gs1CheckDigit, type CodeKind } from './codes';
import { codeSvg } from './codeDrawing';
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

  // A fill mode burns every painted shape: a white ground under the code would burn solid.
  it.each<[CodeKind, string]>([
    ['qr', 'https://example.com'],
    ['code128', 'QV-1234'],
    ['ean13', '400638133393'],
    ['itf14', '15400141288763'],
  ])('a %s code paints nothing but its marks', (kind, value) => {
    const r = codeSvg({ ...DEFAULT_CODE, kind, value, humanReadable: false });
    if (!r.ok) throw new Error(r.message);
    const root = new DOMParser().parseFromString(sanitizeSvg(r.markup)!, 'image/svg+xml').documentElement;
    const painted = (el: Element) => {
      let paint: string | null = null;
      for (let e: Element | null = el; e && paint === null; e = e.parentElement) {
        paint = e.getAttribute('fill') ?? (/fill\s*:\s*([^;]+)/.exec(e.getAttribute('style') ?? '')?.[1] ?? null);
      }
      return (paint ?? '#000000').trim().toLowerCase();
    };
    const shapes = Array.from(root.querySelectorAll('rect, path, circle'));
    expect(shapes.length).toBeGreaterThan(10);
    expect(shapes.map(painted).filter((p) => p !== '#000000' && p !== '#000')).toEqual([]);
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

// An 8 by 8 pixel dark checker, the hardest kind of logo for a reader: it looks like modules.
const CHECKER_PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAHUlEQVR4nGNQAIMLBgZAhMxmwCmBKQRh45aggx0AneUyARaDE9kAAAAASUVORK5CYII=';

describe('QR centre logo', () => {
  const side = (m: string) => Number(/viewBox="0 0 (\d+)/.exec(m)![1]);
  const draw = (o: Partial<typeof DEFAULT_CODE>) => {
    const r = codeSvg({ ...DEFAULT_CODE, ...o });
    if (!r.ok) throw new Error(r.message);
    return r.markup;
  };

  it('raises error correction to H and the quiet zone to at least 2 modules', () => {
    const logo = { src: CHECKER_PNG, sizePercent: 22, frame: 'square' as const };
    // Same value: H needs a larger symbol than M, and the margin grows from 0 to 2.
    expect(side(draw({ margin: 0, logo }))).toBeGreaterThan(side(draw({ margin: 0 })) + 4);
    const wide = draw({ margin: 5, logo });
    expect(side(wide) - side(draw({ margin: 2, logo }))).toBe(6);
  });

  it.each(['square', 'circle'] as const)('keeps the logo and its white %s frame through sanitising', (frame) => {
    const clean = sanitizeSvg(draw({ logo: { src: CHECKER_PNG, sizePercent: 22, frame } }))!;
    const root = new DOMParser().parseFromString(clean, 'image/svg+xml').documentElement;
    const image = root.querySelector('image')!;
    expect(image.getAttribute('href')).toBe(CHECKER_PNG);
    const total = side(clean);
    const backing = frame === 'circle' ? root.querySelector('circle[fill="#ffffff"]') : root.querySelectorAll('rect')[0];
    expect(backing).not.toBeNull();
    const width = frame === 'circle' ? 2 * Number(backing!.getAttribute('r')) : Number(backing!.getAttribute('width'));
    expect(width / total).toBeCloseTo(0.22, 6);
    if (frame === 'circle') expect(image.getAttribute('clip-path')).toMatch(/^url\(#qv-logo-/);
  });

  it('draws no module under the frame and clamps its size to 5 to 29 percent', () => {
    for (const [asked, kept] of [[40, 0.29], [1, 0.05]] as const) {
      const markup = draw({ logo: { src: CHECKER_PNG, sizePercent: asked, frame: 'square' } });
      const total = side(markup);
      const root = new DOMParser().parseFromString(markup, 'image/svg+xml').documentElement;
      const frameRect = root.querySelectorAll('rect')[0];
      const w = Number(frameRect.getAttribute('width')), x0 = Number(frameRect.getAttribute('x'));
      expect(w / total).toBeCloseTo(kept, 6);
      for (const p of Array.from(root.querySelectorAll('g path'))) {
        const [, x, y] = /^M(\d+) (\d+)/.exec(p.getAttribute('d')!)!.map(Number);
        const inside = x + 1 > x0 && x < x0 + w && y + 1 > x0 && y < x0 + w;
        expect(inside).toBe(false);
      }
    }
  });

  it('refuses a logo that is not a PNG or JPEG data URL', () => {
    for (const src of ['https://example.com/logo.png', 'data:image/svg+xml;base64,PHN2Zy8+', 'data:image/png;base64,"/><script>']) {
      expect(codeSvg({ ...DEFAULT_CODE, logo: { src, sizePercent: 22, frame: 'square' } })).toEqual({
        ok: false,
        message: 'The logo must be a PNG or JPEG picture.',
      });
    }
  });
});

// The drawing must still scan: rendered by librsvg and read back by zbar, both command-line tools.
describe('QR codes with a logo scan', async () => {
  type Run = (cmd: string, args: string[], opts?: object) => { status: number | null; stdout: unknown };
  const dynamicImport = (name: string) => import(/* @vite-ignore */ name);
  const { spawnSync } = (await dynamicImport('node:child_process')) as { spawnSync: Run };
  const fs = await dynamicImport('node:fs');
  const os = await dynamicImport('node:os');
  const path = await dynamicImport('node:path');
  // Two outside programs per scan: slow on a loaded machine.
  const SCAN_TIMEOUT_MS = 30000;
  const have = (tool: string) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
  const tools = have('rsvg-convert') && have('zbarimg');

  const scan = (markup: string): string => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-qr-'));
    try {
      const svg = path.join(dir, 'code.svg'), png = path.join(dir, 'code.png');
      fs.writeFileSync(svg, markup);
      expect(spawnSync('rsvg-convert', ['-w', '400', '-h', '400', '-b', 'white', '-o', png, svg]).status).toBe(0);
      const read = spawnSync('zbarimg', ['-q', '--raw', png], { encoding: 'utf8' });
      return String(read.stdout).trim();
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  };

  it.skipIf(!tools)('dot modules without a logo still read', () => {
    const r = codeSvg({ ...DEFAULT_CODE, moduleShape: 'dots' });
    if (!r.ok) throw new Error(r.message);
    expect(scan(r.markup)).toBe(DEFAULT_CODE.value);
  }, SCAN_TIMEOUT_MS);

  it.skipIf(!tools).each([
    [22, 'square', 'square', 'https://example.com'],
    [29, 'square', 'square', 'https://example.com'],
    [29, 'circle', 'dots', 'https://example.com'],
    [29, 'square', 'rounded', 'https://example.com/products/engraving/laser?item=12345&colour=walnut'],
  ] as const)('%d %% %s logo on %s modules still reads %s', (sizePercent, frame, moduleShape, value) => {
    const r = codeSvg({ ...DEFAULT_CODE, value, moduleShape, logo: { src: CHECKER_PNG, sizePercent, frame } });
    if (!r.ok) throw new Error(r.message);
    expect(scan(sanitizeSvg(r.markup)!)).toBe(value);
  }, SCAN_TIMEOUT_MS);
});
