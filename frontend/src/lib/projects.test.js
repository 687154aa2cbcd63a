import { describe, expect, test } from 'vitest';
import { filterProjects, kindColour } from './projects.js';

describe('kindColour', () => {
  test.each([
    ['laravel', '#f05340'],
    ['node', '#3c873a'],
    ['python', '#3776ab'],
    ['go', '#00add8'],
    ['static', '#8b93a1'],
    ['docker', '#2496ed'],
    ['php', '#777bb3'],
    ['keelpost', '#5b8cff'],
    ['', 'var(--muted)'],
    [undefined, 'var(--muted)'],
    ['rust', 'var(--muted)'],
    ['constructor', 'var(--muted)'],
  ])('%j is drawn in %s', (kind, want) => {
    expect(kindColour(kind)).toBe(want);
  });
});

describe('filterProjects', () => {
  const list = [{ name: 'shop-api' }, { name: 'Blog' }, { name: 'API gateway' }, { name: 'notes' }];
  const names = (f) => filterProjects(list, f).map((p) => p.name);

  test.each([
    ['', ['shop-api', 'Blog', 'API gateway', 'notes']],
    ['API', ['shop-api', 'API gateway']],
    ['blog', ['Blog']],
    ['BLOG', ['Blog']],
    ['p-a', ['shop-api']],
    ['zzz', []],
  ])('filter %j keeps %j in list order', (f, want) => {
    expect(names(f)).toEqual(want);
  });
});
