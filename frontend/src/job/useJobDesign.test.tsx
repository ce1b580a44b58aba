import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DesignStore } from '../canvas/store';
import type { Design } from './prepare';
import { useJobDesign } from './useJobDesign';

afterEach(cleanup);

const picture = { src: 'data:image/png;base64,AA==', width: 100, height: 50, svgMarkup: '', sourceFormat: 'png', name: 'pic' };

describe('the design a job reads', () => {
  it('renders again for objects and the work area, not for the view or the selection', () => {
    const s = new DesignStore();
    const seen: Design[] = [];
    function Probe() {
      seen.push(useJobDesign(s));
      return null;
    }
    render(<Probe />);
    expect(seen).toHaveLength(1);

    act(() => s.addPicture(picture));
    expect(seen).toHaveLength(2);
    expect(seen[1].objects).toHaveLength(1);
    const id = seen[1].objects[0].id;

    act(() => {
      s.setView({ zoom: 3 });
      s.select([]);
      s.select([id]);
    });
    expect(seen).toHaveLength(2);

    act(() => s.setWorkArea({ widthMM: 200, heightMM: 100 }, 10));
    expect(seen).toHaveLength(3);
    expect(seen[2].area).toMatchObject({ widthMM: 200, heightMM: 100 });
    expect(seen[2].objects).toEqual(seen[1].objects);
  });
});
