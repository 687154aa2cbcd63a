import { describe, expect, test } from 'vitest';
import { Loader } from './load.svelte.js';

// A request whose answer the test gives when it likes.
function pending() {
  let resolve, reject;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('Loader', () => {
  test('the latest answer wins whatever order they arrive in', async () => {
    const loader = new Loader();
    const shown = [];
    const first = pending();
    const second = pending();
    const a = loader.run(
      () => first.promise,
      (v) => shown.push(v),
    );
    const b = loader.run(
      () => second.promise,
      (v) => shown.push(v),
    );
    second.resolve('new');
    expect(await b).toBe(true);
    expect(loader.loading).toBe(false);
    first.resolve('old');
    expect(await a).toBe(false);
    expect(shown).toEqual(['new']);
  });

  test('an older failure does not cover a newer load, and keeps loading as the newer one says', async () => {
    const loader = new Loader();
    const first = pending();
    const second = pending();
    const a = loader.run(() => first.promise);
    const b = loader.run(() => second.promise);
    first.reject(new Error('old failure'));
    await a;
    expect(loader.error).toBe('');
    expect(loader.loading).toBe(true);
    second.reject('NOT_FOUND: gone (HTTP 404)');
    await b;
    expect(loader.error).toBe('NOT_FOUND: gone (HTTP 404)');
    expect(loader.loading).toBe(false);
  });

  test('a new run clears the last error; fail() shows another failure in the same place', async () => {
    const loader = new Loader();
    await loader.run(() => Promise.reject('refused'));
    expect(loader.error).toBe('refused');
    loader.run(() => new Promise(() => {}));
    expect(loader.error).toBe('');
    expect(loader.loading).toBe(true);
    loader.fail({ message: 'CONFLICT: taken (HTTP 409)' });
    expect(loader.error).toBe('CONFLICT: taken (HTTP 409)');
  });
});
