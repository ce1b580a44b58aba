// The canvas's short messages, shown as the page's notices.

import { notify, type NoticeKind } from '../frame/notices';

export function notice(kind: NoticeKind, text: string): void {
  notify({ kind, text });
}
