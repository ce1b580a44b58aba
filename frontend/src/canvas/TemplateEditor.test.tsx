import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DesignStore } from './store';
import { placeImported, SVG_OUTLINE_NOTICE, TemplateEditor } from './TemplateEditor';
import { svgPicture } from './imports';

afterEach(cleanup);

const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="40mm" height="20mm" viewBox="0 0 40 20"><rect width="40" height="20"/></svg>';

describe('template editor', () => {
  it('a dropped SVG becomes an outline guide at its own size only while the editor is on', () => {
    const s = new DesignStore({ widthMM: 100, heightMM: 100 });
    const r = svgPicture(SVG, 'svg', 'plate');
    if (!r.ok) throw new Error(r.message);
    expect(placeImported(s, r.picture)).toBeUndefined();
    expect(s.getState()).toMatchObject({ guides: [], objects: [{ name: 'plate' }] });
    s.setTemplateEditor(true);
    expect(placeImported(s, r.picture, true)).toEqual({ kind: 'success', text: SVG_OUTLINE_NOTICE });
    const [g] = s.getState().guides;
    expect(g).toMatchObject({ role: 'outline', type: 'path', name: 'plate', viewBoxWidth: 40, viewBoxHeight: 20 });
    // 40 mm is 151.2 canvas pixels; near enough at 96 CSS pixels an inch.
    expect(g.width).toBeCloseTo(151.18, 1);
    expect(s.getState().objects).toHaveLength(1);
  });

  it('makes guides from shapes, sets their buffers and refuses to delete a protected one', () => {
    const s = new DesignStore({ widthMM: 100, heightMM: 100 });
    render(<TemplateEditor store={s} />);
    fireEvent.click(screen.getByTestId('template-editor-toggle'));
    fireEvent.change(screen.getByTestId('guide-new-kind'), { target: { value: 'safeArea' } });
    fireEvent.click(screen.getByTestId('guide-add-circle'));
    const [g] = s.getState().guides;
    expect(g).toMatchObject({ type: 'circle', role: '', locked: true, strictEdges: true });
    // 80 % of the 378 pixel work area, centred.
    expect([g.x, g.width, g.height]).toEqual([expect.closeTo(37.8, 9), expect.closeTo(302.4, 9), expect.closeTo(302.4, 9)]);
    const buffer = screen.getByTestId('guide-edgeBufferMM');
    fireEvent.change(buffer, { target: { value: '10' } });
    fireEvent.blur(buffer);
    expect(s.bounds().width).toBeCloseTo(302.4 - 2 * 37.8, 9);
    act(() => s.updateGuide(g.id, { allowDelete: false }));
    expect((screen.getByTestId('guide-delete') as HTMLButtonElement).disabled).toBe(true);
  });
});
