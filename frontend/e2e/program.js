// The real desktop program over its loopback transport, and the panel double, for browser
// tests. Each run gets its own configuration, home and credentials folder, and never a
// keychain, so no test touches the machine's own login.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { frontendDir, serveDist, watchErrors } from './browser.js';

const binDir = resolve(frontendDir, '..', 'build', 'bin');
export const program = process.env.KEELPOST_DESKTOP ?? join(binDir, 'keelpost-desktop');
export const panelsimProgram = process.env.KEELPOST_PANELSIM ?? join(binDir, 'panelsim');

// A reason to skip, or false.
export const programMissing = existsSync(program) ? false : `${program} is not built`;
export const panelsimMissing = existsSync(panelsimProgram) ? false : `${panelsimProgram} is not built`;

// Variables that would hand the program a login from outside the test.
const inherited = [
  'QEL_TOKEN',
  'QEL_API_URL',
  'QEL_NO_KEYRING',
  'KEELPOST_TOKEN',
  'KEELPOST_API_URL',
  'KEELPOST_NO_KEYRING',
  'KEELPOST_CLOUDFLARE_TOKEN',
  'KEELPOST_CLOUDFLARE_API_URL',
];

function cleanEnv(extra) {
  const env = { ...process.env };
  for (const name of inherited) delete env[name];
  return { ...env, ...extra };
}

// Starts a program and resolves with the first stdout line that `pattern` matches (its first
// group), or fails with what the program wrote to stderr.
function startProgram(file, args, env, pattern, what) {
  const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  const found = new Promise((resolveLine, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${what} from ${file} within 20 s; stderr: ${stderr}`)), 20000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = pattern.exec(line);
      if (!m) return;
      clearTimeout(timer);
      resolveLine(m[1]);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${file} ended (${code ?? signal}) before giving its ${what}; stderr: ${stderr}`));
    });
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  };
  return found.then(
    (value) => ({ value, stop }),
    async (e) => {
      await stop();
      throw e;
    },
  );
}

// The script the built page loads: its name carries a hash of the bundle's content.
const bundleName = (html) => /<script[^>]*src="\.?\/?(assets\/[^"]+\.js)"/.exec(html)?.[1] ?? null;

// Starts keelpost-desktop on loopback with the configuration `config` (config.json) and,
// when given, a saved login (`credentials`: url and token). `env` adds variables (Git's
// author, say). Resolves with the page's address, the folders it uses and stop().
//
// The page tested is the one in frontend/dist. The program embeds its own copy when it is
// built; an older copy fails here rather than testing stale code. KEELPOST_E2E_PAGE=dist
// serves dist/ next to the program instead, its calls and events forwarded to it, for
// working on the page without rebuilding the program; `page` does the same with another
// built page folder (the benchmarks compare two builds this way).
export async function startApp(dir, { config = {}, credentials = null, env = {}, page: pageDir = null } = {}) {
  const xdg = join(dir, 'config');
  const home = join(dir, 'home');
  await mkdir(join(xdg, 'keelpost-desktop'), { recursive: true });
  await mkdir(home, { recursive: true });
  await writeFile(join(xdg, 'keelpost-desktop', 'config.json'), JSON.stringify(config, null, 2));
  const credentialsFile = join(xdg, 'qel', 'credentials.json');
  if (credentials) {
    await mkdir(join(xdg, 'qel'), { recursive: true, mode: 0o700 });
    await writeFile(credentialsFile, JSON.stringify(credentials, null, 2), { mode: 0o600 });
  }

  const { value: url, stop } = await startProgram(
    program,
    [],
    cleanEnv({
      KEELPOST_SERVE: '127.0.0.1:0',
      XDG_CONFIG_HOME: xdg,
      HOME: home,
      KEELPOST_NO_KEYRING: '1',
      GSETTINGS_BACKEND: 'memory',
      ...env,
    }),
    /^Keelpost is serving at (http:\/\/\S+\/\?token=\S+)$/,
    'address',
  );

  // programURL: the program's own address, whatever serves the page.
  const app = { url, programURL: url, credentialsFile, home, xdg, stop };
  try {
    if (pageDir || process.env.KEELPOST_E2E_PAGE === 'dist') {
      const origin = new URL(url);
      const page = await serveDist(pageDir ?? undefined, { forward: origin.origin });
      app.url = `${page.url}?token=${origin.searchParams.get('token')}`;
      app.stop = async () => {
        await page.close();
        await stop();
      };
    } else {
      const built = bundleName(await readFile(join(frontendDir, 'dist', 'index.html'), 'utf8'));
      const embedded = bundleName(await (await fetch(url)).text());
      if (built !== embedded) {
        throw new Error(
          `${program} holds another page (${embedded}) than frontend/dist (${built}): rebuild it ` +
            '(cmake --build build --target keelpost-desktop) or run with KEELPOST_E2E_PAGE=dist',
        );
      }
    }
  } catch (e) {
    await stop();
    throw e;
  }
  return app;
}

// Starts the panel double with a scenario (tokens, servers, …) and resolves with its web
// address and stop().
export async function startPanel(dir, scenario) {
  await mkdir(dir, { recursive: true });
  const file = join(dir, 'scenario.json');
  await writeFile(file, JSON.stringify(scenario, null, 2));
  const { value: url, stop } = await startProgram(panelsimProgram, [file], cleanEnv({}), /^(http:\/\/\S+)$/, 'address');
  return { url, apiURL: `${url}/api/v1`, stop };
}

// The methods a page calls over loopback, as [name, args], in order.
export function recordCalls(page) {
  const calls = [];
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (path.startsWith('/rpc/')) calls.push([path.slice(5), JSON.parse(r.postData() ?? '[]')]);
  });
  return calls;
}

// A panel double of its own with `scenario`, the program signed in to it with `token`, and a
// page on it. `env` adds variables to the program's, or makes them from the panel (its
// Cloudflare double lives at the panel's address). `init` runs in the page before its own
// scripts. close() stops both and fails the test on any error the page showed.
export async function openSignedIn(
  browser,
  dir,
  scenario,
  { config = {}, token = 'good-token', env = {}, init = null } = {},
) {
  const panel = await startPanel(join(dir, 'panel'), scenario);
  let app;
  try {
    app = await startApp(dir, {
      config,
      credentials: { url: panel.apiURL, token },
      env: typeof env === 'function' ? env(panel) : env,
    });
  } catch (e) {
    await panel.stop();
    throw e;
  }
  const page = await browser.context.newPage();
  const errors = watchErrors(page);
  const calls = recordCalls(page);
  if (init) await page.addInitScript(init);
  await page.goto(app.url);
  return {
    page,
    panel,
    app,
    calls,
    async close() {
      await page.close();
      await app.stop();
      await panel.stop();
      assert.deepEqual(errors, []);
    },
  };
}
