// The laser devices and serial ports as the machine panel lists them: ports folded (a macOS-style
// /dev/tty.NAME beside its /dev/cu.NAME is one port), a connected port that belongs to no device
// shown as a "Raw Port" entry, and which device and port are selected.

export interface SerialDevice {
  deviceKey: string;
  displayName: string;
  ports: string[];
  preferredPort: string;
  isUSB: boolean;
}

const TTY = /^\/dev\/tty\.(.+)$/;

/** A /dev/tty.NAME read as /dev/cu.NAME when that port is known; any other name as it is. */
export function canonicalPort(port: string, known: ReadonlySet<string>): string {
  const m = TTY.exec(port);
  return m && known.has(`/dev/cu.${m[1]}`) ? `/dev/cu.${m[1]}` : port;
}

/** Port names without duplicates, a /dev/tty.NAME left out when its /dev/cu.NAME is listed. */
export function foldPorts(ports: readonly string[]): string[] {
  const known = new Set(ports);
  const out: string[] = [];
  for (const p of ports) {
    const c = canonicalPort(p, known);
    if (!out.includes(c)) out.push(c);
  }
  return out;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The devices as the backend lists them, read leniently, ports folded, duplicates dropped. */
export function readDevices(list: unknown): SerialDevice[] {
  if (!Array.isArray(list)) return [];
  const out: SerialDevice[] = [];
  for (const d of list) {
    if (!d || typeof d !== 'object') continue;
    const r = d as Record<string, unknown>;
    const key = text(r.deviceKey);
    if (key === '' || out.some((x) => x.deviceKey === key)) continue;
    const ports = foldPorts(Array.isArray(r.ports) ? r.ports.filter((p): p is string => typeof p === 'string' && p !== '') : []);
    const preferred = canonicalPort(text(r.preferredPort), new Set(ports));
    out.push({ deviceKey: key, displayName: text(r.displayName) || key, ports, preferredPort: ports.includes(preferred) ? preferred : (ports[0] ?? ''), isUSB: r.isUSB === true });
  }
  return out;
}

/** The synthetic entry of a connected port that no listed device owns. */
export function rawPortEntry(port: string): SerialDevice {
  const last = port.split('/').filter((s) => s !== '').pop() ?? port;
  return { deviceKey: `raw:${port}`, displayName: `Raw Port ${last}`, ports: [port], preferredPort: port, isUSB: false };
}

export const ownerOf = (devices: readonly SerialDevice[], port: string): SerialDevice | undefined =>
  port === '' ? undefined : devices.find((d) => d.ports.includes(port));

/** The devices with a Raw Port entry in front for a connected port that none owns. */
export function withConnectedPort(devices: readonly SerialDevice[], connectedPort: string): SerialDevice[] {
  if (connectedPort === '' || ownerOf(devices, connectedPort)) return [...devices];
  return [rawPortEntry(connectedPort), ...devices];
}

export interface SelectionInput {
  devices: readonly SerialDevice[];
  /** The port the link is connected to ('' when none). */
  connectedPort: string;
  /** The device key the link reports. */
  reportedKey: string;
  current: { deviceKey: string; port: string };
  stored: { deviceKey: string; port: string };
}

/**
 * The device: the one owning the connected port, else the reported key, else the current
 * selection, else the stored key, else the only device. The port: the connected one, else the
 * current selection, else the stored one, else the chosen device's preferred (else first) port.
 * Keys and ports no longer listed are never chosen.
 */
export function chooseSelection(s: SelectionInput): { deviceKey: string; port: string } {
  const listedKey = (k: string) => (k !== '' && s.devices.some((d) => d.deviceKey === k) ? k : '');
  const ports = new Set(s.devices.flatMap((d) => d.ports));
  const listedPort = (p: string) => {
    const c = canonicalPort(p, ports);
    return c !== '' && ports.has(c) ? c : '';
  };
  const deviceKey =
    ownerOf(s.devices, listedPort(s.connectedPort))?.deviceKey ||
    listedKey(s.reportedKey) ||
    listedKey(s.current.deviceKey) ||
    listedKey(s.stored.deviceKey) ||
    (s.devices.length === 1 ? s.devices[0].deviceKey : '');
  const device = s.devices.find((d) => d.deviceKey === deviceKey);
  const port =
    listedPort(s.connectedPort) || listedPort(s.current.port) || listedPort(s.stored.port) || device?.preferredPort || device?.ports[0] || '';
  return { deviceKey, port };
}
