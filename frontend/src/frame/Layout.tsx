// The page's layout: a top bar, a tool strip on the left, the centre work area, a side panel on
// the right and a status line. Screens mount into the slots from App.tsx:
//   <Layout toolbar={...} left={...} centre={<DesignCanvas/>} right={<JobPanel/>} status={...} />
// The centre is a positioned box that fills the free space (`data-testid="workspace"`), so a
// canvas can size itself to it with a ResizeObserver.
import type { ReactNode } from 'react';
import { Moon, Sun, Zap } from 'lucide-react';
import { usePref } from '../prefs/prefs';
import { activeView, project, type ActiveView } from './state';
import UpdateBanner from './UpdateBanner';
import { useStore } from './store';

export interface LayoutProps {
  /** Version text; '…' until the backend answered. */
  version: string;
  /** Buttons at the right of the top bar (job actions, machine connection). */
  toolbar?: ReactNode;
  /** Narrow tool strip at the left (drawing and import tools). */
  left?: ReactNode;
  centre?: ReactNode;
  /** Side panels at the right (object settings, laser settings, job). */
  right?: ReactNode;
  status?: ReactNode;
  /** "Update now" of the update banner. */
  onUpdate?: () => unknown;
}

function ViewSwitch() {
  const view = useStore(activeView);
  const tab = (v: ActiveView, label: string) => (
    <button
      role="tab"
      className={`tab ${view === v ? 'tab-active' : ''}`}
      aria-selected={view === v}
      data-testid={`view-${v}`}
      onClick={() => activeView.set(v)}
    >
      {label}
    </button>
  );
  return (
    <div role="tablist" className="tabs tabs-box tabs-sm">
      {tab('canvas', 'Design')}
      {tab('preview', 'Preview')}
    </div>
  );
}

function ThemeToggle() {
  const [theme, setTheme] = usePref('theme');
  const dark = theme === 'dark';
  return (
    <button
      className="btn btn-ghost btn-sm btn-square"
      aria-label={dark ? 'Light theme' : 'Dark theme'}
      title={dark ? 'Light theme' : 'Dark theme'}
      data-testid="theme-toggle"
      onClick={() => setTheme(dark ? 'light' : 'dark')}
    >
      {dark ? <Sun className="h-4 w-4" /> : <Moon className="h-4 w-4" />}
    </button>
  );
}

export default function Layout({ version, toolbar, left, centre, right, status, onUpdate }: LayoutProps) {
  const p = useStore(project);
  return (
    <div className="flex h-screen flex-col overflow-hidden bg-base-200 text-base-content">
      <header className="navbar min-h-12 gap-3 border-b border-base-300 bg-base-100 px-3 py-1">
        <div className="flex items-center gap-2">
          <Zap className="h-5 w-5 text-primary" aria-hidden="true" />
          <span className="font-semibold">Quorvel</span>
        </div>
        <span className="truncate text-sm opacity-70" data-testid="project-name">
          {p.name}
          {p.unsaved ? ' *' : ''}
        </span>
        <div className="flex flex-1 justify-center">
          <ViewSwitch />
        </div>
        <div className="flex items-center gap-2" data-testid="toolbar">
          {toolbar}
        </div>
        <ThemeToggle />
        <span className="badge badge-outline badge-sm" data-testid="version">
          {version}
        </span>
      </header>
      <UpdateBanner onUpdate={onUpdate} />
      <div className="flex min-h-0 flex-1">
        {left && (
          <aside className="flex w-12 flex-col items-center gap-1 border-r border-base-300 bg-base-100 py-2" data-testid="left-tools">
            {left}
          </aside>
        )}
        <main className="relative min-w-0 flex-1 overflow-hidden" data-testid="workspace">
          {centre}
        </main>
        {right && (
          <aside className="flex w-(--side-panel-width) shrink-0 flex-col overflow-y-auto border-l border-base-300 bg-base-100" data-testid="side-panel">
            {right}
          </aside>
        )}
      </div>
      <footer className="flex h-(--status-bar-height) items-center gap-4 border-t border-base-300 bg-base-100 px-3 text-xs" data-testid="status-bar">
        {status}
      </footer>
    </div>
  );
}
