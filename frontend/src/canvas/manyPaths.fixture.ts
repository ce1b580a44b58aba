// A drawing of many small closed paths in rows, as a traced or generated design has: the size of
// the file grows with `paths` (15 000 paths make about 4 MB with the default detail).
export function manyPathsSvg(paths: number, pointsPerPath = 12): string {
  const cols = Math.max(1, Math.ceil(Math.sqrt(paths)));
  const out: string[] = [];
  for (let i = 0; i < paths; i++) {
    const cx = (i % cols) * 10 + 5;
    const cy = Math.floor(i / cols) * 10 + 5;
    const d: string[] = [];
    for (let k = 0; k < pointsPerPath; k++) {
      const a = (2 * Math.PI * k) / pointsPerPath;
      const r = 3 + ((i * 7 + k * 3) % 5) * 0.3;
      d.push(`${k === 0 ? 'M' : 'L'}${(cx + r * Math.cos(a)).toFixed(3)} ${(cy + r * Math.sin(a)).toFixed(3)}`);
    }
    out.push(`<path id="p${i}" fill="none" stroke="#000" stroke-width="0.2" d="${d.join(' ')}Z"/>`);
  }
  const size = cols * 10;
  const rows = Math.ceil(paths / cols) * 10;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}mm" height="${rows}mm" viewBox="0 0 ${size} ${rows}">${out.join('')}</svg>`;
}
