// A stand-in for the desktop window's `window.keelpost`, installed before the page loads.
// Every call is recorded in window.__calls as [name, args]; the test changes the answers
// through window.__fake: `answers` (method name to its result, the same for any arguments),
// `failures` (method name to the error text it rejects with), `dirs` (folder path to its
// entries, for ListDir) and `files` (file path to its FileContent, for ReadFile). Calls of
// the methods named in `hold` wait in window.__held until the test runs their go(); they
// then answer from the fake as it is at that moment. window.__emit(name, value) sends an event
// to the page as the window would; window.__listening() names the events the page listens to.
export function installFake(page, fake) {
  return page.addInitScript((initial) => {
    const fake = (window.__fake = initial);
    const calls = (window.__calls = []);
    const held = (window.__held = []);
    const handlers = new Map();
    const answer = (name, args) => {
      switch (name) {
        case 'Status':
          return Promise.resolve(fake.status);
        case 'Projects':
          return Promise.resolve(fake.projects);
        case 'AddFolder':
          if (fake.addFolderError) return Promise.reject(fake.addFolderError);
          if (fake.afterAdd) fake.projects = fake.afterAdd;
          return Promise.resolve(fake.addFolder ?? '');
        case 'ListDir':
        case 'ReadFile': {
          const table = name === 'ListDir' ? fake.dirs : fake.files;
          if (fake.failures?.[name]) return Promise.reject(fake.failures[name]);
          if (table && Object.hasOwn(table, args[0])) return Promise.resolve(table[args[0]]);
          return Promise.reject(`open ${args[0]}: no such file or directory`);
        }
        default:
          if (fake.failures && Object.hasOwn(fake.failures, name)) return Promise.reject(fake.failures[name]);
          if (fake.answers && Object.hasOwn(fake.answers, name)) return Promise.resolve(fake.answers[name]);
          return Promise.reject(`no method ${name}`);
      }
    };
    window.__emit = (name, value) => handlers.get(name)?.(value);
    window.__listening = () => [...handlers.keys()];
    window.keelpost = {
      call(name, args) {
        calls.push([name, args]);
        if (!fake.hold?.includes(name)) return answer(name, args);
        return new Promise((resolve) => held.push({ name, args, go: () => resolve(answer(name, args)) }));
      },
      on: (name, fn) => handlers.set(name, fn),
      off: (name) => handlers.delete(name),
      ready: () => calls.push(['ready', []]),
    };
  }, fake);
}

export const signedOut = { connected: false, panel_url: '', user: '', org: '', error: '' };
export const connected = { connected: true, panel_url: 'https://panel.test', user: 'Ada', org: 'Acme', error: '' };
// A Git status with nothing to commit, push or pull.
export const cleanGit = {
  repo: true,
  branch: 'main',
  remote: 'git@example.com:a/shop.git',
  commit: 'abc1234',
  ahead: 0,
  behind: 0,
  changes: null,
};

export function project(name, kind, root, extra = {}) {
  const path = `${root}/${name}`;
  return { path, name, root, kind, has_manifest: false, git: false, ...extra };
}
