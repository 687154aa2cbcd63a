import { describe, expect, test } from 'vitest';
import { isDimmed, rowPadding, shortPath, treeRows } from './files.js';

const e = (path, dir = false) => ({ name: path.split('/').pop(), path, dir, size: 0 });

describe('treeRows', () => {
  const children = {
    '/p': [e('/p/src', true), e('/p/vendor', true), e('/p/a.txt')],
    '/p/src': [e('/p/src/lib', true), e('/p/src/main.js')],
    '/p/src/lib': [e('/p/src/lib/x.js')],
  };
  const rows = (expanded) => treeRows('/p', children, expanded).map(({ entry, depth }) => `${depth} ${entry.path}`);

  test.each([
    ['nothing expanded', {}, ['0 /p/src', '0 /p/vendor', '0 /p/a.txt']],
    [
      'a folder and its sub-folder, depth first',
      { '/p/src': true, '/p/src/lib': true },
      ['0 /p/src', '1 /p/src/lib', '2 /p/src/lib/x.js', '1 /p/src/main.js', '0 /p/vendor', '0 /p/a.txt'],
    ],
    [
      'a sub-folder open under a closed folder stays hidden',
      { '/p/src/lib': true },
      ['0 /p/src', '0 /p/vendor', '0 /p/a.txt'],
    ],
    ['an expanded folder never read has no rows', { '/p/vendor': true }, ['0 /p/src', '0 /p/vendor', '0 /p/a.txt']],
  ])('%s', (_, expanded, want) => {
    expect(rows(expanded)).toEqual(want);
  });

  test('a root never read gives no rows', () => {
    expect(treeRows('/q', children, {})).toEqual([]);
  });
});

test.each([
  ['node_modules', true],
  ['build', true],
  ['.next', true],
  ['__pycache__', true],
  ['Build', false],
  ['builder', false],
  ['src', false],
])('%s dimmed: %s', (name, want) => {
  expect(isDimmed(name)).toBe(want);
});

test.each([
  ['/p/app/src/x.js', '/p/app', 'src/x.js'],
  ['/p/app/x/p/app/y', '/p/app', 'x/p/app/y'],
  ['/p/application/x', '/p/app', '/p/application/x'],
])('shortPath(%s, %s) is %s', (path, root, want) => {
  expect(shortPath(path, root)).toBe(want);
});

test('rows are indented 8 px plus 14 per level', () => {
  expect([0, 1, 3].map(rowPadding)).toEqual([8, 22, 50]);
});
