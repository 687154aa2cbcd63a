// The real application over its loopback transport, in headless Chromium: the sidebar's
// project list as found on disk, its filter, and the box shown when there is nothing.
// Needs the built desktop program (KEELPOST_DESKTOP, or build/bin/keelpost-desktop).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { frontendDir, launch, watchErrors } from './browser.js';

const program = process.env.KEELPOST_DESKTOP ?? resolve(frontendDir, '..', 'build', 'bin', 'keelpost-desktop');
const missing = existsSync(program) ? false : `${program} is not built`;

// Starts the program with its own configuration and home, and resolves with the page's
// address once it says it listens.
async function startApp(dir, config) {
  const xdg = join(dir, 'config');
  const home = join(dir, 'home');
  await mkdir(join(xdg, 'keelpost-desktop'), { recursive: true });
  await mkdir(home, { recursive: true });
  await writeFile(join(xdg, 'keelpost-desktop', 'config.json'), JSON.stringify(config, null, 2));

  const child = spawn(program, [], {
    env: { ...process.env, KEELPOST_SERVE: '127.0.0.1:0', XDG_CONFIG_HOME: xdg, HOME: home },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));

  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address from ${program} within 20 s; stderr: ${stderr}`)), 20000);
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /^Keelpost is serving at (http:\/\/\S+\/\?token=\S+)$/.exec(line);
      if (!m) return;
      clearTimeout(timer);
      resolveUrl(m[1]);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${program} ended (${code ?? signal}) before serving; stderr: ${stderr}`));
    });
  });

  return {
    url,
    async stop() {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

async function makeProject(dir, markers) {
  await mkdir(dir, { recursive: true });
  for (const m of markers) await writeFile(join(dir, m), m === 'package.json' ? '{}' : '');
}

describe('sidebar against the real program', { skip: missing }, () => {
  let work;
  let browser;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'keelpost-e2e-'));
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  async function openPage(name, config) {
    const app = await startApp(join(work, name), config);
    const page = await browser.context.newPage();
    const errors = watchErrors(page);
    try {
      await page.goto(app.url);
      // Not connected to a panel: the page settles on the connect view.
      await page.locator('main h1', { hasText: 'Your Keelpost panel' }).waitFor();
    } catch (e) {
      await page.close();
      await app.stop();
      throw e;
    }
    return {
      page,
      errors,
      async close() {
        await page.close();
        await app.stop();
      },
    };
  }

  const entries = (page) =>
    page.locator('[data-testid=projects] li button').evaluateAll((buttons) =>
      buttons.map((b) => ({
        name: b.querySelector('.truncate').textContent,
        path: b.title,
        colour: getComputedStyle(b.querySelector('svg')).color,
        badge: b.querySelector('[title="has keelpost.yml"]')?.textContent ?? null,
      })),
    );

  test('two folders: names, order, kind colours, the yml badge and the filter', async () => {
    const code = join(work, 'two', 'code');
    const gateway = join(work, 'two', 'gateway');
    await makeProject(join(code, 'shop'), ['package.json']);
    await makeProject(join(code, 'Invoices'), ['artisan', 'composer.json', 'keelpost.yml']);
    await makeProject(join(code, 'alpha-site'), ['index.html']);
    await makeProject(join(code, '.cache'), ['package.json']);
    await makeProject(join(code, 'notes'), ['README.md']);
    await makeProject(gateway, ['go.mod']);
    await makeProject(join(gateway, 'tools'), ['package.json']);

    const { page, errors, close } = await openPage('two', { folders: [code, gateway], clone_dir: join(work, 'two', 'nowhere') });
    try {
      await page.locator('[data-testid=projects] li').first().waitFor();
      assert.deepEqual(await entries(page), [
        { name: 'alpha-site', path: join(code, 'alpha-site'), colour: 'rgb(139, 147, 161)', badge: null },
        { name: 'gateway', path: gateway, colour: 'rgb(0, 173, 216)', badge: null },
        { name: 'Invoices', path: join(code, 'Invoices'), colour: 'rgb(240, 83, 64)', badge: 'yml' },
        { name: 'shop', path: join(code, 'shop'), colour: 'rgb(60, 135, 58)', badge: null },
      ]);
      assert.equal(await page.getByTestId('empty-projects').count(), 0);

      const filter = page.getByPlaceholder('Filter projects');
      const names = async () => (await entries(page)).map((e) => e.name);
      await filter.fill('SHOP');
      assert.deepEqual(await names(), ['shop']);
      await filter.fill('i');
      assert.deepEqual(await names(), ['alpha-site', 'Invoices']);
      await filter.fill('zzz');
      assert.deepEqual(await names(), []);
      assert.equal(await page.getByTestId('empty-projects').count(), 0);
      await filter.fill('');
      assert.equal((await names()).length, 4);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test('no folders and no clone folder on disk: the dashed box, whatever the filter', async () => {
    const { page, errors, close } = await openPage('empty', { folders: [], clone_dir: join(work, 'empty', 'missing') });
    try {
      const box = page.getByTestId('empty-projects');
      await box.waitFor();
      assert.equal(
        (await box.locator('p').textContent()).trim(),
        'Add the folder where your projects live, or clone a repository.',
      );
      assert.equal(await box.getByRole('button', { name: 'Add a folder' }).count(), 1);
      assert.equal(await page.locator('[data-testid=projects]').count(), 0);
      await page.getByPlaceholder('Filter projects').fill('anything');
      assert.equal(await box.count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
