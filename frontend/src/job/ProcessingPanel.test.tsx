import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DesignStore } from '../canvas/store';
import type { Picture } from '../canvas/imports';
import { ProcessingPanel } from './ProcessingPanel';
import { jobStore } from './useJob';
import { DEFAULT_GLOBAL_SETTINGS } from './payload';

afterEach(cleanup);

const picture: Picture = { src: 'data:image/png;base64,AA==', width: 100, height: 50, svgMarkup: '', sourceFormat: 'png', name: 'pic' };

describe('ProcessingPanel', () => {
  it('adds a group from the shown settings, assigns the selection, renames and deletes it', () => {
    const store = new DesignStore();
    const o = store.addPicture(picture)!;
    render(<ProcessingPanel store={store} />);
    fireEvent.change(screen.getByTestId('processing-mode'), { target: { value: 'raster-threshold' } });
    expect(store.getState().objects[0].processingLocalMode).toBe('raster-threshold');

    fireEvent.click(screen.getByTestId('processing-group-add'));
    const [g] = store.getState().processingGroups;
    expect(g).toMatchObject({ id: 'group-1', name: 'Bitmap Threshold 1', mode: 'raster-threshold' });

    fireEvent.change(screen.getByTestId('processing-assign'), { target: { value: g.id } });
    expect(store.getState().objects[0].processingGroupId).toBe(g.id);

    const name = screen.getByLabelText('Group name');
    fireEvent.change(name, { target: { value: 'Engrave' } });
    fireEvent.blur(name);
    expect(store.getState().processingGroups[0].name).toBe('Engrave');

    fireEvent.click(screen.getByLabelText('Delete Engrave'));
    expect(store.getState().processingGroups).toEqual([]);
    expect(screen.getByTestId('processing-group-missing')).toBeTruthy();
    // Own settings resolve it.
    fireEvent.change(screen.getByTestId('processing-assign'), { target: { value: '' } });
    expect(store.getState().objects.find((x) => x.id === o.id)!.processingGroupId).toBeUndefined();
    expect(screen.queryByTestId('processing-group-missing')).toBeNull();
  });

  it('with nothing selected, a chosen group is what the panel edits', () => {
    const store = new DesignStore();
    store.addPicture(picture);
    render(<ProcessingPanel store={store} />);
    fireEvent.click(screen.getByTestId('processing-group-add'));
    act(() => store.clearSelection());
    // The new group is the chosen one.
    expect(screen.getByTestId('processing-target').textContent).toBe('Group: Bitmap Edge Trace 1');
    fireEvent.change(screen.getByTestId('processing-mode'), { target: { value: 'raster-dither' } });
    expect(store.getState().processingGroups[0].mode).toBe('raster-dither');
    expect(store.getState().objects[0].processingLocalMode).toBeUndefined();
  });

  // [field, typed, stored and shown, note]
  it.each<[string, string, number, string | null]>([
    ['processing-power', '-5', 0, 'Power is limited to 0–100 %: 0 % is used.'],
    ['processing-power', '150', 100, 'Power is limited to 0–100 %: 100 % is used.'],
    ['processing-speed', '20000', 13000, 'Speed is limited to 100–13000 mm/min: 13000 mm/min is used.'],
    ['processing-speed', '2500.6', 2501, 'Speed takes whole numbers: 2501 mm/min is used.'],
    ['processing-power', '40', 40, null],
  ])('%s typed as %s shows and stores %d', (testId, typed, want, note) => {
    const store = new DesignStore();
    store.addPicture(picture);
    render(<ProcessingPanel store={store} />);
    const field = screen.getByTestId(testId) as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    const key = testId === 'processing-power' ? 'laserPower' : 'cutFeedRate';
    expect(store.getState().objects[0].processingLocalSettings?.[key]).toBe(want);
    expect(Number(field.value)).toBe(want);
    expect(screen.queryByTestId('processing-note')?.textContent ?? null).toBe(note);
  });

  it('labels the speed with its unit', () => {
    render(<ProcessingPanel store={new DesignStore()} />);
    expect(screen.getByTestId('processing-speed').closest('label')!.textContent).toBe('Speed mm/min');
  });

  const commit = (id: string, value: string) => {
    const f = screen.getByTestId(id);
    fireEvent.change(f, { target: { value } });
    fireEvent.blur(f);
  };

  it('offers the settings the mode uses and writes them to the selected object', () => {
    const store = new DesignStore();
    store.addPicture(picture);
    render(<ProcessingPanel store={store} />);
    fireEvent.change(screen.getByTestId('processing-mode'), { target: { value: 'vector-fill-legacy' } });
    expect(screen.queryByTestId('processing-fill-pitch')).toBeNull();
    expect(screen.getByTestId('processing-threshold-help').textContent).toContain('at or below this burn');
    commit('processing-threshold', '180');
    fireEvent.click(screen.getByTestId('processing-custom-spacing'));
    commit('processing-line-spacing', '2500');
    expect(screen.getByTestId('processing-note').textContent).toBe('Line spacing is limited to 1–2000: 2000 is used.');
    fireEvent.click(screen.getByTestId('processing-edge-pass'));
    commit('processing-edge-passes', '3');
    expect(store.getState().objects[0]).toMatchObject({
      processingLocalMode: 'vector-fill-legacy',
      processingLocalSettings: { lineThreshold: 180, useCustomLineSpacing: true, lineSpacing: 2000, vectorFillEdgePass: true, vectorFillEdgePassEnabled: true, vectorFillEdgePasses: 3 },
    });
    fireEvent.change(screen.getByTestId('processing-mode'), { target: { value: 'raster-dither' } });
    fireEvent.change(screen.getByTestId('processing-dither'), { target: { value: 'atkinson' } });
    expect(screen.getByTestId('processing-threshold-help').textContent).toContain('Not used by grey levels or dithering');
    expect(store.getState().objects[0].processingLocalSettings?.ditherAlgorithm).toBe('atkinson');
    expect(screen.queryByTestId('processing-edge-pass')).toBeNull();
  });

  it('with nothing selected edits the laser settings of the job, under their own names', () => {
    jobStore.updateSettings({ ...DEFAULT_GLOBAL_SETTINGS, mode: 'vector-fill-true' });
    const store = new DesignStore();
    render(<ProcessingPanel store={store} />);
    commit('processing-fill-pitch', '10');
    commit('processing-travel', '25000');
    expect(screen.getByTestId('processing-note').textContent).toBe('Travel speed is limited to 1000–20000 mm/min: 20000 mm/min is used.');
    fireEvent.click(screen.getByTestId('processing-dynamic'));
    commit('processing-min-power', '20');
    fireEvent.change(screen.getByTestId('processing-mode'), { target: { value: 'raster-grayscale' } });
    commit('processing-dpi', '300');
    expect(jobStore.getState().settings).toMatchObject({
      mode: 'raster-grayscale', vectorFillPitchMicrons: 25, rapidFeedRate: 20000, useDynamicPower: true, minLaserPower: 20, dpi: 300,
    });
    jobStore.updateSettings(DEFAULT_GLOBAL_SETTINGS);
  });

  it.each(['raster-grayscale', 'vector-outline-legacy', 'vector-outline-true'])('offers passes and air assist for %s jobs', (mode) => {
    const store = new DesignStore();
    store.addPicture(picture);
    render(<ProcessingPanel store={store} />);
    fireEvent.change(screen.getByTestId('processing-mode'), { target: { value: mode } });
    commit('processing-passes', '3');
    fireEvent.click(screen.getByTestId('processing-air'));
    expect(jobStore.getState().settings).toMatchObject({ passes: 3, airAssist: true });
    jobStore.updateSettings(DEFAULT_GLOBAL_SETTINGS);
  });
});
