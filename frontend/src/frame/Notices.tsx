// The stack of notices (see notices.ts), at the bottom right of the work area above everything:
// clear of the side panel, so that a notice never hides the machine panel's controls (its Stop
// while a job runs), and of the status line. Clicks pass through a notice to what lies under it
// except on its own buttons.
import { AlertTriangle, CheckCircle2, Info, X, XCircle } from 'lucide-react';
import { dismissNotice, notices, type NoticeKind } from './notices';
import { useStore } from './store';

const STYLE: Record<NoticeKind, { cls: string; Icon: typeof Info }> = {
  info: { cls: 'alert-info', Icon: Info },
  success: { cls: 'alert-success', Icon: CheckCircle2 },
  warning: { cls: 'alert-warning', Icon: AlertTriangle },
  error: { cls: 'alert-error', Icon: XCircle },
};

const CLEAR_OF_PANEL = {
  insetInline: 'auto calc(var(--side-panel-width) + 1rem)',
  bottom: 'calc(var(--status-bar-height) + 1rem)',
  maxWidth: 'calc(100vw - var(--side-panel-width) - 2rem)',
} as const;

export default function Notices() {
  const list = useStore(notices);
  return (
    <div className="toast z-50 pointer-events-none" style={CLEAR_OF_PANEL} aria-live="polite" data-testid="notices">
      {list.map((n) => {
        const { cls, Icon } = STYLE[n.kind];
        return (
          <div
            key={n.id}
            role={n.kind === 'error' ? 'alert' : 'status'}
            className={`alert ${cls} max-w-md shadow-lg pointer-events-none`}
            data-testid="notice"
            data-kind={n.kind}
          >
            <Icon className="h-5 w-5 shrink-0" aria-hidden="true" />
            <span className="whitespace-pre-line break-words text-sm">{n.text}</span>
            <div className="pointer-events-auto flex gap-1">
              {n.action && (
                <button
                  className="btn btn-sm"
                  onClick={() => {
                    dismissNotice(n.id);
                    n.action!.run();
                  }}
                >
                  {n.action.label}
                </button>
              )}
              <button className="btn btn-ghost btn-sm btn-square" aria-label="Dismiss" onClick={() => dismissNotice(n.id)}>
                <X className="h-4 w-4" />
              </button>
            </div>
          </div>
        );
      })}
    </div>
  );
}
