// The assistant chat: without a selected object the settings assistant answers questions about
// the settings; with one the engrave assistant proposes laser settings for it, which can be
// looked at and applied. Before the first question the user is told what leaves this computer.
import { useState } from 'react';
import { MessageCircle } from 'lucide-react';
import { call, errorText } from '../backend';
import { pxToMm, toUserMM, useDesign } from '../canvas';
import { useModalDialog, ownClose } from '../frame/modal';
import { notify } from '../frame/notices';
import { machine } from '../frame/state';
import { createStore, useStore } from '../frame/store';
import { jobStore } from '../job/useJob';
import { getPref } from '../prefs/prefs';
import {
  DISCLOSURE, IMAGE_UNREADABLE, PROMPT_REQUIRED, applicablePatch, assistantError, availableSettingsJson, engraveSettings,
  interfaceSettings, pictureFromDataUrl, reviewPatch, texts, type PatchEntry, type Picture,
} from './assistant';

/** The user has been told, this session, what the assistant service receives. */
export const disclosureAccepted = createStore(false);

interface Turn {
  prompt: string;
  assistant: 'settings' | 'engrave';
  response?: string;
  warnings?: string[];
  questions?: string[];
  explanations?: string[];
  patch?: PatchEntry[];
  applied?: boolean;
  error?: { code: string; message: string };
}

/** The picture of an object: its data URL, or (for anything else) the picture drawn into a PNG. */
async function readPicture(src: string, name: string): Promise<Picture> {
  const direct = pictureFromDataUrl(src, name);
  if (direct) return direct;
  const img = new Image();
  img.src = src;
  await img.decode();
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  canvas.getContext('2d')!.drawImage(img, 0, 0);
  const png = pictureFromDataUrl(canvas.toDataURL('image/png'), name);
  if (!png) throw new Error('not a picture');
  return png;
}

