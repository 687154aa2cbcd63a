import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { apiDelete, apiGet, apiPost, errorText, timeAgo } from './api.js';

describe('timeAgo', () => {
  const now = Date.parse('2025-03-10T12:00:00Z');
  const ago = (s) => new Date(now - s * 1000).toISOString();

  test.each([
    [0, 'just now'],
    [59, 'just now'],
    [59.9, 'just now'],
    [60, '1 min ago'],
    [90, '2 min ago'],
    [149, '2 min ago'],
    [3599, '60 min ago'],
    [3600, '1 h ago'],
    [5400, '2 h ago'],
    [86399, '24 h ago'],
    [86400, '1 d ago'],
    [86400 * 2.5, '3 d ago'],
    [-30, 'just now'],
  ])('%s s ago gives %j', (s, want) => {
    expect(timeAgo(ago(s), now)).toBe(want);
  });

  test.each([[''], [undefined], [null], ['not a time']])('%j gives the empty text', (ts) => {
    expect(timeAgo(ts, now)).toBe('');
  });

  test('reads timestamps with an offset', () => {
    expect(timeAgo('2025-03-10T13:00:00+02:00', now)).toBe('1 h ago');
  });
});

describe('errorText', () => {
  class PanelError extends Error {}
  test.each([
    ['a text stays as it is', 'not connected to a panel', 'not connected to a panel'],
    ['an error gives its message', new Error('bad path'), 'bad path'],
    ['a subclass too', new PanelError('x: y (HTTP 404)'), 'x: y (HTTP 404)'],
    ['a plain object with a message', { message: 'bad body' }, 'bad body'],
    ['a number its text form', 42, '42'],
    ['null its text form', null, 'null'],
    ['undefined its text form', undefined, 'undefined'],
  ])('%s', (_, value, want) => {
    expect(errorText(value)).toBe(want);
  });
});

describe('panel calls', () => {
  // The page's bridge is made once, on the first call, from the window it finds.
  const calls = [];
  beforeAll(() => {
    globalThis.keelpost = { call: async (name, a) => (calls.push([name, a]), { ok: true }), on() {}, off() {} };
  });
  afterAll(() => {
    delete globalThis.keelpost;
  });
  beforeEach(() => {
    calls.length = 0;
  });

  test.each([
    ['apiGet', () => apiGet('/servers'), ['GET', '/servers', '']],
    ['apiDelete', () => apiDelete('/servers/3'), ['DELETE', '/servers/3', '']],
    [
      'apiPost with a body',
      () => apiPost('/projects', { name: 'shop', n: 2 }),
      ['POST', '/projects', '{"name":"shop","n":2}'],
    ],
    ['apiPost without a body', () => apiPost('/deploy'), ['POST', '/deploy', '{}']],
    ['apiPost with null', () => apiPost('/deploy', null), ['POST', '/deploy', '{}']],
  ])('%s goes through Call', async (_, run, args) => {
    expect(await run()).toEqual({ ok: true });
    expect(calls).toEqual([['Call', args]]);
  });
});
