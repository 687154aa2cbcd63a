// The repositories view and a launch of a repository on the panel, with the real program and
// the panel double: the accounts and their repositories, searches as the panel receives them,
// real Git clones (one from a bare repository on disk, one that no login opens), and launches
// that complete, fail in a step or wait for an approval.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './browser.js';
import { openSignedIn, panelsimMissing, programMissing } from './program.js';

const light = { good: 'rgb(12, 138, 58)', bad: 'rgb(197, 48, 48)', muted: 'rgb(93, 102, 115)' };

// A Node.js app that needs PostgreSQL and Redis and asks for two secrets.
const shopFiles = {
  'package.json': JSON.stringify({
    name: 'shop',
    scripts: { start: 'node server.js' },
    dependencies: { express: '^4.19.0', pg: '^8.11.0' },
  }),
  'server.js': "const express = require('express');\nexpress().listen(process.env.PORT || 3000);\n",
  '.env.example': 'DATABASE_URL=postgres://localhost/shop\nREDIS_URL=\nSTRIPE_SECRET_KEY=\nMAIL_API_KEY=\n',
};
// The same app on another branch, without Redis.
const nextFiles = {
  ...shopFiles,
  '.env.example': 'DATABASE_URL=postgres://localhost/shop\nSTRIPE_SECRET_KEY=\nMAIL_API_KEY=\n',
};
const shopCommit = 'c0ffee0123456789abcdef0123456789abcdef01';
const nextCommit = 'beef00112233445566778899aabbccddeeff0011';

const shop = {
  id: 11,
  connection_id: 1,
  repository: 'acme/shop',
  default_branch: 'main',
  private: false,
  https_url: 'https://git.example.test/acme/shop.git',
  ssh_url: 'git@git.example.test:acme/shop.git',
  commit: shopCommit,
  files: shopFiles,
  branches: { next: { commit: nextCommit, files: nextFiles } },
};
const invoices = {
  id: 12,
  connection_id: 1,
  repository: 'acme/invoices',
  default_branch: 'main',
  private: true,
  project: 'invoices',
  https_url: 'https://git.example.test/acme/invoices.git',
  ssh_url: 'git@git.example.test:acme/invoices.git',
  commit: '1111111111111111111111111111111111111111',
  files: { 'index.html': '<!doctype html>\n' },
};
// No default branch, and a name only a search with "&" and a blank finds.
const tools = {
  id: 13,
  connection_id: 1,
  repository: 'acme/R&D tools',
  private: false,
  https_url: 'https://git.example.test/acme/rd-tools.git',
  ssh_url: 'git@git.example.test:acme/rd-tools.git',
};
// Served over HTTPS by a gate the test opens (it asks for a login), and over SSH by nobody.
const locked = {
  id: 14,
  connection_id: 1,
  repository: 'acme/locked',
  default_branch: 'main',
  private: true,
  https_url: 'https://git.example.test/acme/locked.git',
  ssh_url: 'ssh://git@127.0.0.1:1/acme/locked.git',
};
// Two apps and nothing at the top.
const monorepo = {
  id: 15,
  connection_id: 1,
  repository: 'acme/monorepo',
  default_branch: 'main',
  private: false,
  https_url: 'https://git.example.test/acme/monorepo.git',
  ssh_url: 'git@git.example.test:acme/monorepo.git',
  commit: '2222222222222222222222222222222222222222',
  files: {
    'README.md': '# two apps\n',
    'api/package.json': shopFiles['package.json'],
    'api/server.js': shopFiles['server.js'],
    'web/index.html': '<!doctype html>\n',
  },
};
const notes = {
  id: 21,
  connection_id: 2,
  repository: 'ada/notes',
  default_branch: 'trunk',
  private: true,
  https_url: 'https://gitlab.example.test/ada/notes.git',
  ssh_url: 'git@gitlab.example.test:ada/notes.git',
};

