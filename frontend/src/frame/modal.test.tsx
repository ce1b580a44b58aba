import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from '../settings/ConfirmDialog';
import { ownClose, useModalDialog } from './modal';

// An outer screen with a confirmation opened inside it, as the settings dialog has.
function Screen({ onClose, onAnswer }: { onClose: () => void; onAnswer: (yes: boolean) => void }) {
  const ref = useModalDialog(true);
  const [asking, setAsking] = useState(true);
  return (
    <dialog ref={ref} onClose={ownClose(onClose)} data-testid="outer">
      <ConfirmDialog
        ask={asking ? { title: 'Delete machine profile?', text: 'Delete "Shop laser" from this machine?', button: 'Delete Profile' } : null}
        onAnswer={(yes) => {
          setAsking(false);
          onAnswer(yes);
        }}
      />
    </dialog>
  );
}

describe('nested dialogs', () => {
  afterEach(cleanup);
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) { this.open = true; };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) { this.open = false; };

  it.each([
    // Escape on the confirmation closes it alone: the outer screen stays open.
    ['the confirmation', 'confirm-dialog', { outer: 0, answers: [false] }],
    ['the outer screen', 'outer', { outer: 1, answers: [] }],
  ])('closing %s closes only that dialog', (_name, closed, want) => {
    const onClose = vi.fn();
    const onAnswer = vi.fn();
    const view = render(<Screen onClose={onClose} onAnswer={onAnswer} />);
    act(() => void fireEvent(view.getByTestId(closed), new Event('close')));
    expect(onClose).toHaveBeenCalledTimes(want.outer);
    expect(onAnswer.mock.calls.map((c) => c[0])).toEqual(want.answers);
  });
});
