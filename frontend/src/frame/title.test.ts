import { describe, expect, it } from 'vitest';
import { TitleSender, windowTitleName } from './title';

describe('the window title', () => {
  it.each<[string, boolean, string]>([
    ['myproj', false, 'myproj'],
    ['myproj', true, 'myproj *'],
    ['  ', true, 'Untitled Project *'],
  ])('%s, unsaved %s', (name, unsaved, want) => expect(windowTitleName(name, unsaved)).toBe(want));

  it('goes to the window one call at a time, the newest last, whatever order the answers come in', async () => {
    const sent: string[] = [];
    const answers: (() => void)[] = [];
    const titles = new TitleSender((t) => {
      sent.push(t);
      return new Promise<void>((r) => answers.push(r));
    });
    titles.set('Untitled Project *');
    titles.set('myproj *');
    titles.set('myproj');
    // The first call is on its way: the others wait, and only the newest of them is sent.
    expect(sent).toEqual(['Untitled Project *']);
    answers.shift()!();
    await new Promise((r) => setTimeout(r));
    expect(sent).toEqual(['Untitled Project *', 'myproj']);
    answers.shift()!();
    await new Promise((r) => setTimeout(r));
    titles.set('myproj');
    expect(sent).toHaveLength(2);
  });

  it('a title the bridge refused is sent again', async () => {
    const sent: string[] = [];
    let ready = false;
    const titles = new TitleSender(async (t) => {
      sent.push(t);
      if (!ready) throw new Error('no bridge');
    });
    titles.set('myproj');
    await new Promise((r) => setTimeout(r));
    ready = true;
    titles.resend();
    await new Promise((r) => setTimeout(r));
    expect(sent).toEqual(['myproj', 'myproj']);
  });
});
