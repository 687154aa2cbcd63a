import { describe, expect, test } from 'vitest';
import { chunk, rowAt, rowTops, scrollToShow, visibleFixed, visibleRows } from './virtual.js';

// Rows of 10, 20, 30, 40 pixels: tops 0, 10, 30, 60; 100 in all.
const tops = rowTops(4, (i) => (i + 1) * 10);

describe('rows of their own heights', () => {
  test('tops add up the heights', () => {
    expect([...tops]).toEqual([0, 10, 30, 60, 100]);
    expect([...rowTops(0, () => 5)]).toEqual([0]);
  });

  test.each([
    [0, 0],
    [9.9, 0],
    [10, 1], // a row's bottom edge belongs to the next one
    [29, 1],
    [30, 2],
    [99, 3],
    [100, 4],
    [500, 4],
  ])('y %d lies in row %d', (y, want) => {
    expect(rowAt(tops, y)).toBe(want);
  });

  test.each([
    ['the first rows', 0, 15, 0, { start: 0, end: 2, before: 0, after: 70 }],
    ['a band inside one row', 35, 50, 0, { start: 2, end: 3, before: 30, after: 40 }],
    ['a band ending where a row starts leaves that row out', 10, 30, 0, { start: 1, end: 2, before: 10, after: 70 }],
    ['widened by the overscan, within the list', 35, 50, 1, { start: 1, end: 4, before: 10, after: 0 }],
    ['scrolled past the end: the last rows', 150, 200, 1, { start: 3, end: 4, before: 60, after: 0 }],
    ['above the list (a header still in sight)', -40, 20, 0, { start: 0, end: 2, before: 0, after: 70 }],
    ['an empty band', 40, 40, 0, { start: 2, end: 2, before: 30, after: 70 }],
  ])('%s', (_, top, bottom, overscan, want) => {
    expect(visibleRows(tops, top, bottom, overscan)).toEqual(want);
  });

  test('an empty list draws nothing', () => {
    expect(
      visibleRows(
        rowTops(0, () => 10),
        0,
        500,
        3,
      ),
    ).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });

  test('drawn rows and the room around them always make up the whole list', () => {
    const heights = [28, 300, 41, 41, 12, 600, 28, 28, 90, 33];
    const t = rowTops(heights.length, (i) => heights[i]);
    for (let top = -100; top < 1400; top += 37) {
      for (const overscan of [0, 2]) {
        const r = visibleRows(t, top, top + 250, overscan);
        const drawn = heights.slice(r.start, r.end).reduce((a, b) => a + b, 0);
        expect(r.before + drawn + r.after).toBe(t[heights.length]);
        // Every row meeting the band is drawn.
        for (let i = 0; i < heights.length; i++)
          if (t[i] < top + 250 && t[i + 1] > top) expect(i >= r.start && i < r.end).toBe(true);
      }
    }
  });
});

describe('rows of one height', () => {
  test.each([
    [0, 100, 0, { start: 0, end: 4, before: 0, after: 19_996 * 28 }],
    [28 * 1000 + 5, 28 * 1000 + 200, 0, { start: 1000, end: 1008, before: 28_000, after: (20_000 - 1008) * 28 }],
    [28 * 1000, 28 * 1010, 3, { start: 997, end: 1013, before: 997 * 28, after: (20_000 - 1013) * 28 }],
    [28 * 30_000, 28 * 30_010, 2, { start: 19_998, end: 20_000, before: 19_998 * 28, after: 0 }],
  ])('20,000 rows of 28 px, band %d to %d, overscan %d', (top, bottom, overscan, want) => {
    expect(visibleFixed(20_000, 28, top, bottom, overscan)).toEqual(want);
  });

  test('agrees with the table of tops', () => {
    const t = rowTops(50, () => 28);
    for (let top = 0; top < 1600; top += 13)
      expect(visibleFixed(50, 28, top, top + 300, 2)).toEqual(visibleRows(t, top, top + 300, 2));
  });

  test('nothing to draw for no rows', () => {
    expect(visibleFixed(0, 28, 0, 500, 4)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});

test.each([
  ['already in sight', 100, 28, 50, 300, 0, 50],
  ['above: its top goes to the top', 20, 28, 50, 300, 0, 20],
  ['below: its bottom goes to the bottom', 400, 28, 50, 300, 0, 128],
  ['below, with a header of 60 above the list', 400, 28, 50, 300, 60, 188],
])('scrollToShow: %s', (_, rowTop, height, scrollTop, viewport, offset, want) => {
  expect(scrollToShow(rowTop, height, scrollTop, viewport, offset)).toBe(want);
});

test('chunk makes rows of a grid, the last one short', () => {
  expect(chunk([1, 2, 3, 4, 5], 2)).toEqual([[1, 2], [3, 4], [5]]);
  expect(chunk([1, 2], 1)).toEqual([[1], [2]]);
  expect(chunk([], 2)).toEqual([]);
});
