// The arithmetic of drawing only the rows of a long list that can be seen. Rows stack from
// the list's top; a row never measured counts at an estimated height.

// Tops of the rows, and the list's whole height as the last entry (count + 1 numbers).
export function rowTops(count, heightOf) {
  const tops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) tops[i + 1] = tops[i] + heightOf(i);
  return tops;
}

// The first row whose bottom lies below `y` (count when none does).
export function rowAt(tops, y) {
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The first row whose top lies at or below `y` (count when none does).
function rowFrom(tops, y) {
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] >= y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Rows [start, end) that meet the band from `top` to `bottom` (in the list's own coordinates),
// widened by `overscan` rows each way, and the room left above and below them.
export function visibleRows(tops, top, bottom, overscan = 0) {
  const count = tops.length - 1;
  if (count <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  let start = rowAt(tops, Math.max(0, top));
  let end = bottom > top ? rowFrom(tops, bottom) : start;
  start = Math.max(0, Math.min(start, count) - overscan);
  end = Math.min(count, Math.max(end, start) + overscan);
  return { start, end, before: tops[start], after: tops[count] - tops[end] };
}

// The same for rows of one fixed height, without a table of tops.
export function visibleFixed(count, height, top, bottom, overscan = 0) {
  if (count <= 0 || height <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  let start = Math.min(count, Math.floor(Math.max(0, top) / height));
  let end = bottom > top ? Math.min(count, Math.ceil(bottom / height)) : start;
  start = Math.max(0, start - overscan);
  end = Math.min(count, Math.max(end, start) + overscan);
  return { start, end, before: start * height, after: (count - end) * height };
}

// The scroll position that brings row `index` fully into a viewport of height `viewport`
// whose list starts `offset` below the scroller's top, moving as little as possible.
export function scrollToShow(rowTop, rowHeight, scrollTop, viewport, offset = 0) {
  const top = offset + rowTop;
  const bottom = top + rowHeight;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewport) return Math.max(0, bottom - viewport);
  return scrollTop;
}

// Items in rows of `columns` (the last row may be short), for grids drawn row by row.
export function chunk(items, columns) {
  const n = Math.max(1, columns | 0);
  const rows = [];
  for (let i = 0; i < items.length; i += n) rows.push(items.slice(i, i + n));
  return rows;
}