const base = {
  tokens: [{ token: 'good-token', actor: { id: 1, name: 'Ada' }, organization: { id: 1, name: 'Acme' } }],
  servers: [
    { id: 1, name: 'fra-1', primary_ip: '203.0.113.10', status: 'online' },
    { id: 2, name: 'fra-2', primary_ip: '203.0.113.11', status: 'online' },
    { id: 3, name: 'ams-edge', primary_ip: '198.51.100.7', status: 'offline' },
    { id: 4, name: 'old-1', primary_ip: '198.51.100.8', status: 'online' },
  ],
  agents: [
    { id: 11, server_id: 1, revoked_at: null, roles: ['worker', 'proxy', 'builder'] },
    { id: 12, server_id: 2, revoked_at: null, roles: ['proxy'] },
    { id: 13, server_id: 3, revoked_at: null, roles: ['worker'] },
    { id: 14, server_id: 4, revoked_at: '2025-01-01T00:00:00Z', roles: ['worker'] },
  ],
  services: [
    { id: 31, name: 'pg-main', type: 'postgresql', server_id: 1, status: 'running', binding_count: 2 },
    { id: 32, name: 'redis-far', type: 'redis', server_id: 2, status: 'running', binding_count: 0 },
    { id: 33, name: 'pg-broken', type: 'postgresql', server_id: 1, status: 'failed', binding_count: 0 },
  ],
  service_types: [
    { type: 'postgresql', title: 'PostgreSQL' },
    { type: 'redis', title: 'Redis' },
  ],
  registries: [{ id: 41, name: 'keelpost', host: 'registry.keelpost.test' }],
  git_connections: [
    { id: 1, name: 'acme', kind: 'app', provider: 'github', username: 'acme' },
    { id: 2, name: 'work', kind: 'oauth', provider: 'gitlab', username: 'ada' },
  ],
  repositories: [shop, invoices, tools, locked, monorepo, notes],
  // Every step of a launch is done at the first look, so a launch is followed in few polls.
  operation_steps_per_look: 10,
};

