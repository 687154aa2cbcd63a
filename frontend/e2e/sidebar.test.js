// The real application over its loopback transport, in headless Chromium: the sidebar's
// project list as found on disk, its filter, and the box shown when there is nothing.
// Needs the built desktop program (KEELPOST_DESKTOP, or build/bin/keelpost-desktop).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, watchErrors } from './browser.js';
import { programMissing, startApp } from './program.js';

async function makeProject(dir, markers) {
  await mkdir(dir, { recursive: true });
  for (const m of markers) await writeFile(join(dir, m), m === 'package.json' ? '{}' : '');
}

describe('sidebar against the real program', { skip: programMissing }, () => {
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
    const app = await startApp(join(work, name), { config });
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

  test('the page names the logo as its icon, and the program serves it', async () => {
    const { page, errors, close } = await openPage('icon', {});
    try {
      const icon = await page.evaluate(async () => {
        const link = document.querySelector('link[rel=icon]');
        const res = await fetch(link.href);
        return {
          status: res.status,
          type: res.headers.get('content-type').split(';')[0],
          svg: (await res.text()).includes('<svg'),
        };
      });
      assert.deepEqual(icon, { status: 200, type: 'image/svg+xml', svg: true });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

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

    const { page, errors, close } = await openPage('two', {
      folders: [code, gateway],
      clone_dir: join(work, 'two', 'nowhere'),
    });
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
