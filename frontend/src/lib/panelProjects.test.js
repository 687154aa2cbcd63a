import { expect, test } from 'vitest';
import { environmentLabel, localMatch, localMatcher, sourceLine } from './panelProjects.js';

test('the local match ignores letter case and takes the first', () => {
  const local = [
    { name: 'blog', path: '/a/blog' },
    { name: 'shop', path: '/a/shop' },
    { name: 'SHOP', path: '/b/SHOP' },
  ];
  expect(localMatch({ name: 'Shop' }, local)?.path).toBe('/a/shop');
  expect(localMatch({ name: 'wiki' }, local)).toBeUndefined();
  expect(localMatch({ name: 'shop' }, null)).toBeUndefined();
  // Read once for the whole list, with the same answers.
  const match = localMatcher(local);
  for (const name of ['Shop', 'SHOP', 'blog', 'wiki', '']) expect(match({ name })).toBe(localMatch({ name }, local));
  expect(localMatcher(null)({ name: 'shop' })).toBeUndefined();
});

test.each([
  [{ repository_url: 'https://git.example.com/a.git' }, 'https://git.example.com/a.git'],
  [{ repository_url: '' }, ''],
  [{ repository_url: null }, 'uploaded from a folder'],
  [{}, 'uploaded from a folder'],
])('source line of %j', (project, want) => {
  expect(sourceLine(project)).toBe(want);
});

test('stopped environments say so', () => {
  expect(environmentLabel({ name: 'staging', stopped_at: '2025-01-10T12:00:00Z' })).toBe('staging (stopped)');
  expect(environmentLabel({ name: 'production', stopped_at: null })).toBe('production');
});
