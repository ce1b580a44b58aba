// The picker's dialog: one box per slot, filled from "image-selected" while it is open (the
// canvas gets none of them meanwhile). Choosing a slot opens the import dialog; when all slots
// are filled the picker closes 100 ms later and hands the pictures over. "Place chosen pictures"
// hands over the ones chosen so far (the other slots are skipped); Cancel hands over none.
import { useEffect, useState } from 'react';
import { call, errorText } from '../backend';
import { claimEvent } from '../frame/claims';
import { importDialogOperation } from '../frame/machine';
import { useModalDialog, ownClose } from '../frame/modal';
import { machine } from '../frame/state';
import { useStore } from '../frame/store';
import { HAND_OVER_DELAY_MS, chooseSlot, isComplete, pickerRequest, startPicker, takePicture, type PickerState } from './picker';

export function MultiImagePicker() {
  const request = useStore(pickerRequest);
  const ref = useModalDialog(request !== null);
  const [state, setState] = useState<PickerState | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    if (!request) return;
    setState(startPicker(request.slots));
    setError('');
    return claimEvent('image-selected', (dataUrl, svgMarkup, kind) => {
      if (typeof dataUrl !== 'string' || dataUrl === '') return;
      setState((s) => (s ? takePicture(s, { dataUrl, svgMarkup: typeof svgMarkup === 'string' ? svgMarkup : undefined, kind: kind ?? undefined }) : s));
    });
  }, [request]);

  useEffect(() => {
    if (!request || !state || !isComplete(state)) return;
    const timer = setTimeout(() => {
      pickerRequest.set(null);
      request.resolve(state.pictures.filter((p) => p !== null));
    }, HAND_OVER_DELAY_MS);
    return () => clearTimeout(timer);
  }, [request, state]);

  const close = () => {
    if (!request) return;
    pickerRequest.set(null);
    request.resolve(null);
  };
  const chosen = state?.pictures.filter((p) => p !== null) ?? [];
  const finish = () => {
    if (!request || chosen.length === 0) return;
    pickerRequest.set(null);
    request.resolve(chosen);
  };
  const openImport = (index: number) => {
    setState((s) => (s ? chooseSlot(s, index) : s));
    call(importDialogOperation(machine.get().setup)).catch((e) => setError(errorText(e)));
  };

  return (
    <dialog ref={ref} className="modal" onClose={ownClose(close)} data-testid="multi-image-picker">
      <div className="modal-box max-w-3xl">
        <h3 className="text-lg font-semibold">Choose the pictures</h3>
        <p className="mt-1 text-sm opacity-70">This template has {request?.slots.length ?? 0} picture slots. Choose a slot to import its picture.</p>
        <ul className="mt-3 grid grid-cols-3 gap-3">
          {state?.slots.map((slot, i) => {
            const p = state.pictures[i];
            return (
              <li key={slot.id}>
                <button
                  className={`btn h-32 w-full flex-col ${state.current === i ? 'btn-primary btn-outline' : ''}`}
                  onClick={() => openImport(i)}
                  data-testid={`picker-slot-${i}`}
                  data-filled={p ? 'true' : 'false'}
                >
                  {p ? <img src={p.dataUrl} alt="" className="max-h-20 object-contain" /> : <span className="opacity-60">Empty</span>}
                  <span className="text-xs">{slot.label}</span>
                </button>
              </li>
            );
          })}
        </ul>
        {error && <p className="mt-2 text-sm text-error">{error}</p>}
        <div className="modal-action">
          <button className="btn btn-sm btn-primary" disabled={chosen.length === 0} onClick={finish} data-testid="picker-done">
            Place chosen pictures ({chosen.length})
          </button>
          <button className="btn btn-sm" onClick={close} data-testid="picker-cancel">Cancel</button>
        </div>
      </div>
    </dialog>
  );
}
