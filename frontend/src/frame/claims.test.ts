import { describe, expect, it } from 'vitest';
import { claimEvent, deliverClaimed } from './claims';

describe('claimed events', () => {
  it('go to the newest claim, and back to the canvas once the picker lets go', () => {
    const canvas: string[] = [];
    const picker: string[] = [];
    const offCanvas = claimEvent('image-selected', (url) => void canvas.push(url));
    const offPicker = claimEvent('image-selected', (url) => void picker.push(url));
    deliverClaimed('image-selected', 'data:image/png;base64,AA');
    offPicker();
    offPicker();
    deliverClaimed('image-selected', 'data:image/svg+xml;base64,BB', '<svg/>', 'svg');
    expect([canvas, picker]).toEqual([['data:image/svg+xml;base64,BB'], ['data:image/png;base64,AA']]);
    offCanvas();
    expect(deliverClaimed('image-selected', 'data:,')).toBe(false);
  });
});
