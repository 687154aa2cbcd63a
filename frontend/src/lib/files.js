// The files panel's tree and names, apart from the component so they can be tested alone.

// Folders of installed packages and build output: shown, but faded, since nobody edits them.
const dimmed = new Set(['node_modules', 'vendor', '.venv', 'venv', '__pycache__', 'dist', 'build', '.next', '.nuxt']);

export function isDimmed(name) {
  return dimmed.has(name);
}

// Rows of the tree, depth first from `root`: each entry of a folder that was read, and below
// an expanded folder its own entries one level deeper.
export function treeRows(root, children, expanded) {
  const rows = [];
  const walk = (folder, depth) => {
    for (const entry of children[folder] ?? []) {
      rows.push({ entry, depth });
      if (entry.dir && expanded[entry.path]) walk(entry.path, depth + 1);
    }
  };
  walk(root, 0);
  return rows;
}

// The open file's path as the header shows it: without the project folder in front.
export function shortPath(path, root) {
  return path.replace(root + '/', '');
}

export function rowPadding(depth) {
  return 8 + 14 * depth;
}
