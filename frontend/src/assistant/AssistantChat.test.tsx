import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AssistantChat, disclosureAccepted } from './AssistantChat';
import { PROMPT_REQUIRED } from './assistant';

let calls: [string, unknown[]][] = [];
let reply: () => Promise<unknown>;

beforeEach(() => {
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) { this.open = true; };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) { this.open = false; };
  calls = [];
  reply = async () => ({ response: 'Use 60 % power.', model: 'm' });
  disclosureAccepted.set(false);
  window.quorvel = {
    call: async (name: string, ...args: unknown[]) => {
      calls.push([name, args]);
      return reply();
    },
    on: () => () => {},
    clipboard: { readText: async () => '', writeText: async () => {} },
  };
});
afterEach(() => {
  cleanup();
  delete window.quorvel;
});

const ask = (v: ReturnType<typeof render>, text: string) => {
  fireEvent.change(v.getByTestId('assistant-prompt'), { target: { value: text } });
  return act(async () => void fireEvent.click(v.getByTestId('assistant-send')));
};

describe('assistant chat', () => {
  it('says what is sent before the first question and sends only after the user agrees', async () => {
    const v = render(<AssistantChat open onClose={() => {}} />);
    await ask(v, 'Which power for birch?');
    expect(v.getByTestId('assistant-disclosure').textContent).toMatch(/sent to it/);
    expect(calls).toEqual([]);
    await act(async () => void fireEvent.click(v.getByTestId('assistant-disclosure-ok')));
    expect(calls.map((c) => c[0])).toEqual(['AskSettingsAssistant']);
    const [prompt, settings] = calls[0][1] as [string, Record<string, string>];
    expect(prompt).toBe('Which power for birch?');
    expect(Object.keys(settings)).toEqual(expect.arrayContaining(['theme', 'gridVisible', 'activeMachineProfile', 'gridAreaWidthMM', 'autoSaveEnabled']));
    expect(v.getByTestId('assistant-response').textContent).toBe('Use 60 % power.');
    // Once agreed, later questions go straight out.
    await ask(v, 'And for acrylic?');
    expect(calls).toHaveLength(2);
  });

  it('wants a prompt, and shows a coded error with its code', async () => {
    disclosureAccepted.set(true);
    const v = render(<AssistantChat open onClose={() => {}} />);
    await ask(v, '   ');
    expect(v.getByTestId('assistant-message').textContent).toBe(PROMPT_REQUIRED);
    expect(calls).toEqual([]);
    reply = async () => Promise.reject('RATE_LIMITED: too many questions, wait a minute');
    await ask(v, 'Hello');
    expect(v.getByTestId('assistant-error').textContent).toBe('RATE_LIMITEDtoo many questions, wait a minute');
  });
});
