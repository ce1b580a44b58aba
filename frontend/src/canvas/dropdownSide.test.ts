import { describe, expect, it } from 'vitest';
import { opensAtEnd } from './dropdownSide';

// A 24-pixel button and a 224-pixel list in a work area from 0 to its right edge.
describe('opensAtEnd', () => {
  it.each([
    ['at the strip start', 8, 1600, false],
    ['with just room after it', 1376, 1600, false],
    ['at the strip end, where the list would run 94 px past the edge', 1470, 1600, true],
    ['at the start of a wrapped row in a narrow area', 8, 200, false],
  ])('a button %s', (_what, left, right, end) => {
    expect(opensAtEnd({ left, right: left + 24 }, 224, { left: 0, right })).toBe(end);
  });
});
