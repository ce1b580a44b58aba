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

// A page with a button that opens a dialog holding a field and a Close button.
function Page() {
  const [open, setOpen] = useState(false);
  const ref = useModalDialog(open);
  return (
    <>
      <button data-testid="opener" onClick={() => setOpen(true)}>Materials…</button>
      <button data-testid="shut" onClick={() => setOpen(false)}>shut</button>
      <dialog ref={ref} onClose={ownClose(() => setOpen(false))} data-testid="dialog">
        <input data-testid="field" />
      </dialog>
    </>
  );
}

describe('the keyboard focus of a dialog', () => {
  afterEach(cleanup);

  it.each(['prop', 'escape'] as const)('moves into it when it opens and back when it closes (%s)', (closeWith) => {
    const view = render(<Page />);
    const opener = view.getByTestId('opener');
    opener.focus();
    act(() => opener.click());
    expect(document.activeElement).toBe(view.getByTestId('field'));
    const d = view.getByTestId('dialog') as HTMLDialogElement;
    if (closeWith === 'prop') act(() => view.getByTestId('shut').click());
    else act(() => {
      // Escape: the dialog closes itself and says so.
      d.open = false;
      fireEvent(d, new Event('close'));
    });
    expect(document.activeElement).toBe(opener);
  });
});
