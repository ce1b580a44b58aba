// The page's side of the bridge against the backend's: the backend's tests write what it
// registers (operations, events, the native menu) to build/bridge-contract.json, and this test
// compares that with the typed bridge (backend.ts), the menu actions and the native chords.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import backendSource from './backend.ts?raw';
import { MENU_ACTIONS } from './frame/actions';
import { NATIVE_MENU_CHORDS } from './frame/keyboard';

interface Contract {
  operations: string[];
  events: string[];
  menu: { path: string[]; action: string | null; chord: string }[];
}

const written = import.meta.glob<string>('../../build/bridge-contract.json', { query: '?raw', import: 'default', eager: true });

function contract(): Contract {
  const text = Object.values(written)[0];
  if (text === undefined) {
    throw new Error('build/bridge-contract.json is missing: run the backend tests first (build/internal/app/app_tests)');
  }
  return JSON.parse(text) as Contract;
}

/** The member names of an interface of backend.ts, as written there. */
function membersOf(name: string): string[] {
  const file = ts.createSourceFile('backend.ts', backendSource, ts.ScriptTarget.Latest);
  const found = file.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === name);
  if (!found) throw new Error(`backend.ts declares no interface ${name}`);
  return found.members.map((m) => {
    if (!m.name || !(ts.isIdentifier(m.name) || ts.isStringLiteral(m.name))) throw new Error(`${name}: a member without a plain name`);
    return m.name.text;
  });
}

const sorted = (names: Iterable<string>) => [...names].sort();

// The one menu action the native menu never sends: its Import File calls the backend itself, and
// the page's own Import command runs "file.openImage".
const PAGE_ONLY_MENU_ACTIONS = ['file.openImage'];

describe('the bridge contract', () => {
  it('declares every registered operation, and no other', () => {
    expect(sorted(membersOf('Operations'))).toEqual(sorted(contract().operations));
  });

  it('declares every event the backend sends, and no other', () => {
    expect(sorted(membersOf('Events'))).toEqual(sorted(contract().events));
  });

  it('knows every action the native menu sends', () => {
    const sent = contract().menu.flatMap((item) => (item.action === null ? [] : [item.action]));
    expect(sorted(new Set([...sent, ...PAGE_ONLY_MENU_ACTIONS]))).toEqual(sorted(MENU_ACTIONS));
  });

  it('leaves exactly the native menu chords to the menu', () => {
    const chords = contract().menu.flatMap((item) => (item.chord === '' ? [] : [item.chord]));
    expect(new Set(chords).size).toBe(chords.length);
    expect(sorted(chords)).toEqual(sorted(NATIVE_MENU_CHORDS));
  });
});
