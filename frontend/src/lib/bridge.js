// The page's only road to the application. Two transports carry the same calls and events:
// the desktop window injects `window.keelpost` before the page loads; a page opened in a
// browser over the loopback server carries `?token=` in its address instead.

// The window's API, adapted in one place so a change of the shell's side touches only this.
export function windowTransport(kp) {
  let readySent = false;
  return {
    call: (method, args) => Promise.resolve(kp.call(method, args)).catch((e) => Promise.reject(asError(e))),
    listen: (name, dispatch) => kp.on(name, dispatch),
    unlisten: (name) => kp.off(name),
    ready: () => {
      if (readySent) return;
      readySent = true;
      kp.ready?.();
    },
  };
}

export function loopbackTransport(token, { fetch = globalThis.fetch, EventSource = globalThis.EventSource } = {}) {
  let source = null;
  const listeners = new Map();
  return {
    async call(method, args) {
      let res;
      try {
        res = await fetch('/rpc/' + encodeURIComponent(method), {
          method: 'POST',
          headers: { 'X-Keelpost-Token': token, 'Content-Type': 'application/json' },
          body: JSON.stringify(args),
        });
      } catch (e) {
        throw new Error('the application is not reachable: ' + errorText(e), { cause: e });
      }
      const text = await res.text();
      if (res.status === 200) return text === '' ? null : JSON.parse(text);
      if (res.status === 422) {
        let reason = text;
        try {
          reason = JSON.parse(text).error ?? text;
        } catch {
          // not JSON: the body itself is the best text there is
        }
        throw new Error(String(reason));
      }
      if (res.status === 404) throw new Error(`the application has no method ${method}`);
      if (res.status === 403) throw new Error('the application refused this page (wrong token or address)');
      throw new Error(`${method} failed (HTTP ${res.status})`);
    },
    listen(name, dispatch) {
      source ??= new EventSource('/events?token=' + encodeURIComponent(token));
      const fn = (ev) => dispatch(ev.data === undefined || ev.data === '' ? null : JSON.parse(ev.data));
      listeners.set(name, fn);
      source.addEventListener(name, fn);
    },
    unlisten(name) {
      const fn = listeners.get(name);
      if (fn && source) source.removeEventListener(name, fn);
      listeners.delete(name);
    },
    ready() {},
  };
}

// Any failure as its one line of text: a text as it is, an error or error-like object by its
// message, anything else in its text form. The one place failures become words.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e !== null && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}

const asError = (e) => (e instanceof Error ? e : new Error(errorText(e)));

export function pickTransport(win = globalThis) {
  if (win.keelpost) return windowTransport(win.keelpost);
  const token = new URLSearchParams(win.location?.search ?? '').get('token');
  if (token) return loopbackTransport(token);
  return null;
}

// A bridge over one transport: many handlers per event name, one subscription per name
// with the transport.
export function createBridge(transport) {
  const handlers = new Map();
  const none = () => Promise.reject(new Error('this page is not running inside Keelpost'));
  return {
    call(method, ...args) {
      return transport ? transport.call(method, args) : none();
    },
    onEvent(name, fn) {
      let set = handlers.get(name);
      if (!set) {
        set = new Set();
        handlers.set(name, set);
        transport?.listen(name, (value) => {
          for (const h of [...(handlers.get(name) ?? [])]) h(value);
        });
      }
      set.add(fn);
    },
    offEvents(...names) {
      for (const name of names.flat()) {
        if (!handlers.delete(name)) continue;
        transport?.unlisten(name);
      }
    },
    // The window holds back events until the page says it listens.
    ready() {
      transport?.ready();
    },
  };
}

let current;
function bridge() {
  current ??= createBridge(pickTransport());
  return current;
}

export const call = (method, ...args) => bridge().call(method, ...args);
export const onEvent = (name, fn) => bridge().onEvent(name, fn);
export const offEvents = (...names) => bridge().offEvents(...names);
export const ready = () => bridge().ready();
