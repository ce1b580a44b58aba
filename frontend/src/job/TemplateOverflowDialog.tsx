// The overflow dialog: objects that lie outside the template guide or the work area stopped a
// generation; the user fixes the layout or generates anyway, overflow included.
import { useModalDialog, ownClose } from '../frame/modal';
import { jobStore, useJob } from './useJob';

export default function TemplateOverflowDialog() {
  const { overflow, overflowOf } = useJob();
  const where = overflowOf === 'workArea' ? 'the work area' : "the template's bounds";
  const ref = useModalDialog(overflow !== undefined);
  return (
    <dialog ref={ref} className="modal" onClose={ownClose(() => jobStore.dismissOverflow())} data-testid="template-overflow-dialog">
      <div className="modal-box">
        <h3 className="text-lg font-semibold">{overflowOf === 'workArea' ? 'Artwork lies outside the work area' : 'Artwork exceeds the template guide'}</h3>
        <p className="mt-2 text-sm">These objects lie outside {where}:</p>
        <ul className="mt-2 list-disc space-y-1 pl-5 text-sm" data-testid="template-overflow-list">
          {(overflow ?? []).map((v) => (
            <li key={v.objectId}>
              <strong>{v.name || v.objectId}</strong>: {v.sides.join(', ')}
            </li>
          ))}
        </ul>
        <div className="modal-action">
          <button type="button" className="btn" onClick={() => jobStore.dismissOverflow()}>
            Cancel
          </button>
          <button type="button" className="btn btn-warning" data-testid="template-overflow-confirm" onClick={() => void jobStore.generateDespiteOverflow()}>
            Generate anyway
          </button>
        </div>
      </div>
    </dialog>
  );
}
