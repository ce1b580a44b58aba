import { beforeEach, describe, expect, it } from 'vitest';
import { askUnsaved, settleUnsaved, unsavedQuestion, type UnsavedChoice } from './leaving';
import { project } from './state';

describe('leaving with unsaved changes', () => {
  beforeEach(() => project.set({ name: 'Coasters', path: '', unsaved: true }));

  // [name, unsaved, choice, saved, may leave, asked, saves]
  it.each<[string, boolean, UnsavedChoice, boolean, boolean, number, number]>([
    ['nothing unsaved leaves at once', false, 'cancel', false, true, 0, 0],
    ['cancel stays', true, 'cancel', true, false, 1, 0],
    ['discard leaves without saving', true, 'discard', false, true, 1, 0],
    ['save leaves once saved', true, 'save', true, true, 1, 1],
    ['a save that fails or is cancelled stays', true, 'save', false, false, 1, 1],
  ])('%s', async (_name, unsaved, choice, saved, leaves, asked, saves) => {
    project.update((p) => ({ ...p, unsaved }));
    const questions: string[] = [];
    let saveCalls = 0;
    const may = await settleUnsaved('Save them?', {
      ask: async (q) => {
        questions.push(q);
        return choice;
      },
      save: async () => {
        saveCalls++;
        return saved;
      },
    });
    expect(may).toBe(leaves);
    expect(questions).toHaveLength(asked);
    expect(saveCalls).toBe(saves);
  });

  it('the dialog answers the question it shows, and a second question cancels the first', async () => {
    const first = askUnsaved('first?');
    const second = askUnsaved('second?');
    expect(await first).toBe('cancel');
    expect(unsavedQuestion.get()?.text).toBe('second?');
    unsavedQuestion.get()!.answer('discard');
    expect(await second).toBe('discard');
    expect(unsavedQuestion.get()).toBeNull();
  });
});
