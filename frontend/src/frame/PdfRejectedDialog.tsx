// Why a PDF could not be imported: the reasons of "pdf-import-rejected".
import { useEffect, useRef } from 'react';

export default function PdfRejectedDialog({ reasons, onClose }: { reasons: string[] | null; onClose: () => void }) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (reasons && !d.open) d.showModal?.();
    if (!reasons && d.open) d.close();
  }, [reasons]);
  return (
    <dialog ref={ref} className="modal" onClose={onClose} data-testid="pdf-rejected-dialog">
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
