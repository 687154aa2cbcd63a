// A long list that draws only what its scroller shows. The view keeps its own markup (a list,
// a table body, a grid) and leaves room above and below the drawn rows with `before` and
// `after`; this follows the scroller and, unless every row has one fixed height, measures the
// rows it draws.
import { tick } from 'svelte';
import { rowTops, scrollToShow, visibleFixed, visibleRows } from './virtual.js';

export class VirtualRows {
  #scrollTop = $state(0);
  #viewport = $state(0);
  // Where the list starts in the scroller's content: headers may sit above it.
  #offset = $state(0);
  #version = $state(0);
  // Plain on purpose: heights change many times a frame, and #version says when to redraw.
  // eslint-disable-next-line svelte/prefer-svelte-reactivity
  #heights = new Map();
  // The one measured height of rows that are all alike (`uniform`).
  #uniform = $state(0);
  #scroller = null;
  #list = null;
  #observer = null;
  #pending = false;

  // items(): the rows; key(item, i): a row's identity, kept across filtering; rowHeight: every
  // row's height in pixels, or 0 to measure them, starting at `estimate`; uniform: the rows
  // are all as tall as the first one measured, so none is measured after it.
  constructor({ items, key = (_, i) => i, rowHeight = 0, estimate = 40, overscan = 4, uniform = false }) {
    this.#items = items;
    this.key = key;
    this.fixed = rowHeight;
    this.uniform = uniform;
    this.estimate = estimate;
    this.overscan = overscan;
  }
  #items;

  get items() {
    return this.#items() ?? [];
  }

  get rowHeight() {
    return this.fixed || (this.uniform ? this.#uniform || this.estimate : 0);
  }

  // Tops of the measured rows; rows of one height need none.
  #tops = $derived.by(() => {
    if (this.rowHeight) return null;
    void this.#version;
    const items = this.items;
    return rowTops(items.length, (i) => this.#heights.get(this.key(items[i], i)) ?? this.estimate);
  });

  range = $derived.by(() => {
    const top = this.#scrollTop - this.#offset;
    // Before the scroller is known, a screenful of rows.
    const viewport = this.#viewport || 800;
    if (this.rowHeight) return visibleFixed(this.items.length, this.rowHeight, top, top + viewport, this.overscan);
    return visibleRows(this.#tops, top, top + viewport, this.overscan);
  });

  // The rows to draw, each with its place in the whole list.
  visible = $derived.by(() => {
    const { start, end } = this.range;
    const items = this.items;
    const out = [];
    for (let i = start; i < end; i++) out.push({ item: items[i], index: i });
    return out;
  });

  #follow() {
    const el = this.#scroller;
    if (!el) return;
    this.#scrollTop = el.scrollTop;
    // Never more than a window's height: a scroller that grew with its rows would draw them all.
    this.#viewport = Math.min(el.clientHeight, globalThis.innerHeight || el.clientHeight);
    this.#offset =
      this.#list && this.#list !== el
        ? this.#list.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop
        : 0;
  }

  // Attach to the element that scrolls (it may hold more than the list).
  scroller = (el) => {
    this.#scroller = el;
    const follow = () => this.#follow();
    el.addEventListener('scroll', follow, { passive: true });
    // A header that grows or a window that changes size moves or resizes the band shown.
    const resized = new ResizeObserver(follow);
    resized.observe(el);
    if (el.firstElementChild) resized.observe(el.firstElementChild);
    follow();
    return () => {
      el.removeEventListener('scroll', follow);
      resized.disconnect();
      if (this.#scroller === el) this.#scroller = null;
    };
  };

  // Attach to the element the rows start in, when that is not the scroller itself.
  list = (el) => {
    this.#list = el;
    this.#follow();
    return () => {
      if (this.#list === el) this.#list = null;
    };
  };

  // Attach to each drawn row when rows are measured: `row(key)`.
  row = (key) => (el) => {
    if (this.fixed) return;
    if (this.uniform) {
      if (this.#uniform) return;
      const h = el.getBoundingClientRect().height;
      if (h > 0) queueMicrotask(() => (this.#uniform = h));
      return;
    }
    this.#observer ??= new ResizeObserver((entries) => {
      let changed = false;
      for (const e of entries) {
        const h = e.borderBoxSize?.[0]?.blockSize ?? e.target.getBoundingClientRect().height;
        const k = e.target.__virtualKey;
        if (h > 0 && this.#heights.get(k) !== h) {
          this.#heights.set(k, h);
          changed = true;
        }
      }
      if (changed && !this.#pending) {
        this.#pending = true;
        queueMicrotask(() => {
          this.#pending = false;
          this.#version++;
        });
      }
    });
    el.__virtualKey = key;
    this.#observer.observe(el);
    return () => this.#observer?.unobserve(el);
  };

  // Scrolls row `index` into view and resolves once it is drawn.
  async reveal(index) {
    const el = this.#scroller;
    const items = this.items;
    if (!el || index < 0 || index >= items.length) return;
    const top = this.rowHeight ? index * this.rowHeight : this.#tops[index];
    const height = this.rowHeight || this.#tops[index + 1] - this.#tops[index];
    const next = scrollToShow(top, height, el.scrollTop, el.clientHeight, this.#offset);
    if (next !== el.scrollTop) el.scrollTop = next;
    this.#follow();
    await tick();
  }

  // Back to the top, as after a new filter.
  toTop() {
    if (this.#scroller) this.#scroller.scrollTop = 0;
    this.#follow();
  }
}
