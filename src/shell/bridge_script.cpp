#include "shell/bridge_script.hpp"

namespace shell {

// window.keelpost: call(name, args) -> Promise, on(name, fn) -> unsubscribe, off(name, fn?),
// ready(). The shell holds events back until ready() (or the first on()) so that nothing sent
// while the page starts is lost. Mouse-down inside `.drag` (but not on a control) moves the
// window.
const char kBridgeScript[] = R"JS((() => {
  'use strict';
  if (window.keelpost) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.keelpost;
  if (!port) return;
  const post = (msg) => port.postMessage(JSON.stringify(msg));
  const asError = (e) => (e instanceof Error ? e : new Error(typeof e === 'string' ? e : String(e)));

  let readySent = false;
  const ready = () => {
    if (readySent) return;
    readySent = true;
    post(['ready']).catch(() => {});
  };

  const call = (name, args = []) => {
    let text;
    try {
      text = JSON.stringify(['call', String(name), args]);
    } catch (e) {
      return Promise.reject(asError(e));
    }
    // The shell answers with the result's JSON text.
    return port.postMessage(text).then(JSON.parse, (e) => {
      throw asError(e);
    });
  };

  const listeners = new Map();
  const off = (name, fn) => {
    const set = listeners.get(name);
    if (!set) return;
    if (fn) set.delete(fn);
    else set.clear();
  };
  const on = (name, fn) => {
    if (typeof fn !== 'function') throw new TypeError('keelpost.on needs a function');
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(fn);
    queueMicrotask(ready);
    return () => off(name, fn);
  };
  const dispatch = (name, value) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn(value);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  };
  Object.defineProperty(window, '__keelpostDispatch', { value: dispatch });

  const controls = 'a, button, input, textarea, select, label, [contenteditable], [role="button"], .no-drag';
  document.addEventListener(
    'mousedown',
    (e) => {
      if (e.button !== 0 || e.detail > 1) return;
      const t = e.target instanceof Element ? e.target : null;
      if (!t || !t.closest('.drag') || t.closest(controls)) return;
      post(['drag']).catch(() => {});
    },
    true,
  );

  Object.defineProperty(window, 'keelpost', {
    value: Object.freeze({ transport: 'window', call, on, off, ready }),
    enumerable: true,
  });
})();
)JS";

}  // namespace shell
