// One way to load what a view shows: the answer to the latest request wins (an older, slower
// one is dropped whatever order they come back in), with its loading and error state.
import { errorText } from './bridge.js';

export class Loader {
  loading = $state(false);
  error = $state('');
  #round = 0;

  // Runs `fetch` and hands its value to `apply`, unless a newer run started meanwhile. A failure
  // of the latest run becomes `error` and calls `failed`. Resolves with true when `apply` ran.
  async run(fetch, apply = () => {}, failed = () => {}) {
    const mine = ++this.#round;
    this.loading = true;
    this.error = '';
    try {
      const value = await fetch();
      if (mine !== this.#round) return false;
      apply(value);
      return true;
    } catch (e) {
      if (mine !== this.#round) return false;
      this.error = errorText(e);
      failed();
      return false;
    } finally {
      if (mine === this.#round) this.loading = false;
    }
  }

  // A failure of something else the view did, shown where its load failures show.
  fail(e) {
    this.error = errorText(e);
  }
}
