// A stand-in for the desktop window's `window.keelpost`, installed before the page loads.
// Every call is recorded in window.__calls as [name, args]; the test changes the answers
// through window.__fake.
export function installFake(page, fake) {
  return page.addInitScript((initial) => {
    const fake = (window.__fake = initial);
    const calls = (window.__calls = []);
    const handlers = new Map();
    window.keelpost = {
      call(name, args) {
        calls.push([name, args]);
        switch (name) {
          case 'Status':
            return Promise.resolve(fake.status);
          case 'Projects':
            return Promise.resolve(fake.projects);
          case 'AddFolder':
            if (fake.addFolderError) return Promise.reject(fake.addFolderError);
            if (fake.afterAdd) fake.projects = fake.afterAdd;
            return Promise.resolve(fake.addFolder ?? '');
          default:
            return Promise.reject(`no method ${name}`);
        }
      },
      on: (name, fn) => handlers.set(name, fn),
      off: (name) => handlers.delete(name),
      ready: () => calls.push(['ready', []]),
    };
  }, fake);
}

export const signedOut = { connected: false, panel_url: '', user: '', org: '', error: '' };

export function project(name, kind, root, extra = {}) {
  const path = `${root}/${name}`;
  return { path, name, root, kind, has_manifest: false, git: false, ...extra };
}
