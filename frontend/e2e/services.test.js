// The shared services view with the real program and the panel double: the list as the panel
// holds it, starting a service on a server, deleting one after the confirmation, and the
// panel's refusals on the page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './browser.js';
import { serviceNameRule } from '../src/lib/forms.js';
import { openSignedIn, panelsimMissing, programMissing } from './program.js';

const scenario = {
  tokens: [{ token: 'good-token', actor: { id: 1, name: 'Ada' }, organization: { id: 1, name: 'Analytical Engines' } }],
  servers: [
    { id: 3, name: 'ams-edge', primary_ip: '198.51.100.7', status: 'offline' },
    { id: 1, name: 'fra-1', primary_ip: '203.0.113.10', status: 'online' },
    { id: 'b7', name: 'fra-2', primary_ip: '203.0.113.11', status: 'online' },
  ],
  service_types: [
    {
      type: 'postgresql',
      title: 'PostgreSQL',
      category: 'database',
      description: 'Relational database.',
      image: 'postgres:17-alpine',
    },
    { type: 'redis', title: 'Redis', category: 'cache', description: 'In-memory store.', image: 'redis:7-alpine' },
  ],
  services: [
    { id: 21, name: 'pg-main', type: 'postgresql', server_id: 1, status: 'running', binding_count: 2 },
    { id: 22, name: 'pg-main-2', type: 'postgresql', server_id: 'b7', status: 'running', binding_count: 0 },
    { id: 23, name: 'search', type: 'meilisearch', server_id: 2, status: 'failed' },
    { id: 24, name: 'pg-old', type: 'postgresql', server_id: 3, status: 'deleting', binding_count: 0 },
  ],
};

// Status words in the text shades of the theme's colours.
const colours = { good: 'rgb(11, 122, 52)', bad: 'rgb(197, 48, 48)', warn: 'rgb(141, 90, 11)' };

