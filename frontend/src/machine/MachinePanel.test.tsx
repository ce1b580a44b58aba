import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MachinePanel } from './MachinePanel';
import { CONNECT_FIRST } from './store';

let calls: [string, unknown[]][];
let connected: boolean;

beforeEach(() => {
  calls = [];
  connected = false;
  window.quorvel = {
    call: async (name: string, ...args: unknown[]) => {
      calls.push([name, args]);
      switch (name) {
        case 'GetSerialDevices': return [{ deviceKey: 'a', displayName: 'Laser A', ports: ['/dev/ttyUSB0'], preferredPort: '/dev/ttyUSB0', isUSB: true }];
        case 'GetSerialPorts': return ['/dev/ttyUSB0'];
        case 'GetConnectionStatus': return { isConnected: connected, portName: connected ? '/dev/ttyUSB0' : '', deviceKey: 'a', controllerDialect: 'grbl', laserMaxS: 1000, maxFeedRate: 0 };
        case 'ConnectToDevice': connected = true; return { success: true, connectedPort: '/dev/ttyUSB0', deviceKey: 'a' };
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
});
