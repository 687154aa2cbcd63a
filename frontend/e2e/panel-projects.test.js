// The panel's projects with the real program and the panel double: their sources and
// environments, the links into the panel, and the way to the matching folder on this computer.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './browser.js';
import { openSignedIn, panelsimMissing, programMissing } from './program.js';

const tokens = [
  { token: 'good-token', actor: { id: 1, name: 'Ada' }, organization: { id: 1, name: 'Analytical Engines' } },
];
const scenario = {
  tokens,
  projects: [
    {
      id: 31,
      name: 'Shop',
      repository_url: 'https://git.example.com/ada/shop.git',
      environments: [
        { name: 'production', stopped_at: null },
        { name: 'staging', stopped_at: '2025-01-10T12:00:00Z' },
      ],
    },
    { id: 32, name: 'blog', repository_url: null, environments: [{ name: 'production', stopped_at: null }] },
    { id: 33, name: 'wiki', repository_url: '' },
  ],
};

describe('the panel projects view', { skip: programMissing || panelsimMissing }, () => {
  let work;
  let code;
  let browser;
  let runs = 0;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'keelpost-panel-projects-'));
    code = join(work, 'code');
    for (const name of ['shop', 'notes']) {
      await mkdir(join(code, name), { recursive: true });
      await writeFile(join(code, name, 'index.html'), '<h1>hi</h1>\n');
    }
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  async function open(state = scenario) {
    const run = await openSignedIn(browser, join(work, `run-${++runs}`), state, { config: { folders: [code] } });
    const { page } = run;
    await page.getByTestId('projects').getByText('shop').waitFor();
    await page.getByRole('button', { name: 'Panel projects' }).click();
    await page.getByRole('heading', { name: 'Projects in the panel' }).waitFor();
    return run;
  }

  const rows = (page) =>
    page
      .getByTestId('panel-projects')
      .locator('li')
      .evaluateAll((lis) =>
        lis.map((li) => ({
          name: li.querySelector('.font-medium').textContent.trim(),
          source: li.querySelector('[data-testid="source"]').textContent,
          environments: [...li.querySelectorAll('.chip')].map((c) => [
            c.textContent.trim(),
            getComputedStyle(c).borderStyle,
          ]),
          local: [...li.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Local folder'),
        })),
      );

  test('lists the projects with their sources and environments, and links them into the panel', async () => {
    const { page, calls, close } = await open();
    await page.getByTestId('panel-projects').waitFor();
    assert.deepEqual(await rows(page), [
      {
        name: 'Shop',
        source: 'https://git.example.com/ada/shop.git',
        environments: [
          ['production', 'solid'],
          ['staging (stopped)', 'dashed'],
        ],
        local: true,
      },
      { name: 'blog', source: 'uploaded from a folder', environments: [['production', 'solid']], local: false },
      { name: 'wiki', source: '', environments: [], local: false },
    ]);

    await page.getByRole('button', { name: 'Open Shop in the panel' }).click();
    await page.getByRole('button', { name: 'Open in the panel' }).click();
    await waitFor(() => calls.filter(([m]) => m === 'OpenPanel').length === 2);
    assert.deepEqual(
      calls.filter(([m]) => m === 'OpenPanel'),
      [
        ['OpenPanel', ['/projects/Shop']],
        ['OpenPanel', ['/projects']],
      ],
    );
    await close();
  });

  test('Local folder opens the matching project on this computer', async () => {
    const { page, close } = await open();
    await page.getByRole('button', { name: 'Local folder' }).click();
    await page.getByRole('heading', { name: 'shop', exact: true }).waitFor();
    assert.equal((await page.locator('[data-testid="projects"] [aria-current="page"]').textContent()).trim(), 'shop');
    await close();
  });

  test('a failed reload keeps the earlier list under the error; an empty panel says how to start', async () => {
    const { page, panel, close } = await open();
    await page.getByTestId('panel-projects').waitFor();
    await panel.stop();
    await page.locator('main').getByRole('button', { name: 'Refresh' }).click();
    const error = page.getByTestId('projects-error');
    await error.waitFor();
    assert.notEqual((await error.textContent()).trim(), '');
    assert.deepEqual(
      (await rows(page)).map((r) => r.name),
      ['Shop', 'blog', 'wiki'],
    );
    await close();

    const empty = await open({ tokens });
    await empty.page.getByText('No projects yet. Open a folder and press Deploy.').waitFor();
    assert.equal(await empty.page.getByTestId('panel-projects').count(), 0);
    await empty.close();
  });
});

async function waitFor(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 20));
  }
}
