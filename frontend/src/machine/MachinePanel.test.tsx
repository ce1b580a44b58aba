import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MachinePanel } from './MachinePanel';
import { CONNECT_FIRST } from './store';

let calls: [string, unknown[]][];
let connected: boolean;
let openPort = '';

beforeEach(() => {
  calls = [];
  connected = false;
  window.quorvel = {
    call: async (name: string, ...args: unknown[]) => {
      calls.push([name, args]);
      switch (name) {
        case 'GetSerialDevices': return [
          { deviceKey: 'a', displayName: 'Laser A', ports: ['/dev/ttyUSB0'], preferredPort: '/dev/ttyUSB0', isUSB: true },
          { deviceKey: 'b', displayName: 'Laser B', ports: ['/dev/ttyACM0', '/dev/ttyACM1'], preferredPort: '/dev/ttyACM0', isUSB: true },
        ];
        case 'GetSerialPorts': return ['/dev/ttyUSB0', '/dev/ttyACM0', '/dev/ttyACM1'];
        case 'GetConnectionStatus': return { isConnected: connected, portName: connected ? openPort : '', deviceKey: connected ? (openPort === '/dev/ttyUSB0' ? 'a' : 'b') : '', controllerDialect: 'grbl', laserMaxS: 1000, maxFeedRate: 0 };
        case 'ConnectToDevice': connected = true; openPort = '/dev/ttyUSB0'; return { success: true, connectedPort: '/dev/ttyUSB0', deviceKey: 'a' };
        case 'OpenSerialPort': connected = true; openPort = String(args[0]); return { success: true, port: openPort };
        case 'DisconnectSerial': connected = false; return { success: true };
        case 'GetUserOrigin': return { hasUserOrigin: false, machineX: 0, machineY: 0 };
        case 'SendManualMove': return { success: true, x: 1, y: 2 };
      }
      throw `unknown operation ${name}`;
    },
    on: () => () => {},
    clipboard: { readText: async () => '', writeText: async () => {} },
  };
});
afterEach(() => {
  cleanup();
  delete window.quorvel;
});

describe('MachinePanel', () => {
  it('lists the device, keeps the controls off until connected, then jogs', async () => {
    render(<MachinePanel />);
    await screen.findByText('Laser A');
    await act(async () => fireEvent.change(screen.getByTestId('machine-device'), { target: { value: 'a' } }));
    expect(screen.getByText(CONNECT_FIRST)).toBeTruthy();
    expect((screen.getByTestId('machine-controls') as HTMLFieldSetElement).disabled).toBe(true);

    await act(async () => fireEvent.click(screen.getByTestId('machine-connect')));
    await screen.findByText('S max 1000');
    expect((screen.getByTestId('machine-controls') as HTMLFieldSetElement).disabled).toBe(false);

    await act(async () => {
      fireEvent.pointerDown(screen.getByTestId('jog-right'), { button: 0 });
      fireEvent.pointerUp(screen.getByTestId('jog-right'));
    });
    expect(calls.filter(([n]) => n === 'SendManualMove')).toEqual([['SendManualMove', ['right', 5]]]);
  });

  it('the lists only choose; Connect connects the chosen port; a press meant for Connect never disconnects', async () => {
    render(<MachinePanel />);
    await screen.findByText('Laser B');
    const opened = () => calls.filter(([n]) => n === 'ConnectToDevice' || n === 'OpenSerialPort' || n === 'DisconnectSerial');
    await act(async () => fireEvent.change(screen.getByTestId('machine-device'), { target: { value: 'b' } }));
    await act(async () => fireEvent.change(screen.getByTestId('machine-port'), { target: { value: '/dev/ttyACM1' } }));
    expect(opened()).toEqual([]);

    // The pointer rests on the button while the connection comes.
    const matches = Element.prototype.matches;
    const hover = vi.spyOn(Element.prototype, 'matches').mockImplementation(function (this: Element, q: string) {
      if (q === ':hover') return (this as HTMLElement).dataset?.testid?.startsWith('machine-') === true;
      return matches.call(this, q);
    });
    await act(async () => fireEvent.click(screen.getByTestId('machine-connect'), { detail: 1 }));
    await screen.findByText('S max 1000');
    expect(opened()).toEqual([['OpenSerialPort', ['/dev/ttyACM1']]]);
    expect((screen.getByTestId('machine-device') as HTMLSelectElement).disabled).toBe(true);
    const button = screen.getByTestId('machine-disconnect');
    await act(async () => fireEvent.click(button, { detail: 1 }));
    expect(opened()).toHaveLength(1);
    hover.mockRestore();
    await act(async () => fireEvent.pointerLeave(button));
    await act(async () => fireEvent.click(button, { detail: 1 }));
    expect(opened().at(-1)).toEqual(['DisconnectSerial', []]);
  });
});
