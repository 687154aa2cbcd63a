// Pure pieces of the panel projects view.

// The first local project with the same name, whatever the letter case.
export function localMatch(project, local) {
  const name = String(project?.name ?? '').toLowerCase();
  return (local ?? []).find((p) => String(p?.name ?? '').toLowerCase() === name);
}

// localMatch for many panel projects: the local list is read once.
export function localMatcher(local) {
  const byName = new Map();
  for (const p of local ?? []) {
    const name = String(p?.name ?? '').toLowerCase();
    if (!byName.has(name)) byName.set(name, p);
  }
  return (project) => byName.get(String(project?.name ?? '').toLowerCase());
}

// An empty address is shown as it is; only a missing one means the source came from a folder.
export const sourceLine = (project) =>
  project?.repository_url === null || project?.repository_url === undefined
    ? 'uploaded from a folder'
    : String(project.repository_url);

export const environmentLabel = (env) => (env?.stopped_at ? `${env.name} (stopped)` : String(env?.name ?? ''));

// The view's filter: by name or source.
export const panelProjectText = (project) => `${project?.name ?? ''} ${project?.repository_url ?? ''}`;
