import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ChannelFields } from './ChannelFields';
import { DesignStore, useDesign } from '../canvas/store';
import { svgPicture } from '../canvas/imports';
import { NON_PATH_CHANNEL_MESSAGE } from '../modes/modes';

afterEach(cleanup);

const MIXED =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><rect width="20" height="20"/><text x="22" y="15">Hi</text></svg>';

function storeWith(markup: string) {
  const s = new DesignStore();
  const p = svgPicture(markup, 'svg', 'logo');
  if (!p.ok) throw new Error(p.message);
  s.addPicture(p.picture);
  return s;
}

function Fields({ store }: { store: DesignStore }) {
  const { objects, workArea } = useDesign(store);
  return <ChannelFields design={{ objects: [...objects], area: workArea, groups: [] }} store={store} />;
}

describe('channel fields of the selected SVG', () => {
  it('writes the channels through the design store, so undo and copies carry them', () => {
    const s = storeWith(MIXED);
    render(<Fields store={s} />);
    const channels = () => s.getState().objects[0].processingChannels;
    expect(channels()).toBeUndefined();
    expect((screen.getByLabelText('Burn Path') as HTMLInputElement).disabled).toBe(true);

    act(() => void fireEvent.change(screen.getByLabelText('Text mode'), { target: { value: 'vector-fill-true' } }));
    expect(channels()!.nonPathText!.mode).toBe('vector-fill-legacy');
    expect(screen.getByTestId('channel-message-nonPathText').textContent).toBe(NON_PATH_CHANNEL_MESSAGE);
    expect((screen.getByLabelText('Text mode') as HTMLSelectElement).value).toBe('vector-fill-legacy');

    act(() => void fireEvent.click(screen.getByLabelText('Burn Text')));
    expect(channels()!.nonPathText!.enabled).toBe(false);
    act(() => s.undo());
    expect(channels()!.nonPathText!.enabled).toBe(true);
    expect((screen.getByLabelText('Burn Text') as HTMLInputElement).checked).toBe(true);

    act(() => {
      s.copy();
      s.paste();
    });
    const objs = s.getState().objects;
    expect(objs).toHaveLength(2);
    expect(objs[1].processingChannels).toEqual(objs[0].processingChannels);

    act(() => void fireEvent.click(screen.getByText('Reset')));
    expect(s.getState().objects[1].processingChannels).toBeUndefined();
  });

  it('shows nothing for an SVG of paths only or for several objects', () => {
    const s = storeWith('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="5" height="5"/></svg>');
    render(<Fields store={s} />);
    expect(screen.queryByTestId('channel-fields')).toBeNull();
    const p = svgPicture(MIXED, 'svg', 'mixed');
    if (!p.ok) throw new Error(p.message);
    act(() => void s.addPicture(p.picture));
    expect(screen.queryByTestId('channel-fields')).not.toBeNull();
    act(() => s.selectAll());
    expect(screen.queryByTestId('channel-fields')).toBeNull();
  });
});
