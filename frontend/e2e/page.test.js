// The built page in headless Chromium with a stand-in for the desktop window: start-up,
// view switching and the folder buttons, seen as a person sees them.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serveDist, watchErrors } from './browser.js';
import { installFake, project, signedOut } from './fake-window.js';

const root = '/home/dev/code';
const connected = { connected: true, panel_url: 'https://panel.test', user: 'Ada', org: 'Acme Labs', error: '' };

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(fake) {
  const page = await browser.context.newPage();
  const errors = watchErrors(page);
  await installFake(page, fake);
  await page.goto(server.url);
  await page.waitForFunction(() => window.__calls.filter(([n]) => n === 'Status' || n === 'Projects').length === 2);
  // Every test ends with the page having logged no error.
  const close = page.close.bind(page);
  page.close = async () => {
    assert.deepEqual(errors, []);
    await close();
  };
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter(([c]) => c === n), name);
const heading = (page) => page.locator('main h1').textContent();
const entry = (page, path) => page.locator('aside').getByTitle(path, { exact: true });
const sidebarNames = (page) => page.locator('[data-testid=projects] li .truncate').allTextContents();

describe('start-up', () => {
  test('signed out: the connect view, a red dot and "Not connected"', async () => {
    const page = await open({ status: signedOut, projects: null });
    assert.equal(await heading(page), 'Your Keelpost panel');
    assert.equal((await page.getByTestId('connection').textContent()).trim(), 'Not connected');
    const dot = await page.getByTestId('connection-dot').evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.equal(dot, 'rgb(197, 48, 48)');
    assert.deepEqual(await calls(page, 'Status'), [['Status', []]]);
    assert.deepEqual(await calls(page, 'Projects'), [['Projects', []]]);
    assert.equal((await calls(page, 'ready')).length, 1);
    await page.close();
  });

  test('connected: the servers view, the organisation, a green dot', async () => {
    const page = await open({ status: connected, projects: [] });
    assert.equal(await heading(page), 'Servers');
    assert.equal(await page.getByRole('button', { name: 'Servers' }).getAttribute('aria-current'), 'page');
    assert.equal((await page.getByTestId('connection').textContent()).trim(), 'Acme Labs');
    const dot = await page.getByTestId('connection-dot').evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.equal(dot, 'rgb(12, 138, 58)');
    await page.close();
  });

  test('connected without an organisation reads "Connected"', async () => {
    const page = await open({ status: { ...connected, org: '' }, projects: [] });
    assert.equal((await page.getByTestId('connection').textContent()).trim(), 'Connected');
    await page.close();
  });
});

describe('signed out', () => {
  test('the panel views make no panel call and show one way to connect', async () => {
    const page = await open({
      status: { ...signedOut, panel_url: 'https://panel.test', error: 'UNAUTHORIZED: token revoked (HTTP 401)' },
      projects: [],
    });
    for (const label of ['Servers', 'Services', 'Panel projects', 'Repositories']) {
      await page.getByRole('button', { name: label, exact: true }).click();
      const state = page.getByTestId('not-connected');
      await state.waitFor();
      assert.equal(await heading(page), 'Not connected to a panel');
      assert.match(await state.innerText(), /The saved login no longer works\./);
      assert.equal(await page.locator('main').getByRole('alert').count(), 0);
    }
    await page.getByRole('button', { name: 'Connect to your panel' }).click();
    assert.equal(await heading(page), 'Your Keelpost panel');
    assert.deepEqual(await calls(page, 'Call'), []);
    await page.close();
  });

  test('no panel view starts before the status is known', async () => {
    const page = await browser.context.newPage();
    await installFake(page, { status: signedOut, projects: [], hold: ['Status'] });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__held.length === 1);
    assert.equal(await page.locator('main h1').count(), 0);
    await page.evaluate(() => window.__held[0].go());
    await page.locator('main h1', { hasText: 'Your Keelpost panel' }).waitFor();
    assert.deepEqual(await calls(page, 'Call'), []);
    await page.close();
  });
});

