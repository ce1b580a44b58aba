import { describe, expect, it } from 'vitest';
import {
  buildArgs, centreArgs, clipArgs, commandLine, fitToWorkArea, importArgs, isIPv4, jobFiles, num, parsePorts, sendArgs, transformArgs,
  type GeometryOptions,
} from './args';

const SVG = '/tmp/qv-ruida-abc/job.svg';
const files = jobFiles(SVG);

describe('RD tool argument lists', () => {
  it('names the job files after the design', () => {
    expect(files).toEqual({ raw: `${SVG}.job_raw.json`, scaled: `${SVG}.job_scaled.json`, centered: `${SVG}.job_centered.json` });
  });

  it.each([
    ['import', importArgs(SVG, files.raw), ['import-svg-fast', '--in', SVG, '--out', files.raw]],
    ['transform keeping the aspect', transformArgs(files.raw, { workAreaWidthMm: 600, widthMm: 120.5, heightMm: 80, keepAspect: true }, files.scaled),
      ['transform-job', '--in', files.raw, '--workarea-mm', '600', '--scale-to-width-mm', '120.5', '--scale-to-height-mm', '80', '--scale-keep-aspect', 'true', '--out', files.scaled]],
    ['transform stretching', transformArgs(files.raw, { workAreaWidthMm: 406, widthMm: 1 / 3, heightMm: 2, keepAspect: false }, files.scaled),
      ['transform-job', '--in', files.raw, '--workarea-mm', '406', '--scale-to-width-mm', '0.3333', '--scale-to-height-mm', '2', '--scale-keep-aspect', 'false', '--out', files.scaled]],
    ['centre', centreArgs(files.scaled, 240, 112.25, files.centered),
      ['transform-job', '--in', files.scaled, '--translate-x-mm', '240', '--translate-y-mm', '112.25', '--out', files.centered]],
    ['clip in place', clipArgs(files.centered), ['transform-job', '--in', files.centered, '--out', files.centered, '--clip', '--allow-rough']],
  ])('%s', (_name, got, want) => expect(got).toEqual(want));

  const geometry: [string, GeometryOptions, string[]][] = [
    ['no geometry option', {}, []],
    ['chord flattening', { flattenMode: 'chord', maxAngleDeg: 5 }, ['--flatten-mode', 'chord']],
    ['angle flattening with its angle', { flattenMode: 'angle', maxAngleDeg: 7.5 }, ['--flatten-mode', 'angle', '--max-angle-deg', '7.5']],
    ['angle flattening without an angle', { flattenMode: 'angle' }, ['--flatten-mode', 'angle']],
    ['segment length', { maxSegMm: 0.25 }, ['--max-seg-mm', '0.25']],
    ['no simplify', { noSimplify: true }, ['--no-simplify']],
    ['simplify is the default', { noSimplify: false }, []],
    ['arcs kept', { preserveArcs: true }, ['--preserve-arcs', 'true']],
    ['arcs flattened', { preserveArcs: false }, ['--preserve-arcs', 'false']],
    ['dpi', { dpi: 500 }, ['--dpi', '500']],
    ['all of them in order', { flattenMode: 'angle', maxAngleDeg: 3, maxSegMm: 1, noSimplify: true, preserveArcs: false, dpi: 254 },
      ['--flatten-mode', 'angle', '--max-angle-deg', '3', '--max-seg-mm', '1', '--no-simplify', '--preserve-arcs', 'false', '--dpi', '254']],
  ];
  it.each(geometry)('build with %s', (_name, g, extra) => {
    expect(buildArgs(files.scaled, '/tmp/qv-ruida-abc/output.rd', g)).toEqual(['build', '--in', files.scaled, '--out', '/tmp/qv-ruida-abc/output.rd', ...extra]);
  });

  it.each([
    ['USB without options', { kind: 'usb', port: ' /dev/ttyUSB0 ' } as const, {}, {}, ['build-send-usb', '--in', 'job', '--port', '/dev/ttyUSB0']],
    ['USB with geometry and every option', { kind: 'usb', port: '/dev/ttyACM1' } as const, { preserveArcs: true }, { speedMmS: 150, powerMin: 10, powerMax: 65.5, passes: 3 },
      ['build-send-usb', '--in', 'job', '--port', '/dev/ttyACM1', '--preserve-arcs', 'true', '--speed', '150', '--power-min', '10', '--power-max', '65.5', '--passes', '3']],
    ['Ethernet', { kind: 'eth', ip: '192.168.1.100' } as const, {}, {}, ['build-send-eth', '--in', 'job', '--ip', '192.168.1.100']],
    ['Ethernet with options', { kind: 'eth', ip: '10.0.0.255' } as const, { flattenMode: 'chord' as const, dpi: 300 }, { powerMax: 100, passes: 10 },
      ['build-send-eth', '--in', 'job', '--ip', '10.0.0.255', '--flatten-mode', 'chord', '--dpi', '300', '--power-max', '100', '--passes', '10']],
  ])('send over %s', (_name, target, g, s, want) => expect(sendArgs('job', target, g, s)).toEqual(want));

  it.each([
    ['an address with a part over 255', { kind: 'eth', ip: '192.168.1.256' } as const, {}, 'is not an IPv4 address'],
    ['a host name', { kind: 'eth', ip: 'laser.local' } as const, {}, 'is not an IPv4 address'],
    ['an option in the address', { kind: 'eth', ip: '--help' } as const, {}, 'is not an IPv4 address'],
    ['no port', { kind: 'usb', port: ' ' } as const, {}, 'Choose the serial port'],
    ['a port that reads as an option', { kind: 'usb', port: '--help' } as const, {}, 'is not a serial port name'],
    ['power over 100', { kind: 'usb', port: 'p' } as const, { powerMax: 101 }, 'The maximum power must be 0 to 100 %.'],
    ['minimum over maximum', { kind: 'usb', port: 'p' } as const, { powerMin: 60, powerMax: 40 }, 'must not be above'],
    ['eleven passes', { kind: 'usb', port: 'p' } as const, { passes: 11 }, 'from 1 to 10'],
    ['half a pass', { kind: 'usb', port: 'p' } as const, { passes: 1.5 }, 'from 1 to 10'],
    ['no speed', { kind: 'usb', port: 'p' } as const, { speedMmS: 0 }, 'speed must be above 0'],
  ])('refuses %s', (_name, target, s, message) => {
    expect(() => sendArgs('job', target, {}, s)).toThrow(message);
  });
});

