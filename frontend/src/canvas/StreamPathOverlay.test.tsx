import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { machineStore } from '../machine/useMachine';
import { StreamPathOverlay } from './StreamPathOverlay';

afterEach(() => {
  cleanup();
  machineStore.streamStatus('Streaming stopped');
});

describe('StreamPathOverlay', () => {
  it('draws the path while a send runs, the sent part growing with the acknowledged line', () => {
    render(<StreamPathOverlay view={{ zoom: 0.5, panX: 10, panY: 20 }} heightMM={300} />);
    expect(screen.queryByTestId('stream-path-overlay')).toBeNull();
    const waypoints = [[0, 0, 'rapid'], [24, 14, 'rapid'], [24, 85.8, 'engrave'], [95.9, 85.9, 'engrave'], [0, 0, 'rapid']].map(([x, y, type]) => ({ x, y, feed: 4000, type }));
    act(() => machineStore.streamPath({ waypoints, waypointLines: [3, 4, 6, 7, 9], totalLines: 10, bounds: { minX: 24, minY: 14, width: 71.9, height: 71.9 } }));
    const svg = screen.getByTestId('stream-path-overlay');
    expect([svg.getAttribute('data-points'), svg.getAttribute('data-reached')]).toEqual(['5', '0']);
    act(() => machineStore.lineIndex(7));
    expect(svg.getAttribute('data-reached')).toBe('3');
    expect(svg.querySelectorAll('path')[3].getAttribute('d')).not.toBe('');
    act(() => machineStore.streamStatus('G-code transmission completed successfully'));
    expect(screen.queryByTestId('stream-path-overlay')).toBeNull();
  });
});
