// A question before a destructive action: title, text, and the action's own button.
import { useModalDialog, ownClose } from '../frame/modal';
import type { Confirmation } from './profiles';

export function ConfirmDialog({ ask, onAnswer }: { ask: Confirmation | null; onAnswer: (yes: boolean) => void }) {
  const ref = useModalDialog(ask !== null);
  return (
    <dialog ref={ref} className="modal" onClose={ownClose(() => ask && onAnswer(false))} data-testid="confirm-dialog">
      <div className="modal-box">
        <h3 className="text-lg font-semibold" data-testid="confirm-title">{ask?.title}</h3>
        <p className="mt-3 text-sm" data-testid="confirm-text">{ask?.text}</p>
        <div className="modal-action">
          <button className="btn btn-sm" onClick={() => onAnswer(false)} data-testid="confirm-cancel">Cancel</button>
          <button className="btn btn-sm btn-error" onClick={() => onAnswer(true)} data-testid="confirm-yes">{ask?.button}</button>
        </div>
      </div>
    </dialog>
  );
}
