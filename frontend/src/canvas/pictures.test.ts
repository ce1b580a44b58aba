import { describe, expect, it } from 'vitest';
import { forgetPictures, pictureFor, picturesHeld } from './pictures';

const step = (n: number) => `data:image/png;base64,c3RlcA${n}`;

describe('picture cache', () => {
  it('holds the last few versions of each object and what another object still shows', () => {
    // A slider dragged over ten steps makes ten versions of one object's picture.
    for (let n = 0; n < 10; n++) pictureFor('photo', step(n));
    expect(picturesHeld()).toBe(3);
    expect(pictureFor('photo', step(9))).toBe(pictureFor('photo', step(9)));

    // A copy showing the same picture keeps it after the original goes.
    pictureFor('copy', step(8));
    forgetPictures('photo');
    expect(picturesHeld()).toBe(1);
    forgetPictures('copy');
    expect(picturesHeld()).toBe(0);
  });
});
