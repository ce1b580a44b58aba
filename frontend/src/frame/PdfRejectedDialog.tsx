// Why a PDF could not be imported: the reasons of "pdf-import-rejected", or of a dropped PDF
// the converter refused. `pdfRejection.set(reasons)` opens the dialog.
import { useModalDialog, ownClose } from './modal';
import { createStore } from './store';

export const pdfRejection = createStore<string[] | null>(null);

export default function PdfRejectedDialog({ reasons, onClose }: { reasons: string[] | null; onClose: () => void }) {
  const ref = useModalDialog(reasons !== null);
  return (
    <dialog ref={ref} className="modal" onClose={ownClose(onClose)} data-testid="pdf-rejected-dialog">
      <div className="modal-box">
        <h3 className="text-lg font-semibold">This PDF cannot be imported</h3>
        <ul className="mt-3 list-disc space-y-1 pl-5 text-sm">
          {(reasons ?? []).map((r, i) => (
            <li key={i}>{r}</li>
          ))}
        </ul>
        <div className="modal-action">
          <button className="btn" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </dialog>
  );
}
