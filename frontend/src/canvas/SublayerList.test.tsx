import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LayerPanel } from './LayerPanel';
import { DesignStore } from './store';
import { svgPicture } from './imports';
import { unitsPerMM } from './sublayers';

afterEach(cleanup);

function storeWithSvg() {
  const s = new DesignStore();
  const p = svgPicture('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><rect width="20" height="20"/><circle cx="30" cy="10" r="5"/></svg>', 'svg', 'logo');
  if (!p.ok) throw new Error(p.message);
  const o = s.addPicture(p.picture)!;
  return { s, o };
}

describe('sub-layers in the layer manager', () => {
  it('hides, moves (Y up in millimetres) and resets the elements of the selected SVG', () => {
    const { s, o } = storeWithSvg();
    render(<LayerPanel store={s} />);
    const obj = () => s.getState().objects[0];
    act(() => void fireEvent.click(screen.getByTestId('sublayer-toggle-n1')));
    expect(obj().svgSublayerEdits).toEqual({ n1: { hidden: true } });

    act(() => void fireEvent.click(screen.getByText('circle')));
    const y = screen.getAllByRole('spinbutton')[1];
    act(() => void fireEvent.change(y, { target: { value: '2' } }));
    // Up on the canvas is toward smaller SVG Y.
    expect(obj().svgSublayerEdits!.n1.ty).toBeCloseTo(-2 * unitsPerMM(o)!.y, 9);

    act(() => void fireEvent.click(screen.getByTestId('sublayer-reset-all')));
    expect(obj().svgSublayerEdits).toBeUndefined();
  });

  it('reads the drawing again only when it or its size changes, not when it moves', () => {
    const { s, o } = storeWithSvg();
    render(<LayerPanel store={s} />);
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    try {
      act(() => s.updateObject(o.id, { x: o.x + 5, y: o.y + 3, rotation: 10 }));
      expect(parse).not.toHaveBeenCalled();
      act(() => s.updateObject(o.id, { width: o.width * 2 }));
      expect(parse).toHaveBeenCalledTimes(1);
    } finally {
      parse.mockRestore();
    }
  });

  it('shows no sub-layers for a picture or a multi-selection', () => {
    const { s } = storeWithSvg();
    s.addPicture({ src: 'data:image/png;base64,AA==', width: 10, height: 10, svgMarkup: '', sourceFormat: 'png', name: 'pic' });
    render(<LayerPanel store={s} />);
    expect(screen.queryByTestId('sublayer-list')).toBeNull();
    act(() => s.selectAll());
    expect(screen.queryByTestId('sublayer-list')).toBeNull();
  });
});
