// @ts-check
// The script the host injects into the page before any of its own scripts run (see
// page_runtime.h). It is plain JavaScript so that it runs before the interface's bundle; the
// interface's type checker and unit tests read it as they read the page's own code.
//
// Messages to the host are JSON texts: {"kind":"call","name":..,"args":[..]},
// {"kind":"clipboard.read"}, {"kind":"clipboard.readImage"} (a PNG data URL, "" for none) or
// {"kind":"clipboard.write","text":..}, or {"kind":"page.drawn"} (the interface has drawn itself:
// the window's own loading state goes). Replies are JSON texts; failures reject with the error
// text itself.
(() => {
  /** @type {any} */
  const page = window;
  if (page.quorvel) return;
  /** @type {{ postMessage(text: string): Promise<unknown> } | undefined} */
  const handler = page.webkit && page.webkit.messageHandlers && page.webkit.messageHandlers.quorvel;
  if (!handler) return;
  /** @type {Map<string, Set<{ fn: (...values: unknown[]) => void }>>} */
  const listeners = new Map();
  /** @param {unknown} e */
  const errorText = (e) =>
    typeof e === 'string' ? e : e && typeof e === 'object' && 'message' in e && e.message ? String(e.message) : String(e);
  /** @param {object} message @returns {Promise<any>} */
  const send = (message) => {
    let pending;
    try {
      pending = handler.postMessage(JSON.stringify(message));
    } catch (e) {
      return Promise.reject(errorText(e)); // e.g. an argument JSON cannot carry
    }
    return pending.then(
      (text) => (typeof text === 'string' && text !== '' ? JSON.parse(text) : null),
      (e) => {
        throw errorText(e);
      },
    );
  };
  const api = {
    /** @param {string} name @param {...unknown} args */
    call(name, ...args) {
      return send({ kind: 'call', name: String(name), args: args.map((a) => (a === undefined ? null : a)) });
    },
    /** @param {string} event @param {(...values: any[]) => void} fn */
    on(event, fn) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const entry = { fn };
      const own = set;
      own.add(entry);
      return () => {
        own.delete(entry);
      };
    },
    drawn() {
      send({ kind: 'page.drawn' }).catch(() => {});
    },
    clipboard: {
      readText() {
        return send({ kind: 'clipboard.read' }).then((t) => (typeof t === 'string' ? t : ''));
      },
      /** @param {string} text */
      writeText(text) {
        return send({ kind: 'clipboard.write', text: String(text) }).then(() => undefined);
      },
      readImage() {
        return send({ kind: 'clipboard.readImage' }).then((t) => (typeof t === 'string' ? t : ''));
      },
    },
  };
  Object.defineProperty(page, '__quorvelDispatch', {
    /** @param {string} name @param {unknown[]} values */
    value: (name, values) => {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of [...set]) {
        if (!set.has(entry)) continue;
        try {
          entry.fn(...values);
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
  Object.defineProperty(page, 'quorvel', { value: Object.freeze(api) });
  // A script that fails before the interface has drawn itself: the window shows the page as it
  // is instead of its own loading state.
  window.addEventListener('error', () => api.drawn(), { once: true });
})();
