import { afterEach, describe, expect, it } from 'vitest';
import { startWork, withWork, works } from './working';

afterEach(() => works.set([]));

describe('work shown while it runs', () => {
  it('shows its label, then each step, and goes when done', () => {
    const w = startWork('Importing logo', 4);
    expect(works.get()).toMatchObject([{ label: 'Importing logo', steps: 4 }]);
    w.step(2, 'Cleaning the drawing');
    expect(works.get()).toMatchObject([{ label: 'Importing logo', step: 2, steps: 4, detail: 'Cleaning the drawing' }]);
    const other = startWork('Loading materials');
    w.done();
    expect(works.get().map((x) => x.label)).toEqual(['Loading materials']);
    other.done();
    other.done();
    expect(works.get()).toEqual([]);
  });

  it('is shown before the work starts and taken away when it fails', async () => {
    let seen: string[] = [];
    await expect(
      withWork('Generating', async () => {
        seen = works.get().map((x) => x.label);
        throw new Error('no machine');
      }),
    ).rejects.toThrow('no machine');
    expect(seen).toEqual(['Generating']);
    expect(works.get()).toEqual([]);
  });
});
