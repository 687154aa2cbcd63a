// A whole deploy from the Deploy tab: the real program, the panel double with a builder, a
// registry and a Cloudflare zone, a small Node.js app in Git with a bare remote on disk; every
// question answered, then the same project deployed again.
//
// KEELPOST_SHOTS=folder also saves the console at the end of the first run, light and dark.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './browser.js';
import { openSignedIn, panelsimMissing, programMissing } from './program.js';

const cfToken = 'cf-token-7f3a91c2e4b8d05e';
const zone = '023e105f4ecef8ad9ca31a8372d0c353';
const ip = '203.0.113.10';
const host = 'shop.example.com';
const repository = 'registry.keelpost.test/shop/app';
// What the address held before: an old server's proxied A record goes, the rest stays.
const stale = {
  id: 'a1b2c3d4e5f60718293a4b5c6d7e8f90',
  zone_id: zone,
  type: 'A',
  name: host,
  content: '198.51.100.7',
  proxied: true,
  ttl: 1,
};
const kept = [
  {
    id: 'b1b2c3d4e5f60718293a4b5c6d7e8f90',
    zone_id: zone,
    type: 'TXT',
    name: host,
    content: 'site-verification=abc',
    proxied: false,
    ttl: 3600,
  },
  {
    id: 'c1b2c3d4e5f60718293a4b5c6d7e8f90',
    zone_id: zone,
    type: 'MX',
    name: 'example.com',
    content: 'mail.example.com',
    proxied: false,
    ttl: 3600,
  },
];

const scenario = {
  tokens: [{ token: 'good-token', actor: { id: 1, name: 'Ada' }, organization: { id: 1, name: 'Engines' } }],
  servers: [{ id: 1, name: 'fra-1', primary_ip: ip, status: 'online' }],
  agents: [{ id: 11, server_id: 1, revoked_at: null, roles: ['worker', 'proxy', 'builder'] }],
  registries: [
    { id: 40, name: 'mirror', host: 'mirror.keelpost.test' },
    { id: 41, name: 'keelpost', host: 'registry.keelpost.test' },
  ],
  // Each build poll waits 3 s in the program: done at the first look, and a deployment that
  // waits for an approval once.
  build_script: ['completed'],
  deployment_script: ['awaiting_approval', 'completed'],
  cloudflare: { tokens: [cfToken], zones: [{ id: zone, name: 'example.com' }], records: [stale, ...kept] },
};

