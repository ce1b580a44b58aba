import { useEffect, useState } from 'react';
import { Zap } from 'lucide-react';
import { call, errorText, on, waitForBackend, type MenuAction } from './backend';

export default function App() {
  const [version, setVersion] = useState<string>('');
  const [error, setError] = useState<string>('');
  const [lastAction, setLastAction] = useState<string>('');

  useEffect(() => {
    let cancelled = false;
    const off = on('menu:action', (action: MenuAction) => setLastAction(action?.type ?? ''));
    void waitForBackend().then(async (ready) => {
      if (cancelled) return;
      if (!ready) {
        setError('the backend is not available');
        return;
      }
      try {
        const v = await call('GetVersion');
        if (!cancelled) setVersion(v);
      } catch (e) {
        if (!cancelled) setError(errorText(e));
      }
    });
    return () => {
      cancelled = true;
      off();
    };
  }, []);

  return (
    <div className="flex h-screen flex-col bg-base-200 text-base-content">
      <header className="navbar bg-base-100 px-4 shadow-sm">
        <div className="flex flex-1 items-center gap-2">
          <Zap className="h-5 w-5 text-primary" aria-hidden="true" />
          <span className="text-lg font-semibold">Quorvel</span>
        </div>
        <span className="badge badge-outline" data-testid="version">
          {version || (error ? 'offline' : '…')}
        </span>
      </header>
      <main className="flex flex-1 items-center justify-center">
        <div className="card w-96 bg-base-100 shadow-md">
          <div className="card-body">
            <h1 className="card-title">Laser engraving workspace</h1>
            {error ? (
              <div role="alert" className="alert alert-error">
                {error}
              </div>
            ) : (
              <p className="text-sm opacity-70">Open or import a design from the File menu to begin.</p>
            )}
            <p className="text-xs opacity-50" data-testid="last-menu-action">
              {lastAction}
            </p>
          </div>
        </div>
      </main>
    </div>
  );
}