const gitEnv = { GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' };
const git = (cwd, ...args) =>
  execFileSync('git', args, { cwd, env: { ...process.env, ...gitEnv }, encoding: 'utf8' }).trim();

describe('repositories and launches', { skip: programMissing || panelsimMissing }, () => {
  let work;
  let browser;
  let runs = 0;
  // Runs a failed test left open, stopped at the end.
  const live = new Set();
  let gitconfig;
  // The HTTPS side of acme/locked: it holds each request until `openGate`, then asks for a
  // login that nobody can give.
  let gate;
  const waiting = [];
  let gateOpen = false;
  const answer = (res) => res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="git"' }).end();
  const openGate = () => {
    gateOpen = true;
    for (const res of waiting.splice(0)) answer(res);
  };

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'keelpost-repos-'));
    // acme/shop as a bare repository on disk, where Git is sent for its HTTPS address.
    const source = join(work, 'shop-src');
    const bare = join(work, 'shop.git');
    await mkdir(source, { recursive: true });
    for (const [name, text] of Object.entries(shopFiles)) await writeFile(join(source, name), text);
    git(source, 'init', '--quiet', '-b', 'main');
    git(
      source,
      '-c',
      'user.name=Test',
      '-c',
      'user.email=test@example.com',
      'commit',
      '--quiet',
      '--allow-empty',
      '-m',
      'empty',
    );
    git(source, 'add', '-A');
    git(source, '-c', 'user.name=Test', '-c', 'user.email=test@example.com', 'commit', '--quiet', '-m', 'First');
    git(work, 'clone', '--quiet', '--bare', source, bare);

    gate = createServer((req, res) => (gateOpen ? answer(res) : waiting.push(res)));
    await new Promise((resolve) => gate.listen(0, '127.0.0.1', resolve));
    gitconfig = join(work, 'gitconfig');
    await writeFile(
      gitconfig,
      `[url "file://${bare}"]\n\tinsteadOf = ${shop.https_url}\n` +
        `[url "http://127.0.0.1:${gate.address().port}/locked.git"]\n\tinsteadOf = ${locked.https_url}\n`,
    );
    browser = await launch();
  });

  after(async () => {
    for (const run of live) {
      await run.app.stop();
      await run.panel.stop();
    }
    await browser?.close();
    openGate();
    await new Promise((resolve) => (gate ? gate.close(resolve) : resolve()));
    if (work) await rm(work, { recursive: true, force: true });
  });

  // A panel of its own with `changes` over the base scenario, the program signed in to it with
  // its own clone folder and Git settings, showing the repositories view.
  async function open(changes = {}, init = null) {
    const dir = join(work, `run-${++runs}`);
    const clones = join(dir, 'clones');
    const run = await openSignedIn(
      browser,
      dir,
      { ...base, ...changes },
      { config: { clone_dir: clones }, env: { GIT_CONFIG_GLOBAL: gitconfig }, init },
    );
    const { page, panel } = run;
    await page.locator('aside').getByRole('button', { name: 'Repositories' }).click();
    await page.getByRole('heading', { name: 'Repositories' }).waitFor();
    const requests = async () =>
      (await (await fetch(`${panel.url}/__requests`)).json()).map((r) => ({
        ...r,
        path: r.path.replace('/api/v1', ''),
      }));
    live.add(run);
    const close = async () => {
      live.delete(run);
      await run.close();
    };
    return { ...run, clones, requests, close };
  }

  const rows = (page) =>
    page
      .getByTestId('repository')
      .evaluateAll((lis) =>
        lis.map((li) => [
          li.querySelector('.mono').textContent.trim(),
          li.querySelector('[data-testid="repository-meta"]').textContent.trim(),
          li.querySelector('[aria-label="private"]') !== null,
          [...li.querySelectorAll('button')].map((b) => `${b.textContent.trim()}${b.disabled ? ' (disabled)' : ''}`),
        ]),
      );
  const errorCard = (page) => page.getByTestId('repos-error');

  describe('the repositories view', () => {
    test('with no Git account in the panel: the hint card and no list controls', async () => {
      const { page, close } = await open({ git_connections: [], repositories: [] });
      await page.getByTestId('no-accounts').waitFor();
      assert.equal(
        (await page.getByTestId('no-accounts').textContent()).trim(),
        'No Git account is connected in the panel yet (Git → Connect GitHub or GitLab).',
      );
      assert.equal(await page.getByLabel('Git account').count(), 0);
      assert.equal(await page.getByPlaceholder('Search (Enter)').count(), 0);
      assert.equal(await page.getByTestId('repositories').count(), 0);
      await close();
    });

    test('accounts, repositories, searches as the panel receives them, and the link to the panel', async () => {
      const { page, calls, requests, close } = await open();
      await page.getByTestId('repository').first().waitFor();
      const account = page.getByLabel('Git account');
      assert.deepEqual(await account.locator('option').allTextContents(), [
        'acme (GitHub App · acme)',
        'work (gitlab · ada)',
      ]);
      assert.deepEqual(await rows(page), [
        ['acme/shop', 'main', false, ['Deploy', 'Clone']],
        ['acme/invoices', 'main · deployed as invoices', true, ['Deploy again', 'Clone']],
        ['acme/R&D tools', '', false, ['Deploy', 'Clone']],
        ['acme/locked', 'main', true, ['Deploy', 'Clone']],
        ['acme/monorepo', 'main', false, ['Deploy', 'Clone']],
      ]);
      assert.equal(
        await page.getByRole('button', { name: 'Deploy again' }).getAttribute('title'),
        'Deploy straight from the repository, without cloning it',
      );
      // The clone folder's button names its last part and holds the whole path.
      const dir = page.getByTestId('clone-dir');
      assert.equal((await dir.textContent()).trim(), 'clones');
      assert.match(await dir.getAttribute('title'), /\/run-\d+\/clones$/);

      await account.selectOption({ label: 'work (gitlab · ada)' });
      await page.getByText('ada/notes').waitFor();
      assert.deepEqual(await rows(page), [['ada/notes', 'trunk', true, ['Deploy', 'Clone']]]);
      await account.selectOption({ label: 'acme (GitHub App · acme)' });
      await page.getByText('acme/shop').waitFor();

      const search = page.getByPlaceholder('Search (Enter)');
      await search.fill('R&D tools');
      await search.press('Enter');
      await page.getByTestId('repository').getByText('acme/shop').waitFor({ state: 'detached' });
      assert.deepEqual(
        (await rows(page)).map((r) => r[0]),
        ['acme/R&D tools'],
      );
      const searches = (await requests())
        .filter((r) => r.path === '/git/connections/1/repositories')
        .map((r) => r.query);
      assert.equal(searches.at(-1), 'search=R%26D%20tools');

      // The program refuses a path with two dots in a row; the list empties.
      await search.fill('a..b');
      await search.press('Enter');
      await errorCard(page).waitFor();
      assert.equal((await errorCard(page).textContent()).trim(), 'bad path');
      assert.deepEqual(await rows(page), []);
      assert.equal((await page.getByTestId('repositories').textContent()).trim(), 'No repositories.');

      // A new search clears the error.
      await search.fill('');
      await search.press('Enter');
      await page.getByText('acme/monorepo').waitFor();
      assert.equal(await errorCard(page).count(), 0);

      await page.getByRole('button', { name: 'Git accounts in the panel' }).click();
      await waitFor(() => calls.some(([m]) => m === 'OpenPanel'));
      assert.deepEqual(
        calls.filter(([m]) => m === 'OpenPanel'),
        [['OpenPanel', ['/git']]],
      );
      await close();
    });

    test('while a clone runs every Clone waits; a clone no login opens explains itself and leaves nothing', async () => {
      const { page, clones, close } = await open();
      await page.getByTestId('repository').first().waitFor();
      await page
        .getByTestId('repository')
        .filter({ hasText: 'acme/locked' })
        .getByRole('button', { name: 'Clone' })
        .click();
      // Git is at the gate: the clone is running.
      await waitFor(() => waiting.length === 1, 15000);
      assert.deepEqual(
        (await rows(page)).map((r) => r[3][1]),
        ['Clone (disabled)', 'Clone (disabled)', 'Clone (disabled)', 'Cloning… (disabled)', 'Clone (disabled)'],
      );
      openGate();
      await errorCard(page).waitFor({ timeout: 30000 });
      assert.equal(
        (await errorCard(page).textContent()).trim(),
        'this computer has no Git login for git.example.test (tried https and ssh). Either add your SSH key to your git.example.test account ' +
          '(its SSH keys settings), or sign in once over HTTPS in a terminal (git clone https://git.example.test/acme/locked.git) so Git remembers it',
      );
      assert.equal(await errorCard(page).evaluate((el) => getComputedStyle(el).color), light.bad);
      assert.deepEqual(
        (await rows(page)).map((r) => r[3][1]),
        ['Clone', 'Clone', 'Clone', 'Clone', 'Clone'],
      );
      assert.deepEqual(existsSync(clones) ? await readdir(clones) : [], []);
      await close();
    });

    test('a clone appears in the sidebar and opens as a project', async () => {
      const { page, calls, clones, close } = await open();
      await page.getByTestId('repository').first().waitFor();
      await page
        .getByTestId('repository')
        .filter({ hasText: 'acme/shop' })
        .getByRole('button', { name: 'Clone' })
        .click();
      const path = join(clones, 'shop');
      await page.locator('aside').getByTitle(path, { exact: true }).waitFor({ timeout: 30000 });
      await page.locator('main h1', { hasText: 'shop' }).waitFor();
      assert.equal(await page.locator('aside [aria-current="page"]').getAttribute('title'), path);
      assert.deepEqual(
        calls.filter(([m]) => m === 'Clone'),
        [['Clone', [shop.https_url, shop.ssh_url, 'shop']]],
      );
      assert.equal(git(path, 'log', '-1', '--format=%s'), 'First');
      await close();
    });
  });

  describe('the repository deploy view', () => {
    // Opens the deploy view of `name` and waits for its analysis.
    async function openDeploy(name, changes, init) {
      const run = await open(changes, init);
      const { page } = run;
      await page
        .getByTestId('repository')
        .filter({ hasText: name })
        .getByRole('button', { name: /^Deploy/ })
        .click();
      await page.getByTestId('analysis').waitFor();
      return run;
    }

    const steps = (page) =>
      page.getByTestId('step').evaluateAll((lis) =>
        lis.map((li) => {
          const icon = li.querySelector('svg');
          return [li.querySelector('.min-w-0 > span').textContent, icon.dataset.icon, getComputedStyle(icon).color];
        }),
      );
    const launchOf = async (requests) => {
      const posts = (await requests()).filter((r) => r.method === 'POST' && r.path === '/launches');
      assert.equal(posts.length, 1);
      return JSON.parse(posts[0].body);
    };
    // The operation's events as the panel holds them, without its status changes.
    const panelEvents = async (panel, id) => {
      const res = await fetch(`${panel.apiURL}/operations/${id}/events?per_page=500`, {
        headers: { Authorization: 'Bearer good-token' },
      });
      return (await res.json()).data.filter((e) => e.type !== 'status_changed').map((e) => e.message);
    };

    test('the form, and a launch followed until the deployment completes', async () => {
      const { page, panel, calls, requests, close } = await openDeploy('acme/shop', {
        build_script: ['running', 'completed'],
      });
      assert.equal((await page.locator('main h1').textContent()).trim(), 'acme/shop');
      assert.equal(
        (await page.getByTestId('analysis-kind').textContent()).trim(),
        'Node.js (express) · commit c0ffee0',
      );

      const server = page.getByLabel('Server');
      // Only online servers with an unrevoked worker agent.
      assert.deepEqual(await server.locator('option').allTextContents(), ['fra-1 (203.0.113.10)']);
      assert.equal(await page.getByLabel('Project name').inputValue(), 'shop');
      assert.equal(await page.getByLabel('Environment').inputValue(), 'production');
      const needs = page.getByTestId('needs');
      const pg = needs.getByLabel('postgresql — DATABASE_URL');
      const redis = needs.getByLabel('redis — REDIS_URL');
      assert.deepEqual(await pg.locator('option').allTextContents(), [
        'shared pg-main (its own database inside; 2 app(s))',
        'a new shared postgresql',
        'one only for shop/production',
      ]);
      assert.deepEqual(await redis.locator('option').allTextContents(), [
        'shared redis-far on fra-2, over the private network',
        'a new shared redis',
        'one only for shop/production',
      ]);
      assert.equal(await pg.inputValue(), 'pg-main');
      assert.equal(await redis.inputValue(), 'redis-far');
      assert.equal(await page.getByText('No database or cache needed.').count(), 0);

      // The branch field alone changes nothing: "next" is analysed only on "Analyze".
      const branch = page.getByRole('textbox', { name: 'Branch' });
      await branch.fill('next');
      await page.getByRole('button', { name: 'Analyze' }).click();
      await page.getByTestId('analysis-kind').getByText('commit beef001').waitFor();
      assert.equal(await needs.getByLabel('redis — REDIS_URL').count(), 0);
      assert.equal(await pg.inputValue(), 'pg-main');
      await branch.fill('main');

      const launchButton = page.getByRole('button', { name: 'Launch', exact: true });
      const project = page.getByLabel('Project name');
      for (const bad of ['-shop', 'Shop', '']) {
        await project.fill(bad);
        assert.ok(await launchButton.isDisabled(), bad);
      }
      await project.fill('shop');
      assert.ok(await launchButton.isEnabled());
      await pg.selectOption('dedicated');
      await page.getByLabel('Addresses (optional; sub domains too)').fill('Shop.Example.com; www.shop.example.com,,');
      await page.getByRole('checkbox').uncheck();
      await page.getByLabel('STRIPE_SECRET_KEY (optional)').fill('sk_test_1');
      await launchButton.click();

      await page.getByTestId('build-line').getByText('Deployment: completed').waitFor({ timeout: 20000 });
      assert.equal(
        (await page.getByTestId('build-line').textContent()).replace(/\s+/g, ' ').trim(),
        'Build: completed · Deployment: completed',
      );
      assert.equal(await page.getByTestId('launch-form').count(), 0);
      assert.ok(await page.getByRole('button', { name: 'Analyze' }).isDisabled());
      assert.equal((await page.getByTestId('launch').locator('h2').textContent()).trim(), 'Launching shop/production');
      assert.deepEqual(await steps(page), [
        ['Analyze', 'check', light.good],
        ['Project', 'check', light.good],
        ['Services', 'check', light.good],
        ['Secrets', 'check', light.good],
        ['Domains', 'check', light.good],
        ['Build', 'check', light.good],
      ]);

      const body = await launchOf(requests);
      const analysed = (await requests()).filter((r) => r.path === '/launches/analyze').map((r) => JSON.parse(r.body));
      assert.deepEqual(analysed.at(-1), {
        connection_id: 1,
        repository_id: 11,
        repository: 'acme/shop',
        branch: 'next',
        path: null,
      });
      const { plan, ...rest } = body;
      assert.equal(plan.summary, 'Node.js (express) app. Needs PostgreSQL.');
      assert.deepEqual(rest, {
        connection_id: 1,
        repository_id: 11,
        branch: 'next',
        commit: nextCommit,
        project: 'shop',
        environment: 'production',
        server_id: 1,
        auto_deploy: false,
        services: [{ type: 'postgresql', binding: 'db', use: 'dedicated' }],
        domains: ['shop.example.com', 'www.shop.example.com'],
        secrets: { STRIPE_SECRET_KEY: 'sk_test_1' },
      });

      const id = (await requests()).find((r) => r.path.startsWith('/operations/')).path.split('/')[2];
      const events = await panelEvents(panel, id);
      assert.ok(events.length > 3);
      assert.deepEqual(await page.getByTestId('events').locator('div').allTextContents(), events);
      // The first build poll found it still running: polling went on until the deployment.
      const builds = (await requests()).filter((r) => r.path === '/projects/shop/environments/production/builds');
      assert.ok(builds.length >= 2, `${builds.length} build polls`);

      await page.getByRole('button', { name: 'Open in the panel' }).click();
      await waitFor(() => calls.some(([m]) => m === 'OpenPanel'));
      assert.deepEqual(
        calls.filter(([m]) => m === 'OpenPanel'),
        [['OpenPanel', ['/projects/shop']]],
      );
      await page.locator('main').getByRole('button', { name: 'Repositories' }).click();
      await page.getByTestId('repository').filter({ hasText: 'acme/shop' }).getByText('deployed as').waitFor();
      await close();
    });

    test('a launch that fails in a step shows the step’s error and stops', async () => {
      const { page, requests, close } = await openDeploy('acme/shop', {
        operation_failure: { step: 'secrets', message: 'the vault is sealed' },
      });
      await page.getByRole('button', { name: 'Launch', exact: true }).click();
      const error = page.getByTestId('step-error');
      await error.waitFor({ timeout: 10000 });
      assert.equal((await error.textContent()).trim(), 'the vault is sealed');
      assert.equal(await error.evaluate((el) => getComputedStyle(el).color), light.bad);
      assert.deepEqual(await steps(page), [
        ['Analyze', 'check', light.good],
        ['Project', 'check', light.good],
        ['Services', 'check', light.good],
        ['Secrets', 'cross', light.bad],
        ['Domains', 'pending', light.muted],
        ['Build', 'pending', light.muted],
      ]);
      assert.ok((await page.getByTestId('events').textContent()).includes('secrets failed: the vault is sealed'));
      // A failed operation has no build to look for.
      assert.equal((await requests()).filter((r) => r.path.endsWith('/builds')).length, 0);
      assert.equal(await page.getByTestId('build-line').count(), 0);
      await close();
    });

    test('a deployment awaiting approval shows the hint and polling stops', async () => {
      // Each look at the operation is counted where the page sends it, so a poll that a timer
      // starts is counted before the clock below hands control back.
      const countLooks = () => {
        const send = window.fetch;
        window.operationLooks = 0;
        window.fetch = (url, options) => {
          if (String(url).includes('/rpc/Call') && String(options?.body).includes('/operations/'))
            window.operationLooks++;
          return send.call(window, url, options);
        };
      };
      const { page, close } = await openDeploy('acme/shop', { deployment_script: ['awaiting_approval'] }, countLooks);
      // The view's timers run on the test's clock: rounds come as fast as the panel answers.
      await page.clock.install();
      await page.getByRole('button', { name: 'Launch', exact: true }).click();
      const line = page.getByTestId('build-line');
      const hint = line.getByText('approve it in the panel');
      const deadline = Date.now() + 10000;
      while (!(await hint.isVisible())) {
        assert.ok(Date.now() < deadline, 'no approval hint within 10 s');
        await hint.waitFor({ timeout: 100 }).catch(() => page.clock.runFor(2500));
      }
      assert.equal(
        (await line.textContent()).replace(/\s+/g, ' ').trim(),
        'Build: completed · Deployment: awaiting_approval — approve it in the panel (Projects).',
      );
      const looks = () => page.evaluate(() => window.operationLooks);
      const before = await looks();
      assert.ok(before >= 2, `the operation was looked at ${before} times`);
      // A minute of the page's time: a poll still due would have been sent by now.
      await page.clock.runFor(60000);
      assert.equal(await looks(), before);
      await close();
    });

    test('an app of the repository is analysed alone, the whole repository stays offered, and a refusal shows', async () => {
      const { page, requests, close } = await openDeploy('acme/monorepo');
      const app = page.getByLabel('App in the repository');
      assert.deepEqual(await app.locator('option').allTextContents(), ['(whole repository)', 'web — Static website']);
      assert.match(await page.getByTestId('summary').textContent(), /app in api\//);
      await app.selectOption('web');
      await page.getByTestId('summary').getByText('Static website app in web/.').waitFor();
      assert.equal(await page.getByText('No database or cache needed.').count(), 1);
      assert.deepEqual(await app.locator('option').allTextContents(), ['(whole repository)', 'web — Static website']);
      const paths = (await requests())
        .filter((r) => r.path === '/launches/analyze')
        .map((r) => JSON.parse(r.body).path);
      assert.deepEqual(paths, [null, 'web']);

      await page.getByRole('textbox', { name: 'Branch' }).fill('nope');
      await page.getByRole('button', { name: 'Analyze' }).click();
      const error = page.getByTestId('launch-error');
      await error.waitFor();
      assert.equal((await error.textContent()).trim(), 'NOT_FOUND: branch nope not found in acme/monorepo (HTTP 404)');
      assert.equal(await page.getByTestId('analysis').count(), 0);
      assert.equal(await page.getByTestId('launch-form').count(), 0);
      await close();
    });
  });
});

async function waitFor(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 20));
  }
}
