// The sidebar's project list: which entries show, and in which colour.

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

export function filterProjects(projects, filter) {
  const needle = (filter ?? '').toLowerCase();
  if (!needle) return projects;
  return projects.filter((p) => p.name.toLowerCase().includes(needle));
}
