// The sidebar's project list: which entries show, and in which colour.
import { textFilter } from './filter.js';

const kindColours = {
  laravel: '#f05340',
  node: '#3c873a',
  python: '#3776ab',
  go: '#00add8',
  static: '#8b93a1',
  docker: '#2496ed',
  php: '#777bb3',
  keelpost: '#5b8cff',
};

export function kindColour(kind) {
  return Object.hasOwn(kindColours, kind ?? '') ? kindColours[kind] : 'var(--muted)';
}

// The sidebar's filter: projects whose name contains the text, whatever the letter case.
// Build it once per list (`projectFilter(list)`) and call it per keystroke.
export const projectFilter = (projects) => textFilter(projects, (p) => p?.name);

export const filterProjects = (projects, filter) => projectFilter(projects)(filter);
