// Leaving with unsaved changes (closing the window, installing an update): the page asks
// whether to save them, discard them or stay. The backend keeps the window open while the page
// reports unsaved changes and asks the page ("window:close-requested"); the page closes it.
import { createStore } from './store';
import { project } from './state';

export type UnsavedChoice = 'save' | 'discard' | 'cancel';

export const CLOSE_QUESTION = 'You have unsaved changes. Save them before closing?';
export const UPDATE_QUESTION = 'You have unsaved changes. Save them before the update closes Quorvel?';
export const UPDATE_WHILE_STREAMING =
  'An update cannot be installed while a job is being sent to the machine. Wait for the job to end or stop it, then try again.';

/** The open question, with the way it is answered; null when none is shown. */
export const unsavedQuestion = createStore<{ text: string; answer(choice: UnsavedChoice): void } | null>(null);

/** Shows the question and resolves with the user's choice. */
export function askUnsaved(text: string): Promise<UnsavedChoice> {
  // A second ask while one is open answers the first as cancelled: one question at a time.
  unsavedQuestion.get()?.answer('cancel');
  return new Promise((resolve) => {
    unsavedQuestion.set({
      text,
      answer: (choice) => {
        unsavedQuestion.set(null);
        resolve(choice);
      },
    });
  });
}

export interface LeaveDeps {
  ask(text: string): Promise<UnsavedChoice>;
  /** Saves the project as File > Save does; true once it is saved. */
  save(): Promise<boolean>;
}

/** True when the page may be left: nothing unsaved, the changes saved, or the user discarded them. */
export async function settleUnsaved(text: string, deps: LeaveDeps): Promise<boolean> {
  if (!project.get().unsaved) return true;
  const choice = await deps.ask(text);
  if (choice === 'cancel') return false;
  return choice === 'discard' || (await deps.save());
}
