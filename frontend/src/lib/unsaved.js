// Unsaved work that leaving would throw away. The view holding it registers a question; every
// way out of it (another file, tab, project or view) asks before it goes.
const guards = new Set();

// `ask` returns true when leaving is fine (nothing unsaved, or the user agreed to lose it);
// `holds` says, without asking, whether anything unsaved is there. Returns the function that
// removes the guard again.
export function guardUnsaved(ask, holds) {
  const guard = { ask, holds };
  guards.add(guard);
  return () => guards.delete(guard);
}

export function mayLeave() {
  for (const g of guards) if (!g.ask()) return false;
  return true;
}

// Closing the window (or the browser's tab) while something is unsaved: the page cannot ask
// itself at that point, so it tells the window, which puts the question.
export function beforeUnload(event) {
  for (const g of guards) {
    if (g.holds()) {
      event.preventDefault();
      event.returnValue = '';
      return;
    }
  }
}

if (typeof window !== 'undefined') window.addEventListener('beforeunload', beforeUnload);

export const discardQuestion = (name) => `Discard your unsaved changes to ${name}?`;
