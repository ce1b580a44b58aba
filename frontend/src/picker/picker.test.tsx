import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deliverClaimed } from '../frame/claims';
import { MultiImagePicker } from './MultiImagePicker';
import { HAND_OVER_DELAY_MS, chooseSlot, isComplete, pickImages, pickerRequest, startPicker, takePicture } from './picker';

const slots = [{ id: 'a', label: 'Left' }, { id: 'b', label: 'Middle' }, { id: 'c', label: 'Right' }];
const pic = (n: number) => ({ dataUrl: `data:image/png;base64,${n}` });

describe('picker slots', () => {
  it('fills the slots one by one and then is complete', () => {
    let s = startPicker(slots);
    s = takePicture(s, pic(1));
    s = takePicture(s, pic(2));
    expect(isComplete(s)).toBe(false);
    s = takePicture(s, pic(3));
    expect(isComplete(s)).toBe(true);
    expect(s.pictures.map((p) => [p?.slotId, p?.dataUrl])).toEqual([['a', pic(1).dataUrl], ['b', pic(2).dataUrl], ['c', pic(3).dataUrl]]);
    expect(s.current).toBe(-1);
  });

  it('a chosen slot takes the next picture, then the first empty one follows', () => {
    let s = chooseSlot(startPicker(slots), 2);
    s = takePicture(s, pic(3));
    expect(s.current).toBe(0);
    s = takePicture(s, pic(1));
    expect(s.current).toBe(1);
    // Replacing a filled slot keeps the others.
    s = takePicture(chooseSlot(s, 0), pic(9));
    expect(s.pictures.map((p) => p?.dataUrl ?? null)).toEqual([pic(9).dataUrl, null, pic(3).dataUrl]);
    expect(s.current).toBe(1);
  });
});

describe('picker dialog', () => {
  afterEach(() => {
    cleanup();
    pickerRequest.get()?.resolve(null);
    pickerRequest.set(null);
    vi.useRealTimers();
  });

  it('takes "image-selected" while open, hands the pictures over 100 ms after the last, then lets the canvas have them again', async () => {
    vi.useFakeTimers();
    HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) { this.open = true; };
    HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) { this.open = false; };
    render(<MultiImagePicker />);
    let answer: unknown = 'pending';
    act(() => void pickImages(slots.slice(0, 2)).then((p) => (answer = p)));
    act(() => void deliverClaimed('image-selected', pic(1).dataUrl));
    act(() => void deliverClaimed('image-selected', pic(2).dataUrl, '<svg/>', 'svg'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(HAND_OVER_DELAY_MS - 1)));
    expect(answer).toBe('pending');
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(answer).toEqual([
      { slotId: 'a', dataUrl: pic(1).dataUrl, svgMarkup: undefined, kind: undefined },
      { slotId: 'b', dataUrl: pic(2).dataUrl, svgMarkup: '<svg/>', kind: 'svg' },
    ]);
    expect(pickerRequest.get()).toBeNull();
    expect(deliverClaimed('image-selected', pic(3).dataUrl)).toBe(false);
  });

  it('answers null when cancelled before all slots are filled, and lets the imports go to the canvas', async () => {
    const view = render(<MultiImagePicker />);
    let answer: unknown = 'pending';
    act(() => void pickImages(slots).then((p) => (answer = p)));
    act(() => void deliverClaimed('image-selected', pic(1).dataUrl));
    expect(view.getByTestId('picker-slot-0').dataset.filled).toBe('true');
    await act(async () => view.getByTestId('picker-cancel').click());
    expect(answer).toBeNull();
    expect(deliverClaimed('image-selected', pic(2).dataUrl)).toBe(false);
  });

  it('hands over the pictures chosen so far when told to place them, skipping the empty slots', async () => {
    const view = render(<MultiImagePicker />);
    let answer: unknown = 'pending';
    act(() => void pickImages(slots).then((p) => (answer = p)));
    const done = view.getByTestId('picker-done') as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    act(() => view.getByTestId('picker-slot-1').click());
    act(() => void deliverClaimed('image-selected', pic(2).dataUrl));
    expect(done.disabled).toBe(false);
    await act(async () => done.click());
    expect(answer).toEqual([{ slotId: 'b', dataUrl: pic(2).dataUrl, svgMarkup: undefined, kind: undefined }]);
    expect(pickerRequest.get()).toBeNull();
  });
});
