// The question asked before unsaved changes would be lost: Save, Discard or Cancel.
import { useModalDialog, ownClose } from './modal';
import { useStore } from './store';
import { unsavedQuestion } from './leaving';

export default function UnsavedDialog() {
  const q = useStore(unsavedQuestion);
  const ref = useModalDialog(q !== null);
  return (
    <dialog ref={ref} className="modal" onClose={ownClose(() => q?.answer('cancel'))} data-testid="unsaved-dialog">
      <div className="modal-box">
        <h3 className="text-lg font-semibold">Unsaved changes</h3>
        <p className="mt-3 text-sm">{q?.text}</p>
        <div className="modal-action">
          <button className="btn" data-testid="unsaved-cancel" onClick={() => q?.answer('cancel')}>
            Cancel
          </button>
          <button className="btn btn-outline btn-error" data-testid="unsaved-discard" onClick={() => q?.answer('discard')}>
            Discard
          </button>
          <button className="btn btn-primary" data-testid="unsaved-save" onClick={() => q?.answer('save')}>
            Save
          </button>
        </div>
      </div>
    </dialog>
  );
}
