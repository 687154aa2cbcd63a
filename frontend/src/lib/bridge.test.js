import { describe, expect, test, vi } from 'vitest';
import { createBridge, loopbackTransport, pickTransport, windowTransport } from './bridge.js';
import { errorText } from './api.js';

function fakeWindowApi() {
  const subs = new Map();
  return {
    subs,
    calls: [],
    readyCount: 0,
    call(name, args) {
      this.calls.push([name, args]);
      if (name === 'Fail') return Promise.reject('this folder is not one of your project folders');
      return Promise.resolve({ name, args });
    },
    on(name, fn) {
      subs.set(name, fn);
    },
    off(name) {
      subs.delete(name);
    },
    ready() {
      this.readyCount++;
    },
  };
}

function response(status, body) {
  return { status, text: async () => body };
}

class FakeEventSource {
  static last;
  constructor(url) {
    this.url = url;
    this.listeners = new Map();
    FakeEventSource.last = this;
  }
  addEventListener(name, fn) {
    this.listeners.set(name, fn);
  }
  removeEventListener(name, fn) {
    if (this.listeners.get(name) === fn) this.listeners.delete(name);
  }
}

describe('transport choice', () => {
  test('the window API wins over a token', () => {
    const kp = fakeWindowApi();
    const t = pickTransport({ keelpost: kp, location: { search: '?token=abc' } });
    t.call('Status', []);
    expect(kp.calls).toEqual([['Status', []]]);
  });

  test('a token in the address picks the loopback transport', async () => {
    const fetch = vi.fn(async () => response(200, 'null'));
    const original = globalThis.fetch;
    globalThis.fetch = fetch;
    try {
      const t = pickTransport({ location: { search: '?x=1&token=t%2Bk' } });
      await t.call('Projects', []);
      expect(fetch.mock.calls[0][1].headers['X-Keelpost-Token']).toBe('t+k');
    } finally {
      globalThis.fetch = original;
    }
  });

  test('neither: calls reject with a text', async () => {
    const b = createBridge(pickTransport({ location: { search: '' } }));
    await expect(b.call('Status')).rejects.toThrow('this page is not running inside Keelpost');
  });
});

describe('window transport', () => {
  test('passes the arguments as one list and a rejection keeps its text', async () => {
    const kp = fakeWindowApi();
    const b = createBridge(windowTransport(kp));
    expect(await b.call('Clone', 'https://x', 'git@x', 'app')).toEqual({
      name: 'Clone',
      args: ['https://x', 'git@x', 'app'],
    });
    const err = await b.call('Fail').catch((e) => e);
    expect(errorText(err)).toBe('this folder is not one of your project folders');
  });

  test('events reach every handler until offEvents; ready is sent once', () => {
    const kp = fakeWindowApi();
    const b = createBridge(windowTransport(kp));
    const a = [];
    const c = [];
    b.onEvent('setup:log', (v) => a.push(v));
    b.onEvent('setup:log', (v) => c.push(v));
    b.onEvent('setup:done', () => {});
    expect([...kp.subs.keys()]).toEqual(['setup:log', 'setup:done']);
    kp.subs.get('setup:log')('one');
    kp.subs.get('setup:log')('two');
    expect(a).toEqual(['one', 'two']);
    expect(c).toEqual(['one', 'two']);

    b.offEvents('setup:log', 'setup:done');
    expect(kp.subs.size).toBe(0);

    b.onEvent('setup:log', (v) => a.push(v));
    kp.subs.get('setup:log')('three');
    expect(a).toEqual(['one', 'two', 'three']);
    expect(c).toEqual(['one', 'two']);

    b.ready();
    b.ready();
    expect(kp.readyCount).toBe(1);
  });
});

describe('loopback transport', () => {
  test('posts the arguments as a JSON list with the token', async () => {
    const fetch = vi.fn(async () => response(200, '{"connected":false}'));
    const t = loopbackTransport('tok', { fetch });
    expect(await t.call('Call', ['GET', '/servers', ''])).toEqual({ connected: false });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/rpc/Call');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'X-Keelpost-Token': 'tok', 'Content-Type': 'application/json' });
    expect(JSON.parse(init.body)).toEqual(['GET', '/servers', '']);
  });

  test.each([
    ['a null result', 200, 'null', null],
    ['an empty body', 200, '', null],
    ['a list', 200, '[1,2]', [1, 2]],
  ])('%s resolves', async (_, status, body, want) => {
    const t = loopbackTransport('tok', { fetch: async () => response(status, body) });
    expect(await t.call('Projects', [])).toEqual(want);
  });

  test.each([
    ['422 carries the error text', 422, '{"error":"bad path"}', 'bad path'],
    ['422 that is not JSON gives its body', 422, 'broken', 'broken'],
    ['404 names the method', 404, '', 'the application has no method Nope'],
    ['403 says the page was refused', 403, '', 'the application refused this page (wrong token or address)'],
    ['another status gives it', 500, 'oops', 'Nope failed (HTTP 500)'],
  ])('%s', async (_, status, body, want) => {
    const t = loopbackTransport('tok', { fetch: async () => response(status, body) });
    const err = await t.call('Nope', []).catch((e) => e);
    expect(errorText(err)).toBe(want);
  });

  test('a network failure rejects with a text', async () => {
    const t = loopbackTransport('tok', {
      fetch: async () => {
        throw new TypeError('Failed to fetch');
      },
    });
    const err = await t.call('Status', []).catch((e) => e);
    expect(errorText(err)).toBe('the application is not reachable: Failed to fetch');
  });

  test('named server-sent events are decoded and can be removed', () => {
    const b = createBridge(loopbackTransport('a b', { fetch: async () => null, EventSource: FakeEventSource }));
    const got = [];
    b.onEvent('setup:prompt', (v) => got.push(v));
    const es = FakeEventSource.last;
    expect(es.url).toBe('/events?token=a%20b');
    es.listeners.get('setup:prompt')({ data: '{"id":7,"kind":"confirm"}' });
    expect(got).toEqual([{ id: 7, kind: 'confirm' }]);
    b.offEvents('setup:prompt');
    expect(es.listeners.size).toBe(0);
  });
});