describe('the services view', { skip: programMissing || panelsimMissing }, () => {
  let work;
  let browser;
  let runs = 0;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'keelpost-services-'));
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  // A panel of its own for each test, since the tests change it; the program signed in to it
  // and showing the services view.
  async function open(state = scenario) {
    const run = await openSignedIn(browser, join(work, `run-${++runs}`), state);
    const { page, panel } = run;
    await page.getByRole('button', { name: 'Services', exact: true }).click();
    await page.getByRole('heading', { name: 'Shared services' }).waitFor();
    await page.getByTestId('services').locator('tbody tr').first().waitFor();
    return {
      ...run,
      // What the panel received that changes something.
      changes: async () =>
        (await (await fetch(`${panel.url}/__requests`)).json())
          .filter((r) => r.method !== 'GET')
          .map((r) => [r.method, r.path, r.body ? JSON.parse(r.body) : null]),
    };
  }

  const rows = (page) =>
    page
      .getByTestId('services')
      .locator('tbody tr')
      .evaluateAll((trs) =>
        trs.map((tr) => {
          const cells = [...tr.querySelectorAll('td')];
          const status = cells[3];
          return [
            ...cells.slice(0, 5).map((c) => c.textContent.trim()),
            status ? getComputedStyle(status).color : '',
            tr.querySelector('button[title="Delete it and its data"]') !== null,
          ];
        }),
      );

  test('lists the services with their type, server, state and apps; Panel opens the services page', async () => {
    const { page, calls, close } = await open();
    assert.deepEqual(await rows(page), [
      ['pg-main', 'PostgreSQL', 'fra-1', 'running', '2', colours.good, false],
      ['pg-main-2', 'PostgreSQL', 'fra-2', 'running', '0', colours.good, true],
      ['search', 'meilisearch', '—', 'failed', '0', colours.bad, true],
      ['pg-old', 'PostgreSQL', 'ams-edge', 'deleting', '0', colours.warn, false],
    ]);
    assert.deepEqual(
      await page.getByTestId('services').locator('thead th').allTextContents(),
      // The actions column shows no title; its name is for screen readers.
      ['Name', 'Type', 'Server', 'Status', 'Apps', 'Actions'],
    );
    await page.getByRole('button', { name: 'Panel', exact: true }).click();
    await waitFor(() => calls.some(([m]) => m === 'OpenPanel'));
    assert.deepEqual(
      calls.filter(([m]) => m === 'OpenPanel'),
      [['OpenPanel', ['/services']]],
    );
    await close();
  });

  test('starts a service on a chosen online server, and shows the refusal of a taken name', async () => {
    const { page, changes, close } = await open();
    const start = page.getByRole('button', { name: 'Start it' });
    const name = page.getByLabel('Name');
    const server = page.getByLabel('Server');

    await page.getByRole('button', { name: 'Add a service' }).click();
    const tiles = await page
      .locator('[aria-label="Service type"] button')
      .evaluateAll((bs) =>
        bs.map((b) => [...b.querySelectorAll('span:not(:has(span))')].map((e) => e.textContent.trim())),
      );
    assert.deepEqual(tiles, [
      ['PostgreSQL', 'database', 'Relational database.', 'postgres:17-alpine'],
      ['Redis', 'cache', 'In-memory store.', 'redis:7-alpine'],
    ]);
    // Only online servers, the first taken; no type yet, so nothing can start.
    assert.deepEqual(await server.locator('option').allTextContents(), [
      'fra-1 (203.0.113.10)',
      'fra-2 (203.0.113.11)',
    ]);
    assert.equal(await server.inputValue(), '1');
    assert.ok(await start.isDisabled());

    await page.getByRole('button', { name: /^Redis/ }).click();
    assert.equal(await name.inputValue(), 'redis-main');
    await page.getByRole('button', { name: /^PostgreSQL/ }).click();
    assert.equal(await name.inputValue(), 'pg-main-3');
    assert.equal(await page.getByRole('button', { name: /^PostgreSQL/ }).getAttribute('aria-pressed'), 'true');

    // A name the field refuses is never sent, and the field says the rule.
    await name.fill('Bad Name');
    await start.click();
    assert.equal(await page.getByTestId('add-service').count(), 1);
    assert.deepEqual(await changes(), []);
    assert.equal(await name.evaluate((e) => e.validationMessage), serviceNameRule);
    // A name proposed by a tile is checked afresh: the rule does not stick to it.
    await page.getByRole('button', { name: /^Redis/ }).click();
    assert.equal(await name.evaluate((e) => e.validity.valid), true);
    await page.getByRole('button', { name: /^PostgreSQL/ }).click();

    await name.fill('pg-main-3');
    await server.selectOption('b7');
    await start.click();
    await page.getByTestId('add-service').waitFor({ state: 'detached' });
    await page.getByRole('cell', { name: 'pg-main-3' }).waitFor();
    assert.deepEqual((await rows(page))[4], ['pg-main-3', 'PostgreSQL', 'fra-2', 'starting', '0', colours.warn, true]);
    assert.deepEqual(await changes(), [
      ['POST', '/api/v1/services', { name: 'pg-main-3', type: 'postgresql', server_id: 'b7' }],
    ]);
    assert.ok(await page.getByRole('button', { name: 'Add a service' }).isVisible());

    // The form comes back as it was; the panel now refuses the same name.
    await page.getByRole('button', { name: 'Add a service' }).click();
    assert.equal(await name.inputValue(), 'pg-main-3');
    assert.equal(await server.inputValue(), 'b7');
    await start.click();
    const error = page.getByTestId('services-error');
    await error.waitFor();
    assert.equal((await error.textContent()).trim(), 'CONFLICT: a service named pg-main-3 already exists (HTTP 409)');
    assert.equal(await page.getByTestId('add-service').count(), 1);
    assert.equal(await name.inputValue(), 'pg-main-3');
    assert.ok(await start.isEnabled());

    // A reload clears the error.
    await page.locator('main').getByRole('button', { name: 'Refresh' }).click();
    await error.waitFor({ state: 'detached' });
    await close();
  });

  test('deletes a service only after the confirmation', async () => {
    const { page, changes, close } = await open();
    const deleteSearch = page.getByRole('row', { name: /search/ }).getByTitle('Delete it and its data');
    const asked = [];

    page.once('dialog', (d) => {
      asked.push(d.message());
      d.dismiss();
    });
    await deleteSearch.click();
    await waitFor(() => asked.length === 1);
    assert.deepEqual(asked, ['Delete search and all its data? This cannot be undone.']);
    assert.deepEqual(await changes(), []);
    assert.equal((await rows(page)).length, 4);

    page.once('dialog', (d) => {
      asked.push(d.message());
      d.accept();
    });
    await deleteSearch.click();
    await page.getByRole('cell', { name: 'search', exact: true }).waitFor({ state: 'detached' });
    assert.deepEqual(await changes(), [['DELETE', '/api/v1/services/search', null]]);
    assert.deepEqual(
      (await rows(page)).map((r) => r[0]),
      ['pg-main', 'pg-main-2', 'pg-old'],
    );
    await close();
  });

  test('a panel with nothing: the empty row, and no server to start on', async () => {
    const { page, close } = await open({
      tokens: scenario.tokens,
      servers: [scenario.servers[0]],
      service_types: scenario.service_types,
    });
    const empty = page.getByTestId('services').locator('tbody td');
    assert.equal((await empty.textContent()).trim(), 'No shared services yet.');
    assert.equal(await empty.getAttribute('colspan'), '6');
    await page.getByRole('button', { name: 'Add a service' }).click();
    await page.getByRole('button', { name: /^Redis/ }).click();
    assert.equal(await page.getByLabel('Name').inputValue(), 'redis-main');
    assert.equal(await page.getByLabel('Server').locator('option').count(), 0);
    assert.ok(await page.getByRole('button', { name: 'Start it' }).isDisabled());
    await close();
  });
});

async function waitFor(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 20));
  }
}
