// Filter boxes over lists that may hold thousands of records: each record's searchable text is
// lower-cased once per list, so a keystroke costs one substring test per record.

// A function from the filter text to the records whose text (textOf) contains it, compared
// without regard to case, in the list's order; an empty filter gives the list itself.
export function textFilter(items, textOf) {
  const list = items ?? [];
  let texts = null;
  return (filter) => {
    const needle = String(filter ?? '').toLowerCase();
    if (!needle) return list;
    texts ??= list.map((item) => String(textOf(item) ?? '').toLowerCase());
    const out = [];
    for (let i = 0; i < list.length; i++) if (texts[i].includes(needle)) out.push(list[i]);
    return out;
  };
}
