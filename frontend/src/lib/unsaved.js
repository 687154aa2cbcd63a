// Unsaved work that leaving would throw away. The view holding it registers a question; every
// way out of it (another file, tab, project or view) asks before it goes.
const guards = new Set();

// `ask` returns true when leaving is fine (nothing unsaved, or the user agreed to lose it).
// Returns the function that removes the guard again.
export function guardUnsaved(ask) {
  guards.add(ask);
  return () => guards.delete(ask);
}

export function mayLeave() {
  for (const ask of guards) if (!ask()) return false;
  return true;
}

export const discardQuestion = (name) => `Discard your unsaved changes to ${name}?`;
