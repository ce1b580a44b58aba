#include "internal/platform/page_runtime.h"

namespace quorvel::platform {

// Messages to the host are JSON texts: {"kind":"call","name":..,"args":[..]},
// {"kind":"clipboard.read"}, {"kind":"clipboard.readImage"} (a PNG data URL, "" for none) or
// {"kind":"clipboard.write","text":..}, or {"kind":"page.drawn"} (the interface has drawn itself:
// the window's own loading state goes). Replies are JSON texts;
// failures reject with the error text itself.
std::string_view PageRuntimeScript() {
  return R"JS((() => {
  if (window.quorvel) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!handler) return;
  const listeners = new Map();
  const errorText = (e) => (typeof e === 'string' ? e : e && e.message ? String(e.message) : String(e));
  const send = (message) => {
    let pending;
    try {
      pending = handler.postMessage(JSON.stringify(message));
    } catch (e) {
      return Promise.reject(errorText(e));  // e.g. an argument JSON cannot carry
    }
    return pending.then(
      (text) => (typeof text === 'string' && text !== '' ? JSON.parse(text) : null),
      (e) => { throw errorText(e); });
  };
  const api = {
    call(name, ...args) {
      return send({ kind: 'call', name: String(name), args: args.map((a) => (a === undefined ? null : a)) });
    },
    on(event, fn) {
      let set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      const entry = { fn };
      set.add(entry);
      return () => { set.delete(entry); };
    },
    drawn() { send({ kind: 'page.drawn' }).catch(() => {}); },
    clipboard: {
      readText() { return send({ kind: 'clipboard.read' }).then((t) => (typeof t === 'string' ? t : '')); },
      writeText(text) { return send({ kind: 'clipboard.write', text: String(text) }).then(() => undefined); },
      readImage() { return send({ kind: 'clipboard.readImage' }).then((t) => (typeof t === 'string' ? t : '')); },
    },
  };
  Object.defineProperty(window, '__quorvelDispatch', {
    value: (name, values) => {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of [...set]) {
        if (!set.has(entry)) continue;
        try { entry.fn(...values); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, 'quorvel', { value: Object.freeze(api) });
  // A script that fails before the interface has drawn itself: the window shows the page as it
  // is instead of its own loading state.
  window.addEventListener('error', () => api.drawn(), { once: true });
})();
)JS";
}

}  // namespace quorvel::platform