const gitEnv = { GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' };
const git = (cwd, ...args) =>
  execFileSync('git', args, { cwd, env: { ...process.env, ...gitEnv }, encoding: 'utf8' }).trim();

describe('a full deploy in the real program', { skip: programMissing || panelsimMissing }, () => {
  let work;
  let browser;
  let run;
  let app;
  let remote;
  // Found in the first run, expected again in the second.
  let port;
  let image;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'keelpost-deploy-full-'));
    const code = join(work, 'code');
    app = join(code, 'shop');
    remote = join(work, 'remote.git');
    await mkdir(app, { recursive: true });
    await writeFile(
      join(app, 'package.json'),
      JSON.stringify({ name: 'shop', dependencies: { express: '^4.19.0' }, scripts: { start: 'node server.js' } }),
    );
    await writeFile(
      join(app, 'server.js'),
      "const express = require('express');\nexpress().get('/', (req, res) => res.send('shop')).listen(process.env.PORT);\n",
    );
    git(work, 'init', '--quiet', '--bare', '-b', 'main', remote);
    git(app, 'init', '--quiet', '-b', 'main');
    git(app, 'config', 'user.name', 'Test Author');
    git(app, 'config', 'user.email', 'author@example.com');
    git(app, 'add', '-A');
    git(app, 'commit', '--quiet', '-m', 'First');
    git(app, 'remote', 'add', 'origin', remote);
    git(app, 'push', '--quiet', '-u', 'origin', 'main');

    browser = await launch();
    run = await openSignedIn(browser, work, scenario, {
      config: { folders: [code], clone_dir: join(work, 'clones') },
      env: (panel) => ({
        KEELPOST_CLOUDFLARE_API_URL: `${panel.url}/cloudflare/client/v4`,
        KEELPOST_CLOUDFLARE_TOKEN: cfToken,
      }),
    });
    const { page } = run;
    await page.locator('aside').getByTitle(app, { exact: true }).click();
    await page.locator('main h1', { hasText: 'shop' }).waitFor();
    await page.getByRole('tab', { name: 'Deploy' }).click();
    await page.waitForFunction(() => document.querySelectorAll('select[name=server] option').length > 0);
    await page.getByLabel('Addresses (optional, comma separated, sub domains too)').fill(host);
  });

  after(async () => {
    await run?.close();
    await browser?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  const requests = async () => (await fetch(`${run.panel.url}/__requests`)).json();
  const forget = () => fetch(`${run.panel.url}/__requests`, { method: 'DELETE' });
  const changes = (list) =>
    list.filter((r) => r.method !== 'GET').map((r) => [r.method, r.path, r.body ? JSON.parse(r.body) : null]);

  // Starts a run and answers the questions, which must come in this order, with Yes.
  async function deploy(questions) {
    const { page } = run;
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    for (const q of questions) {
      await page.getByTestId('question').filter({ hasText: q }).waitFor({ timeout: 60000 });
      assert.equal(await page.getByTestId('question').textContent(), q);
      await page.getByRole('button', { name: 'Yes' }).click();
    }
    await page.getByTestId('result').waitFor({ timeout: 60000 });
    assert.equal(await page.getByTestId('prompt').count(), 0, 'no question left unanswered');
    // The whole console, one entry per line as drawn, the result line last.
    return page.getByTestId('console').evaluate((el) => [...el.children].map((c) => c.textContent));
  }

  // The Cloudflare token goes to the Cloudflare API in its header and nowhere else: not on
  // the page, not to the panel.
  async function assertTokenKept() {
    const { page } = run;
    assert.ok(!(await page.content()).includes(cfToken), 'not in the page');
    assert.ok(!(await page.evaluate(() => document.body.innerText)).includes(cfToken), 'not in the page text');
    const values = await page.evaluate(() => [...document.querySelectorAll('input, select')].map((el) => el.value));
    assert.ok(!values.some((v) => v.includes(cfToken)), 'not in a field');
    for (const r of await requests()) {
      const isAuth = ([k]) => k.toLowerCase() === 'authorization';
      const auth = r.headers.filter(isAuth).map(([, v]) => v);
      if (r.path.startsWith('/cloudflare/')) assert.deepEqual(auth, [`Bearer ${cfToken}`], r.path);
      else assert.ok(!auth.join().includes(cfToken), `${r.method} ${r.path}`);
      const rest = JSON.stringify({ ...r, headers: r.headers.filter((h) => !isAuth(h)) });
      assert.ok(!rest.includes(cfToken), `${r.method} ${r.path}`);
    }
  }

  test('the first run: every question answered, every step shown, Done.', async () => {
    const log = await deploy([
      'Add keelpost.yml (and .dockerignore, Dockerfile) to the project?',
      'Commit and push them now?',
      'Apply these DNS changes?',
      'Production deployments need an approval. Approve and deploy now?',
    ]);

    // The wizard committed its files and pushed them: that commit is the one built.
    const commit = git(remote, 'rev-parse', 'main');
    assert.equal(git(remote, 'log', '-1', '--format=%s', 'main'), 'Add Keelpost deployment config');
    assert.deepEqual(git(remote, 'show', '--name-only', '--format=', 'main').split('\n').sort(), [
      '.dockerignore',
      'Dockerfile',
      'keelpost.yml',
    ]);
    port = Number(/127\.0\.0\.1:(\d+) on fra-1/.exec(log.join('\n'))?.[1]);
    image = new RegExp(`^  built (${repository}@sha256:[0-9a-f]{64})$`, 'm').exec(log.join('\n'))?.[1];
    assert.ok(port > 0 && image, log.join('\n'));

    assert.deepEqual(log, [
      '[1/10] Analyze the project',
      'Node.js (express) app.',
      '  ↳ true',
      '  added .dockerignore',
      '  added Dockerfile',
      '  added keelpost.yml',
      '  ↳ true',
      '[2/10] Check the Git repository',
      `  ${remote} @ ${commit.slice(0, 12)}`,
      '[3/10] Choose the server',
      `  server: fra-1 (${ip})`,
      '[4/10] Project and environment',
      '  created project shop',
      '  created environment production (production)',
      '[5/10] Upload the project',
      '  not needed: the builder fetches the commit from Git',
      '[6/10] Databases and caches',
      '  none needed',
      '[7/10] Secrets',
      '[8/10] Deployment config',
      `  app listens on 127.0.0.1:${port} on fra-1; image ${repository}`,
      '[9/10] Domain',
      `  ${host} → shop/production (127.0.0.1:${port})`,
      `  will remove A ${host} → 198.51.100.7`,
      `  will create A ${host} → ${ip} (DNS only)`,
      '  ↳ true',
      `  DNS ${host} → ${ip} set`,
      '[10/10] Build and deploy',
      `  building ${commit.slice(0, 12)} … (follow the log in the panel: Projects → shop)`,
      `  built ${image}`,
      '  ↳ true',
      '',
      '  deployed.',
      '',
      `  Your app: https://${host}`,
      '  (TLS certificates are issued once DNS points to the server; this can take a few minutes.)',
      'Done.',
    ]);
    const result = run.page.getByTestId('result');
    assert.equal(await result.evaluate((el) => getComputedStyle(el).color), 'rgb(11, 122, 52)');

    // What the panel and Cloudflare were asked to change, in order.
    const sent = changes(await requests());
    const patch = sent.find(([m]) => m === 'PATCH');
    assert.ok(patch, JSON.stringify(sent));
    assert.deepEqual(patch[2].config.image, { repository, registry: 'keelpost' });
    assert.match(patch[2].config.compose, new RegExp(`127\\.0\\.0\\.1:${port}:\\d+`));
    const cf = '/cloudflare/client/v4';
    assert.deepEqual(sent, [
      ['POST', '/api/v1/projects', { name: 'shop', repository_url: remote }],
      ['POST', '/api/v1/projects/shop/environments', { name: 'production', kind: 'production', server_id: 1 }],
      ['PATCH', '/api/v1/projects/shop/environments/production', patch[2]],
      ['POST', '/api/v1/domains', { name: host, edge_server_id: 1 }],
      ['POST', '/api/v1/domains/1/routes', { upstream_type: 'workload', upstreams: [`127.0.0.1:${port}`] }],
      ['DELETE', `${cf}/zones/${zone}/dns_records/${stale.id}`, null],
      [
        'POST',
        `${cf}/zones/${zone}/dns_records`,
        { type: 'A', name: host, content: ip, ttl: 300, proxied: false, comment: 'keelpost' },
      ],
      ['POST', '/api/v1/projects/shop/environments/production/builds', { commit, deploy: true }],
      ['POST', '/api/v1/deployments/1/approve', null],
    ]);

    // The zone now: the new record, the other kinds untouched, the old server's record gone.
    const answer = await (
      await fetch(`${run.panel.url}${cf}/zones/${zone}/dns_records?per_page=100`, {
        headers: { Authorization: `Bearer ${cfToken}` },
      })
    ).json();
    assert.equal(answer.success, true);
    const shape = ({ type, name, content, proxied, ttl }) => ({ type, name, content, proxied, ttl });
    const byType = (a, b) => a.type.localeCompare(b.type);
    assert.deepEqual(
      answer.result.map(shape).sort(byType),
      [{ type: 'A', name: host, content: ip, proxied: false, ttl: 300 }, ...kept.map(shape)].sort(byType),
    );

    await assertTokenKept();

    if (process.env.KEELPOST_SHOTS) {
      await mkdir(process.env.KEELPOST_SHOTS, { recursive: true });
      for (const scheme of ['light', 'dark']) {
        await run.page.emulateMedia({ colorScheme: scheme });
        await run.page.screenshot({ path: join(process.env.KEELPOST_SHOTS, `deploy-full-${scheme}.png`) });
      }
      await run.page.emulateMedia({ colorScheme: 'light' });
    }
  });

  test('the second run reuses what exists and deploys the image already built', async () => {
    assert.ok(port && image, 'the first run finished');
    const commit = git(remote, 'rev-parse', 'main');
    await forget();
    const log = await deploy(['Production deployments need an approval. Approve and deploy now?']);
    assert.deepEqual(log, [
      '[1/10] Analyze the project',
      "Uses the project's keelpost.yml.",
      '[2/10] Check the Git repository',
      `  ${remote} @ ${commit.slice(0, 12)}`,
      '[3/10] Choose the server',
      `  server: fra-1 (${ip})`,
      '[4/10] Project and environment',
      '  using project shop',
      '  using environment production',
      '[5/10] Upload the project',
      '  not needed: the builder fetches the commit from Git',
      '[6/10] Databases and caches',
      '  none needed',
      '[7/10] Secrets',
      '[8/10] Deployment config',
      `  app listens on 127.0.0.1:${port} on fra-1; image ${repository}`,
      '[9/10] Domain',
      `  ${host} → shop/production (127.0.0.1:${port})`,
      `  DNS ${host} already points to ${ip}`,
      '[10/10] Build and deploy',
      `  this commit is already built; deploying ${image}`,
      '  ↳ true',
      '',
      '  deployed.',
      '',
      `  Your app: https://${host}`,
      '  (TLS certificates are issued once DNS points to the server; this can take a few minutes.)',
      'Done.',
    ]);

    // Nothing created again: the same configuration stored, the build refused as done, the
    // image deployed and approved; no port asked for, no registry looked up, DNS untouched.
    const all = await requests();
    const sent = changes(all);
    assert.deepEqual(
      sent.map(([m, p]) => `${m} ${p}`),
      [
        'PATCH /api/v1/projects/shop/environments/production',
        'POST /api/v1/projects/shop/environments/production/builds',
        'POST /api/v1/projects/shop/environments/production/deployments',
        'POST /api/v1/deployments/2/approve',
      ],
    );
    assert.deepEqual(sent[0][2].config.image, { repository, registry: 'keelpost' });
    assert.match(sent[0][2].config.compose, new RegExp(`127\\.0\\.0\\.1:${port}:\\d+`));
    assert.deepEqual(sent[1][2], { commit, deploy: true });
    assert.deepEqual(sent[2][2], { image });
    assert.deepEqual(
      all.filter((r) => r.path.endsWith('/free-port') || r.path === '/api/v1/registries').map((r) => r.path),
      [],
    );

    await assertTokenKept();
  });
});