describe('navigation', () => {
  test('each entry opens its view; Repositories stays marked while launching', async () => {
    const page = await open({ status: connected, projects: [] });
    for (const [label, title] of [
      ['Services', 'Shared services'],
      ['Panel projects', 'Projects in the panel'],
      ['Repositories', 'Repositories'],
      ['Servers', 'Servers'],
    ]) {
      await page.getByRole('button', { name: label, exact: true }).click();
      assert.equal(await heading(page), title);
      assert.deepEqual(
        await page
          .locator('nav [aria-current=page]')
          .allTextContents()
          .then((t) => t.map((s) => s.trim())),
        [label],
      );
    }
    await page.getByTestId('connection').click();
    assert.equal(await heading(page), 'Your Keelpost panel');
    assert.equal(await page.locator('nav [aria-current=page]').count(), 0);
    await page.close();
  });
});

describe('project list', () => {
  const projects = [
    project('Blog', 'static', root),
    project('keelpost-site', 'keelpost', root, { has_manifest: true }),
    project('odd', '', root),
  ];

  test('kind colours: keelpost in its blue, an empty kind in the muted colour', async () => {
    const page = await open({ status: connected, projects });
    const colour = (name) =>
      page
        .locator('li', { hasText: name })
        .locator('svg')
        .first()
        .evaluate((e) => getComputedStyle(e).color);
    assert.equal(await colour('keelpost-site'), 'rgb(91, 140, 255)');
    assert.equal(await colour('Blog'), 'rgb(139, 147, 161)');
    assert.equal(await colour('odd'), 'rgb(93, 102, 115)');
    await page.close();
  });

  test('opening a project, then losing it on refresh, shows "Choose a project"', async () => {
    const page = await open({ status: connected, projects });
    await entry(page, `${root}/Blog`).click();
    assert.equal(await heading(page), 'Blog');
    assert.equal(await entry(page, `${root}/Blog`).getAttribute('aria-current'), 'page');
    await page.evaluate(() => (window.__fake.projects = window.__fake.projects.filter((p) => p.name !== 'Blog')));
    await page.getByTitle('Refresh').click();
    await page.getByText('Choose a project').waitFor();
    assert.deepEqual(await sidebarNames(page), ['keelpost-site', 'odd']);
    await page.close();
  });

  test('signed out with a project open: start-up keeps the project', async () => {
    // The status answers late, after the user already opened a project.
    const page = await browser.context.newPage();
    await installFake(page, { status: signedOut, projects });
    await page.addInitScript(() => {
      const call = window.keelpost.call;
      window.keelpost.call = (name, args) =>
        name === 'Status' ? new Promise((r) => (window.__answerStatus = () => r(call(name, args)))) : call(name, args);
    });
    await page.goto(server.url);
    await entry(page, `${root}/Blog`).click();
    await page.evaluate(() => window.__answerStatus());
    await page.waitForFunction(() =>
      document.querySelector('[data-testid=connection]').textContent.includes('Not connected'),
    );
    assert.equal(await heading(page), 'Blog');
    await page.close();
  });
});

