import { expect, test } from 'vitest';
import { textFilter } from './filter.js';
import { projectFilter } from './projects.js';

test('a filter keeps the records whose text holds it, in order, whatever the case', () => {
  const list = [
    { name: 'fra-001', ip: '10.0.0.1' },
    { name: 'AMS-002', ip: '10.0.0.2' },
    { name: 'fra-010', ip: null },
  ];
  const search = textFilter(list, (s) => `${s.name} ${s.ip ?? ''}`);
  expect(search('')).toBe(list);
  expect(search('FRA').map((s) => s.name)).toEqual(['fra-001', 'fra-010']);
  expect(search('ams').map((s) => s.name)).toEqual(['AMS-002']);
  expect(search('0.0.2').map((s) => s.name)).toEqual(['AMS-002']);
  expect(search('null')).toEqual([]);
  // A space is part of the text looked for: "fra 10" is not "fra-010".
  expect(search('fra 10')).toEqual([]);
  expect(textFilter(null, (s) => s)('x')).toEqual([]);
});

test('the sidebar filter is the old rule over a list built once', () => {
  const list = [
    { name: 'shop-api' },
    { name: 'Blog' },
    { name: 'API gateway' },
    { name: 'notes' },
    { name: undefined },
  ];
  const search = projectFilter(list);
  for (const f of ['', 'API', 'blog', ' ', 'p-a', 'zzz', 'undefined'])
    expect(search(f)).toEqual(f ? list.filter((p) => (p.name ?? '').toLowerCase().includes(f.toLowerCase())) : list);
});