describe('values the tool reads', () => {
  it.each([
    ['1.2.3.4', true], ['0.0.0.0', true], ['255.255.255.255', true], ['192.168.001.1', false], ['1.2.3', false],
    ['1.2.3.4.5', false], ['1.2.3.-4', false], ['1.2.3.4 ', false], ['', false], ['1..2.3', false], ['01.2.3.4', false],
  ])('IPv4 %j is %s', (ip, ok) => expect(isIPv4(ip)).toBe(ok));

  it.each([
    [0, '0'], [-0.00001, '0'], [12, '12'], [0.1 + 0.2, '0.3'], [1e-7, '0'], [123456.78915, '123456.7892'], [-3.5, '-3.5'],
  ])('number %d is written %s', (v, text) => expect(num(v)).toBe(text));

  it.each([
    ['names', '["/dev/ttyUSB0","/dev/ttyUSB1"]', ['/dev/ttyUSB0', '/dev/ttyUSB1']],
    ['records', '[{"device":"/dev/ttyACM0","description":"x"},{"name":"no device"}]', ['/dev/ttyACM0']],
    ['a record with ports', '{"ports":["COM3",{"device":"/dev/ttyS0"}]}', ['COM3', '/dev/ttyS0']],
    ['not JSON', 'no ports', []],
  ])('ports as %s', (_name, out, want) => expect(parsePorts(out)).toEqual(want));

  it('quotes arguments with blanks in the logged command line', () => {
    expect(commandLine(['import-svg-fast', '--in', '/tmp/my design.svg'])).toBe('quorvel-ruida import-svg-fast --in "/tmp/my design.svg"');
  });

  it('fits an oversized design keeping its proportions', () => {
    expect(fitToWorkArea({ widthMm: 800, heightMm: 200 }, { widthMm: 400, heightMm: 400 })).toEqual({ widthMm: 400, heightMm: 100 });
    expect(fitToWorkArea({ widthMm: 100, heightMm: 100 }, { widthMm: 400, heightMm: 400 })).toEqual({ widthMm: 100, heightMm: 100 });
  });
});