describe('adding a folder', () => {
  test('cancelling changes nothing and reloads nothing', async () => {
    const page = await open({ status: connected, projects: [project('Blog', 'static', root)], addFolder: '' });
    await page.getByTitle('Add a folder').click();
    await page.waitForFunction(() => window.__calls.some(([n]) => n === 'AddFolder'));
    // A refresh after it is the second Projects call; a reload caused by the chooser would
    // make it the third.
    await page.locator('aside').getByTitle('Refresh').click();
    await page.waitForFunction(() => window.__calls.filter(([n]) => n === 'Projects').length >= 2);
    assert.deepEqual(
      (await page.evaluate(() => window.__calls.map(([n]) => n))).filter((n) => n === 'AddFolder' || n === 'Projects'),
      ['Projects', 'AddFolder', 'Projects'],
    );
    assert.deepEqual(await sidebarNames(page), ['Blog']);
    await page.close();
  });

  test('a failing chooser shows nothing and keeps the list', async () => {
    const page = await open({
      status: connected,
      projects: [project('Blog', 'static', root)],
      addFolderError: 'no display',
    });
    await page.getByTitle('Add a folder').click();
    await page.waitForFunction(() => window.__calls.some(([n]) => n === 'AddFolder'));
    // A refresh after it is the second Projects call; a reload caused by the chooser would
    // make it the third.
    await page.locator('aside').getByTitle('Refresh').click();
    await page.waitForFunction(() => window.__calls.filter(([n]) => n === 'Projects').length >= 2);
    assert.deepEqual(
      (await page.evaluate(() => window.__calls.map(([n]) => n))).filter((n) => n === 'AddFolder' || n === 'Projects'),
      ['Projects', 'AddFolder', 'Projects'],
    );
    assert.deepEqual(await sidebarNames(page), ['Blog']);
    await page.close();
  });

  test('from the empty box: a chosen folder reloads the list and the box goes', async () => {
    const page = await open({
      status: connected,
      projects: null,
      addFolder: '/home/dev/new',
      afterAdd: [project('fresh', 'go', '/home/dev/new')],
    });
    const box = page.getByTestId('empty-projects');
    assert.equal(
      (await box.locator('p').textContent()).trim(),
      'Add the folder where your projects live, or clone a repository.',
    );
    await box.getByRole('button', { name: 'Add a folder' }).click();
    await entry(page, '/home/dev/new/fresh').waitFor();
    assert.equal(await box.count(), 0);
    assert.equal((await calls(page, 'Projects')).length, 2);
    await page.close();
  });
});

describe('a long project list', () => {
  const many = Array.from({ length: 5000 }, (_, i) =>
    project(`app-${String(i).padStart(4, '0')}`, i % 2 ? 'go' : 'node', root),
  );
  const drawn = (page) => page.locator('[data-testid=projects] li').count();

  test('draws only the entries in sight, and scrolling or the keys bring the others', async () => {
    const page = await open({ status: signedOut, projects: many });
    await page.locator('[data-testid=projects] li').first().waitFor();
    assert.ok((await drawn(page)) < 80, `${await drawn(page)} entries drawn`);
    // The list is as long as all its entries, drawn or not.
    const height = await page.getByTestId('projects').evaluate((e) => e.getBoundingClientRect().height);
    assert.ok(height >= 5000 * 28, `list ${height}px high`);

    await page.getByTestId('projects-scroll').evaluate((e) => (e.scrollTop = 2500 * 28));
    await entry(page, `${root}/app-2500`).waitFor();
    assert.ok((await drawn(page)) < 80);

    // From the first entry, End reaches the last one, and the arrows walk back up from it.
    await page.getByTestId('projects-scroll').evaluate((e) => (e.scrollTop = 0));
    await entry(page, `${root}/app-0000`).focus();
    await page.keyboard.press('End');
    await page.waitForFunction(() => document.activeElement?.title?.endsWith('/app-4999'));
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction(() => document.activeElement?.title?.endsWith('/app-4998'));
    await page.keyboard.press('Home');
    await page.waitForFunction(() => document.activeElement?.title?.endsWith('/app-0000'));
    await page.keyboard.press('Enter');
    assert.equal(await entry(page, `${root}/app-0000`).getAttribute('aria-current'), 'page');
    await page.close();
  });

  test('the filter searches every entry, drawn or not, and starts at the top', async () => {
    const page = await open({ status: signedOut, projects: many });
    await page.getByTestId('projects-scroll').evaluate((e) => (e.scrollTop = 4000 * 28));
    await page.getByPlaceholder('Filter projects').fill('APP-499');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=projects] li').length === 10);
    assert.deepEqual(
      await sidebarNames(page),
      Array.from({ length: 10 }, (_, i) => `app-499${i}`),
    );
    await page.getByPlaceholder('Filter projects').fill('');
    await entry(page, `${root}/app-0000`).waitFor();
    await page.close();
  });
});