export function AssistantChat({ open, onClose }: { open: boolean; onClose: () => void }) {
  const ref = useModalDialog(open);
  const design = useDesign();
  const m = useStore(machine);
  const accepted = useStore(disclosureAccepted);
  const [prompt, setPrompt] = useState('');
  const [turns, setTurns] = useState<Turn[]>([]);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [asking, setAsking] = useState(false);

  const selected = design.selection.length === 1 ? design.objects.find((o) => o.id === design.selection[0]) : undefined;

  const baseSettings = () =>
    interfaceSettings({
      prefs: {
        theme: getPref('theme'), canvasTheme: getPref('canvasTheme'), workAreaTheme: getPref('workAreaTheme'),
        showGrid: getPref('showGrid'), gridContrast: getPref('gridContrast'), autoSaveEnabled: getPref('autoSaveEnabled'),
      },
      profiles: m.profiles,
      workArea: { widthMM: design.workArea.widthMM, heightMM: design.workArea.heightMM, gridMM: design.gridMM },
    });

  const send = async () => {
    const text = prompt.trim();
    if (text === '') return setMessage(PROMPT_REQUIRED);
    if (!disclosureAccepted.get()) return setAsking(true);
    setMessage('');
    setBusy(true);
    const turn: Turn = { prompt: text, assistant: selected ? 'engrave' : 'settings' };
    try {
      if (!selected) {
        const r = await call('AskSettingsAssistant', text, baseSettings());
        turn.response = r.response;
      } else {
        let picture: Picture;
        try {
          picture = await readPicture(selected.src, selected.name);
        } catch {
          setMessage(IMAGE_UNREADABLE);
          return;
        }
        const pos = toUserMM(selected, design.workArea);
        const settings = engraveSettings(baseSettings(), jobStore.getState().settings, {
          name: selected.name, widthMM: pxToMm(selected.width), heightMM: pxToMm(selected.height), xMM: pos.xMM, yMM: pos.yMM,
          rotation: selected.rotation, mode: selected.processingLocalMode ?? jobStore.getState().settings.mode, src: selected.src,
        });
        const r = await call('AskEngraveAssistant', text, settings, availableSettingsJson(), picture.base64, picture.fileName, picture.mimeType);
        turn.warnings = texts(r.warnings);
        turn.questions = texts(r.questions);
        turn.explanations = texts(r.explanations);
        turn.patch = reviewPatch(r, jobStore.getState().settings);
      }
      setPrompt('');
    } catch (e) {
      turn.error = assistantError(errorText(e));
    } finally {
      setBusy(false);
    }
    setTurns((t) => [...t, turn]);
  };

  const apply = (i: number) => {
    const t = turns[i];
    if (!t.patch) return;
    const patch = applicablePatch(t.patch);
    if (Object.keys(patch).length === 0) return;
    jobStore.updateSettings(patch);
    setTurns((list) => list.map((x, j) => (j === i ? { ...x, applied: true } : x)));
    notify({ kind: 'success', text: `Applied ${Object.keys(patch).length} setting${Object.keys(patch).length === 1 ? '' : 's'} from the assistant.` });
  };

  return (
    <dialog ref={ref} className="modal" onClose={ownClose(onClose)} data-testid="assistant-dialog">
      <div className="modal-box max-w-2xl">
        <h3 className="text-lg font-semibold">{selected ? `Engrave assistant: ${selected.name}` : 'Settings assistant'}</h3>
        <ul className="mt-3 flex max-h-96 flex-col gap-3 overflow-auto" data-testid="assistant-turns">
          {turns.map((t, i) => (
            <li key={i} className="text-sm">
              <p className="font-semibold">{t.prompt}</p>
              {t.error && (
                <p className="text-error" data-testid="assistant-error">{t.error.code ? <span className="badge badge-error badge-sm mr-1">{t.error.code}</span> : null}{t.error.message}</p>
              )}
              {t.response && <p className="whitespace-pre-wrap" data-testid="assistant-response">{t.response}</p>}
              {t.explanations?.map((x, j) => <p key={`e${j}`}>{x}</p>)}
              {t.warnings?.map((x, j) => <p key={`w${j}`} className="text-warning">⚠ {x}</p>)}
              {t.questions?.map((x, j) => <p key={`q${j}`} className="italic">? {x}</p>)}
              {t.patch && t.patch.length > 0 && (
                <div className="mt-1" data-testid="assistant-patch">
                  <table className="table table-xs">
                    <thead><tr><th>Setting</th><th>Now</th><th>Proposed</th><th></th></tr></thead>
                    <tbody>
                      {t.patch.map((p) => (
                        <tr key={p.key}><td>{p.key}</td><td>{String(p.current ?? '–')}</td><td>{JSON.stringify(p.value)}</td><td className="text-error">{p.problem}</td></tr>
                      ))}
                    </tbody>
                  </table>
                  <button className="btn btn-xs btn-primary mt-1" disabled={t.applied || t.patch.every((p) => p.problem !== '')} onClick={() => apply(i)} data-testid="assistant-apply">
                    {t.applied ? 'Applied' : 'Apply changes'}
                  </button>
                </div>
              )}
            </li>
          ))}
        </ul>
        {asking && (
          <div className="alert alert-info mt-3 flex flex-col items-start text-sm" role="alert" data-testid="assistant-disclosure">
            <p>{DISCLOSURE}</p>
            <div className="flex gap-2">
              <button className="btn btn-xs btn-primary" data-testid="assistant-disclosure-ok" onClick={() => { disclosureAccepted.set(true); setAsking(false); void send(); }}>
                Send to the assistant
              </button>
              <button className="btn btn-xs" onClick={() => setAsking(false)}>Cancel</button>
            </div>
          </div>
        )}
        {!accepted && !asking && <p className="mt-3 text-xs opacity-70">{DISCLOSURE}</p>}
        <textarea className="textarea mt-3 w-full" rows={3} value={prompt} placeholder={selected ? 'Ask how to engrave the selected object' : 'Ask about the settings'}
          onChange={(e) => setPrompt(e.target.value)} data-testid="assistant-prompt" />
        {message && <p className="text-sm text-error" data-testid="assistant-message">{message}</p>}
        <div className="modal-action">
          <button className="btn btn-primary btn-sm" disabled={busy} onClick={() => void send()} data-testid="assistant-send">{busy ? 'Asking…' : 'Send'}</button>
          <button className="btn btn-sm" onClick={onClose}>Close</button>
        </div>
      </div>
    </dialog>
  );
}

export function AssistantButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button className="btn btn-ghost btn-sm btn-square" aria-label="Assistant" title="Assistant" data-testid="open-assistant" onClick={() => setOpen(true)}>
        <MessageCircle className="h-4 w-4" />
      </button>
      <AssistantChat open={open} onClose={() => setOpen(false)} />
    </>
  );
}
