// The Deploy tab: with a stand-in for the window, for what a real run cannot be made to do on
// cue (progress dots, every kind of question, events racing the calls), and against the real
// program and the panel double, for a set-up that really runs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, serveDist, watchErrors } from './browser.js';
import { cleanGit as clean, connected, installFake, project, signedOut } from './fake-window.js';
import { openSignedIn, panelsimMissing, programMissing } from './program.js';

const light = { goodText: 'rgb(11, 122, 52)', bad: 'rgb(197, 48, 48)' };

const root = '/home/dev/code';
const shop = project('My Shop!', 'node', root, { git: true });
const other = project('blog', 'static', root);
const analysis = {
  plan: {
    path: '.',
    stack: 'node',
    framework: 'Node.js',
    confidence: 'high',
    summary: 'Node.js app.',
    services: [],
    processes: [],
    secrets: [],
    files: {},
    warnings: [],
  },
  keelpost_yml: 'version: 1\n',
  has_manifest: false,
};
const servers = [
  { id: 1, name: 'fra-1', primary_ip: '203.0.113.10', status: 'online' },
  { id: 2, name: 'old', primary_ip: '203.0.113.9', status: 'offline' },
  { id: 3, name: 'fra-2', primary_ip: '203.0.113.11', status: 'online' },
];
const idle = { running: false, log: [], prompt: null, result: null };

const prompts = {
  confirm: { id: 1, kind: 'confirm', question: 'Commit and push them now?', options: null, default: 'true' },
  choose: {
    id: 2,
    kind: 'choose',
    question: 'Which server?',
    options: ['fra-1 (203.0.113.10)', 'fra-2 (203.0.113.11)'],
    default: '1',
  },
  ask: { id: 3, kind: 'ask', question: 'Environment name?', options: null, default: 'production' },
  secret: { id: 4, kind: 'secret', question: 'MAILGUN_SECRET (optional)', options: null, default: '' },
};

describe('deploy tab with a stand-in window', () => {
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

  // The page with `fake` on the Deploy tab of `shop`, once the panel has asked for its state.
  async function open(fake = {}) {
    const page = await browser.context.newPage();
    const errors = watchErrors(page);
    await installFake(page, {
      status: connected,
      projects: [shop, other],
      ...fake,
      answers: {
        GitStatus: clean,
        GitFetch: null,
        Analyze: analysis,
        Call: servers,
        SetupState: idle,
        StartSetup: null,
        AnswerPrompt: null,
        StopSetup: null,
        ...fake.answers,
      },
    });
    await page.goto(server.url);
    await openProject(page, shop);
    if (!fake.hold?.includes('SetupState'))
      await page.waitForFunction(() => window.__calls.some(([n]) => n === 'SetupState'));
    const close = page.close.bind(page);
    page.close = async () => {
      assert.deepEqual(errors, []);
      await close();
    };
    return page;
  }

  async function openProject(page, p) {
    await page.locator('aside').getByTitle(p.path, { exact: true }).click();
    await page.locator('main h1', { hasText: p.name }).waitFor();
    await page.getByRole('tab', { name: 'Deploy' }).click();
  }

  const calls = (page, name) => page.evaluate((n) => window.__calls.filter(([c]) => c === n).map(([, a]) => a), name);
  const emit = (page, ...events) => page.evaluate((events) => events.forEach(([n, v]) => window.__emit(n, v)), events);
  const lines = (page) => page.getByTestId('log-line').allTextContents();
  const start = (page) => page.getByRole('button', { name: 'Start', exact: true });
  const stopAsking = (page) => page.getByRole('button', { name: 'Stop asking' });
  const result = (page) => page.getByTestId('result');
  const colour = (locator) => locator.evaluate((el) => getComputedStyle(el).color);

  test('the form: slugged name, online servers, the request Start sends', async () => {
    const page = await open();
    const server = page.getByLabel('Server');
    await page.waitForFunction(() => document.querySelectorAll('select[name=server] option').length > 0);
    assert.deepEqual(await server.locator('option').allTextContents(), [
      'fra-1 (203.0.113.10)',
      'fra-2 (203.0.113.11)',
    ]);
    assert.equal(await server.inputValue(), 'fra-1');
    assert.equal(await page.getByLabel('Project name in Keelpost').inputValue(), 'my-shop');
    assert.equal(await page.getByLabel('Environment').inputValue(), 'production');
    assert.ok(await page.getByTestId('console-empty').isVisible());
    assert.equal(await page.getByTestId('not-connected').count(), 0);

    await server.selectOption('fra-2');
    await page.getByLabel('Addresses (optional, comma separated, sub domains too)').fill('shop.example.com');
    await page.getByLabel('Only set up, do not build and deploy yet').check();
    await start(page).click();
    await stopAsking(page).waitFor();
    assert.deepEqual(await calls(page, 'StartSetup'), [
      [
        {
          dir: shop.path,
          path: '',
          name: 'my-shop',
          server: 'fra-2',
          env: 'production',
          domain: 'shop.example.com',
          no_deploy: true,
        },
      ],
    ]);
    await page.close();
  });

  test('a project name the panel would refuse is not sent', async () => {
    const page = await open();
    await page.waitForFunction(() => document.querySelectorAll('select[name=server] option').length > 0);
    await page.getByLabel('Project name in Keelpost').fill('My Shop');
    await start(page).click();
    assert.equal(await page.getByLabel('Project name in Keelpost').evaluate((el) => el.validity.patternMismatch), true);
    assert.deepEqual(await calls(page, 'StartSetup'), []);
    await page.close();
  });

  for (const [name, fake] of [
    ['not connected', { status: signedOut }],
    ['no server online', { answers: { Call: [servers[1]] } }],
    ['no servers at all', { answers: { Call: null } }],
    ['the server list fails', { failures: { Call: 'Get "https://panel.test/api/v1/servers": connection refused' } }],
  ]) {
    test(`Start is disabled: ${name}`, async () => {
      const page = await open(fake);
      await start(page).waitFor();
      assert.ok(await start(page).isDisabled());
      assert.equal(await page.getByLabel('Server').locator('option').count(), 0);
      assert.equal(await page.getByTestId('not-connected').count(), fake.status === signedOut ? 1 : 0);
      await page.close();
    });
  }

  for (const [name, git, testid, text] of [
    [
      'no Git',
      { repo: false, branch: '', remote: '', commit: '', ahead: 0, behind: 0, changes: null },
      'no-remote',
      /^No Git remote: the folder is uploaded as a zip \(without node_modules, vendor, \.git and \.env files\)\.$/,
    ],
    ['a repository without a remote', { ...clean, remote: '' }, 'no-remote', /uploaded as a zip/],
    [
      'commits not pushed',
      { ...clean, ahead: 3 },
      'not-pushed',
      /^3 commit\(s\) not pushed; you will be asked to push them \(the server builds from Git\)\.$/,
    ],
  ]) {
    test(`the note for ${name}`, async () => {
      const page = await open({ answers: { GitStatus: git } });
      const note = page.getByTestId(testid);
      await note.waitFor();
      assert.match((await note.textContent()).trim().replace(/\s+/g, ' '), text);
      await page.close();
    });
  }

  test('the console: bold step lines, dots joined onto their line, a wrapped long line', async () => {
    const page = await open();
    await page.waitForFunction(() => window.__listening().includes('setup:log'));
    const long = '  ' + 'x'.repeat(600);
    await emit(
      page,
      ['setup:log', '..'],
      ['setup:log', ''],
      ['setup:log', '[1/10] Analyze the project'],
      ['setup:log', '  waiting for the panel…'],
      ['setup:log', '.'],
      ['setup:log', '..'],
      ['setup:log', ''],
      ['setup:log', '[2/10] Check the Git repository'],
      ['setup:log', long],
    );
    assert.deepEqual(await lines(page), [
      '..',
      '[1/10] Analyze the project',
      '  waiting for the panel…...',
      '[2/10] Check the Git repository',
      long,
    ]);
    const weights = await page
      .getByTestId('log-line')
      .evaluateAll((els) => els.map((el) => getComputedStyle(el).fontWeight));
    assert.deepEqual(weights, ['400', '600', '400', '600', '400']);
    const console = page.getByTestId('console');
    assert.equal(await console.evaluate((el) => el.scrollWidth <= el.clientWidth), true, 'long lines wrap');
    assert.equal(await page.getByTestId('console-empty').count(), 0);
    // Output of a set-up started elsewhere: this panel knows one runs.
    assert.ok(await stopAsking(page).isVisible());
    assert.equal(await start(page).count(), 0);
    await page.close();
  });

  test('a long image reference wraps inside itself, not away from the word before it', async () => {
    const page = await open();
    await page.waitForFunction(() => window.__listening().includes('setup:log'));
    const line = `  built registry.keelpost.test/shop/app@sha256:${'3e61c6ac8f5f'.repeat(5)}0a1b`;
    await emit(page, ['setup:log', line]);
    assert.deepEqual(await lines(page), [line]);
    const tops = await page.getByTestId('log-line').evaluate((el) => {
      const top = (word) => {
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const at = n.data.indexOf(word);
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(n, at);
          range.setEnd(n, at + word.length);
          return range.getBoundingClientRect().top;
        }
        return null;
      };
      return { built: top('built'), registry: top('registry'), digest: top('3e61') };
    });
    assert.equal(tops.built, tops.registry, 'the reference starts on the line of "built"');
    assert.ok(tops.digest > tops.built, 'and goes on below');
    await page.close();
  });

  test('the console follows its end', async () => {
    const page = await open();
    await page.waitForFunction(() => window.__listening().includes('setup:log'));
    await emit(page, ...Array.from({ length: 200 }, (_, i) => ['setup:log', `  line ${i}`]));
    await page.waitForFunction(() => {
      const el = document.querySelector('[data-testid=console]');
      return el.scrollHeight > el.clientHeight && el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
    });
    await page.close();
  });

  // Each kind of question: what the user does, the answer sent, the echo in the console.
  for (const [name, p, act, answer, echo] of [
    ['confirm, Yes', prompts.confirm, (f) => f.getByRole('button', { name: 'Yes' }).click(), 'true', 'true'],
    [
      'confirm, No',
      prompts.confirm,
      (f) => f.getByRole('button', { name: 'No', exact: true }).click(),
      'false',
      'false',
    ],
    [
      'choose, default untouched',
      prompts.choose,
      (f) => f.getByRole('button', { name: 'Continue' }).click(),
      '1',
      'fra-2 (203.0.113.11)',
    ],
    [
      'choose, another option',
      prompts.choose,
      async (f) => {
        await f.getByText('fra-1 (203.0.113.10)').click();
        await f.getByRole('button', { name: 'Continue' }).click();
      },
      '0',
      'fra-1 (203.0.113.10)',
    ],
    [
      'ask, default cleared',
      prompts.ask,
      async (f) => {
        assert.equal(await f.getByRole('textbox').inputValue(), 'production');
        await f.getByRole('textbox').fill('');
        await f.getByRole('textbox').press('Enter');
      },
      '',
      '(default)',
    ],
    [
      'ask, typed',
      prompts.ask,
      (f) =>
        f
          .getByRole('textbox')
          .fill('staging')
          .then(() => f.getByRole('button', { name: 'Continue' }).click()),
      'staging',
      'staging',
    ],
    [
      'secret, skipped',
      prompts.secret,
      async (f) => {
        assert.equal(await f.getByLabel(prompts.secret.question).inputValue(), '');
        await f.getByRole('button', { name: 'Skip' }).click();
      },
      '',
      '(skipped)',
    ],
    [
      'secret, typed',
      prompts.secret,
      async (f) => {
        const input = f.getByLabel(prompts.secret.question);
        assert.equal(await input.getAttribute('type'), 'password');
        assert.ok(await input.evaluate((el) => el === document.activeElement), 'focused when shown');
        await input.pressSequentially('key-123');
        await f.getByRole('button', { name: 'Continue' }).click();
      },
      'key-123',
      '••••••',
    ],
  ]) {
    test(`a "${name}" question`, async () => {
      const page = await open();
      await page.waitForFunction(() => window.__listening().includes('setup:prompt'));
      await emit(page, ['setup:log', '[3/10] Choose the server'], ['setup:prompt', p]);
      const form = page.getByTestId('prompt');
      assert.equal(await form.getByTestId('question').textContent(), p.question);
      if (p.kind === 'choose') {
        const radios = form.getByRole('radio');
        assert.deepEqual(await radios.evaluateAll((els) => els.map((el) => el.checked)), [false, true]);
      }
      await act(form);
      await form.waitFor({ state: 'detached' });
      assert.deepEqual(await calls(page, 'AnswerPrompt'), [[p.id, answer]]);
      assert.deepEqual(await lines(page), ['[3/10] Choose the server', `  ↳ ${echo}`]);
      if (p.kind === 'secret') assert.doesNotMatch(await page.locator('body').textContent(), /key-123/);
      await page.close();
    });
  }

  test('a question that cannot be answered stays, with the reason', async () => {
    const page = await open({ failures: { AnswerPrompt: 'the application is not reachable: Failed to fetch' } });
    await page.waitForFunction(() => window.__listening().includes('setup:prompt'));
    await emit(page, ['setup:prompt', prompts.confirm]);
    await page.getByRole('button', { name: 'Yes' }).click();
    await page.getByTestId('answer-error').waitFor();
    assert.equal(
      await page.getByTestId('answer-error').textContent(),
      'the application is not reachable: Failed to fetch',
    );
    assert.ok(await page.getByTestId('question').isVisible());
    assert.deepEqual(await lines(page), []);
    await page.close();
  });

  for (const [name, noDeploy, done, text, tone] of [
    ['success', false, '', 'Done.', 'goodText'],
    ['success of an only-set-up run', true, '', 'Set up. Deploy it when you are ready.', 'goodText'],
    ['failure', false, 'no registry: add one in the panel first', 'no registry: add one in the panel first', 'bad'],
  ]) {
    test(`the result line: ${name}`, async () => {
      const page = await open();
      await page.waitForFunction(() => document.querySelectorAll('select[name=server] option').length > 0);
      if (noDeploy) await page.getByLabel('Only set up, do not build and deploy yet').check();
      await start(page).click();
      await stopAsking(page).waitFor();
      await emit(page, ['setup:log', '[1/10] Analyze the project'], ['setup:done', done]);
      await result(page).waitFor();
      assert.equal(await result(page).textContent(), text);
      assert.equal(await colour(result(page)), light[tone]);
      assert.ok(await start(page).isEnabled(), 'ready for the next run');
      assert.deepEqual(await lines(page), ['[1/10] Analyze the project']);

      // The next start clears the console.
      await start(page).click();
      await result(page).waitFor({ state: 'detached' });
      assert.deepEqual(await lines(page), []);
      await page.close();
    });
  }

  test('Stop asking: the question goes, the run ends as stopped', async () => {
    const page = await open();
    await page.waitForFunction(() => document.querySelectorAll('select[name=server] option').length > 0);
    await start(page).click();
    await emit(page, ['setup:prompt', prompts.ask]);
    await stopAsking(page).click();
    await page.getByTestId('prompt').waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'StopSetup'), [[]]);
    assert.ok(await stopAsking(page).isDisabled());
    await emit(page, ['setup:log', '  the environment was not created'], ['setup:done', 'stopped']);
    await result(page).waitFor();
    assert.equal(await result(page).textContent(), 'stopped');
    assert.equal(await colour(result(page)), light.bad);
    assert.ok(await start(page).isEnabled());
    await page.close();
  });

  test('a refused start shows the reason under an empty console', async () => {
    const page = await open({ failures: { StartSetup: 'a deploy is already running' } });
    await page.waitForFunction(() => document.querySelectorAll('select[name=server] option').length > 0);
    await start(page).click();
    await result(page).waitFor();
    assert.equal(await result(page).textContent(), 'a deploy is already running');
    assert.equal(await colour(result(page)), light.bad);
    assert.deepEqual(await lines(page), []);
    assert.ok(await start(page).isEnabled());
    assert.equal(await stopAsking(page).count(), 0);
    await page.close();
  });

  test('a run that ends before StartSetup answers is not left running', async () => {
    const page = await open({ hold: ['StartSetup'] });
    await page.waitForFunction(() => document.querySelectorAll('select[name=server] option').length > 0);
    await start(page).click();
    await page.waitForFunction(() => window.__held.length === 1);
    await emit(
      page,
      ['setup:log', '[1/10] Analyze the project'],
      ['setup:done', 'this folder holds no app Keelpost knows'],
    );
    await page.evaluate(() => window.__held[0].go());
    // A frame later the answer has been taken in and drawn.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    await result(page).waitFor();
    await start(page).waitFor();
    assert.equal(await stopAsking(page).count(), 0);
    assert.equal(await result(page).textContent(), 'this folder holds no app Keelpost knows');
    await page.close();
  });

  test('opened while a set-up runs: its log and question, answerable, and no Start', async () => {
    const snapshot = {
      running: true,
      log: [
        '',
        '[1/10] Analyze the project',
        '  reading the project…',
        '',
        '[3/10] Choose the server',
        '  checking agents',
      ],
      prompt: prompts.choose,
      result: null,
    };
    const page = await open({ hold: ['SetupState'], answers: { SetupState: snapshot } });
    await page.waitForFunction(() => window.__held.some((h) => h.name === 'SetupState'));
    // What arrives while the state is on its way: the snapshot's last line again, dots, the
    // same question.
    await emit(page, ['setup:log', '  checking agents'], ['setup:log', '..'], ['setup:prompt', prompts.choose]);
    await page.evaluate(() => window.__held.find((h) => h.name === 'SetupState').go());
    await page.getByTestId('prompt').waitFor();
    assert.deepEqual(await lines(page), [
      '[1/10] Analyze the project',
      '  reading the project…',
      '[3/10] Choose the server',
      '  checking agents..',
    ]);
    assert.equal(await page.getByTestId('question').textContent(), 'Which server?');
    assert.ok(await stopAsking(page).isEnabled());
    assert.equal(await start(page).count(), 0);
    assert.ok(await page.getByLabel('Project name in Keelpost').isDisabled(), 'the form belongs to the running set-up');

    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByTestId('prompt').waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'AnswerPrompt'), [[2, '1']]);
    await emit(page, ['setup:done', '']);
    await start(page).waitFor();
    assert.equal(await result(page).textContent(), 'Done.');
    await page.close();
  });

  test('opened after a run ended: its log and result', async () => {
    const page = await open({
      answers: {
        SetupState: {
          running: false,
          log: ['[1/10] Analyze the project', 'no Dockerfile'],
          prompt: null,
          result: 'no Dockerfile',
        },
      },
    });
    await result(page).waitFor();
    assert.equal(await result(page).textContent(), 'no Dockerfile');
    assert.deepEqual(await lines(page), ['[1/10] Analyze the project', 'no Dockerfile']);
    assert.ok(await start(page).isVisible());
    await page.close();
  });

  test('the tab keeps its console across tabs and lets go of the events when the project closes', async () => {
    const page = await open();
    await page.waitForFunction(() => window.__listening().includes('setup:done'));
    await emit(page, ['setup:log', '[1/10] Analyze the project']);
    await page.getByRole('tab', { name: 'Files' }).click();
    await page.getByRole('tab', { name: 'Deploy' }).click();
    assert.deepEqual(await lines(page), ['[1/10] Analyze the project']);
    await page.getByRole('button', { name: 'Servers', exact: true }).click();
    await page.getByTestId('deploy').waitFor({ state: 'detached' });
    assert.deepEqual(await page.evaluate(() => window.__listening().filter((n) => n.startsWith('setup:'))), []);
    await page.close();
  });
});

// A set-up run by the real program against the panel double, on a small Node.js app in Git
// with a bare remote on disk.
describe('deploy tab in the real program', { skip: programMissing || panelsimMissing }, () => {
  const scenario = {
    tokens: [{ token: 'good-token', actor: { id: 1, name: 'Ada' }, organization: { id: 1, name: 'Engines' } }],
    servers: [
      { id: 1, name: 'fra-1', primary_ip: '203.0.113.10', status: 'online' },
      { id: 2, name: 'fra-2', primary_ip: '203.0.113.11', status: 'online' },
      { id: 3, name: 'old', primary_ip: '203.0.113.9', status: 'offline' },
    ],
    agents: [
      { server_id: 1, revoked_at: null, roles: ['worker', 'proxy'] },
      { server_id: 2, revoked_at: null, roles: ['worker'] },
      { server_id: 3, revoked_at: null, roles: ['worker'] },
    ],
  };
  const author = { GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' };
  const git = (cwd, ...args) =>
    execFileSync('git', args, { cwd, env: { ...process.env, ...author }, encoding: 'utf8' }).trim();

  let work;
  let browser;
  let runs = 0;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'keelpost-deploy-'));
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  // A fresh app folder with its remote, a panel double and the program signed in to it, the
  // page on the app's Deploy tab with the servers listed. The wizard commits with the
  // repository's own author.
  async function open() {
    const dir = join(work, `run-${++runs}`);
    const code = join(dir, 'code');
    const app = join(code, 'Shop_App');
    const remote = join(dir, 'remote.git');
    await mkdir(app, { recursive: true });
    await writeFile(
      join(app, 'package.json'),
      JSON.stringify({ name: 'shop', dependencies: { express: '^4.19.0' }, scripts: { start: 'node server.js' } }),
    );
    await writeFile(
      join(app, 'server.js'),
      "const express = require('express');\nexpress().listen(process.env.PORT);\n",
    );
    await writeFile(join(app, '.gitignore'), 'node_modules\n');
    git(dir, 'init', '--quiet', '--bare', '-b', 'main', remote);
    git(app, 'init', '--quiet', '-b', 'main');
    git(app, 'config', 'user.name', 'Test Author');
    git(app, 'config', 'user.email', 'author@example.com');
    git(app, 'add', '-A');
    git(app, 'commit', '--quiet', '-m', 'First');
    git(app, 'remote', 'add', 'origin', remote);
    git(app, 'push', '--quiet', '-u', 'origin', 'main');

    const run = await openSignedIn(browser, dir, scenario, {
      config: { folders: [code], clone_dir: join(dir, 'clones') },
    });
    try {
      await openApp(run.page, app);
    } catch (e) {
      await run.close().catch(() => {});
      throw e;
    }
    return { ...run, app, remote };
  }

  async function openApp(page, app) {
    await page.locator('aside').getByTitle(app, { exact: true }).click();
    await page.locator('main h1', { hasText: 'Shop_App' }).waitFor();
    await page.getByRole('tab', { name: 'Deploy' }).click();
    await page.waitForFunction(() => document.querySelectorAll('select[name=server] option').length > 0);
  }

  const lines = (page) => page.getByTestId('log-line').allTextContents();
  const question = (page, text) => page.getByTestId('question').filter({ hasText: text });
  const addFiles = 'Add keelpost.yml (and .dockerignore, Dockerfile) to the project?';
  const commitPush = 'Commit and push them now?';

  test('a set-up from the form: its questions answered, its steps in the console', async () => {
    const { page, calls, close, app, remote } = await open();
    const server = page.getByLabel('Server');
    assert.deepEqual(await server.locator('option').allTextContents(), [
      'fra-1 (203.0.113.10)',
      'fra-2 (203.0.113.11)',
    ]);
    assert.equal(await page.getByLabel('Project name in Keelpost').inputValue(), 'shop-app');
    await server.selectOption('fra-2');
    await page.getByLabel('Only set up, do not build and deploy yet').check();
    await page.getByRole('button', { name: 'Start', exact: true }).click();

    await question(page, addFiles).waitFor();
    assert.ok(await page.getByRole('button', { name: 'Stop asking' }).isVisible());
    await page.getByRole('button', { name: 'Yes' }).click();
    await question(page, commitPush).waitFor();
    await page.getByRole('button', { name: 'Yes' }).click();
    await page.getByTestId('result').waitFor({ timeout: 60000 });

    assert.deepEqual(
      calls.filter(([m]) => m === 'StartSetup').map(([, a]) => a),
      [[{ dir: app, path: '', name: 'shop-app', server: 'fra-2', env: 'production', domain: '', no_deploy: true }]],
    );
    const commit = git(remote, 'rev-parse', 'main');
    assert.equal(git(remote, 'log', '-1', '--format=%s', 'main'), 'Add Keelpost deployment config');
    const log = await lines(page);
    const upTo6 = log.slice(
      0,
      log.includes('[6/10] Databases and caches') ? log.indexOf('[6/10] Databases and caches') : log.length,
    );
    assert.deepEqual(upTo6, [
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
      '  server: fra-2 (203.0.113.11)',
      '[4/10] Project and environment',
      '  created project shop-app',
      '  created environment production (production)',
      '[5/10] Upload the project',
      '  not needed: the builder fetches the commit from Git',
    ]);
    const bold = await page
      .getByTestId('log-line')
      .evaluateAll((els) => els.filter((el) => getComputedStyle(el).fontWeight === '600').map((el) => el.textContent));
    assert.deepEqual(
      bold,
      log.filter((l) => /^\[\d+\/10\] /.test(l)),
    );

    // What follows step 5 is for other steps to settle; the run ends in one result line.
    const result = page.getByTestId('result');
    const text = await result.textContent();
    const ok = text === 'Set up. Deploy it when you are ready.';
    assert.equal(await result.evaluate((el) => getComputedStyle(el).color), ok ? light.goodText : light.bad);
    await page.getByRole('button', { name: 'Start', exact: true }).waitFor();
    await close();
  });

  test('Stop asking: the question ends unanswered and the run as stopped', async () => {
    const { page, close, app, remote } = await open();
    const before = git(remote, 'rev-parse', 'main');
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await question(page, addFiles).waitFor();
    await page.getByRole('button', { name: 'Stop asking' }).click();
    const result = page.getByTestId('result');
    await result.waitFor({ timeout: 60000 });
    assert.equal(await result.textContent(), 'stopped');
    assert.equal(await result.evaluate((el) => getComputedStyle(el).color), light.bad);
    assert.equal(await page.getByTestId('prompt').count(), 0);
    await page.getByRole('button', { name: 'Start', exact: true }).waitFor();
    // Stopping said no: nothing was written or pushed.
    assert.equal(existsSync(join(app, 'keelpost.yml')), false);
    assert.equal(git(remote, 'rev-parse', 'main'), before);
    await close();
  });

  test('back on the project, and after a reload: the running set-up with its question', async () => {
    const { page, close, app } = await open();
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await question(page, addFiles).waitFor();
    const shown = await lines(page);

    const expectRunning = async () => {
      await question(page, addFiles).waitFor();
      assert.deepEqual(await lines(page), shown);
      assert.ok(await page.getByRole('button', { name: 'Stop asking' }).isEnabled());
      assert.equal(await page.getByRole('button', { name: 'Start', exact: true }).count(), 0);
    };
    await page.getByRole('button', { name: 'Servers', exact: true }).click();
    await page.getByTestId('deploy').waitFor({ state: 'detached' });
    await openApp(page, app);
    await expectRunning();
    await page.reload();
    await openApp(page, app);
    await expectRunning();

    // The question is still the run's own: answering it goes on with the set-up.
    await page.getByRole('button', { name: 'Yes' }).click();
    await question(page, commitPush).waitFor();
    assert.ok(existsSync(join(app, 'keelpost.yml')));
    await page.getByRole('button', { name: 'Stop asking' }).click();
    await page.getByTestId('result').waitFor({ timeout: 60000 });
    assert.equal(await page.getByTestId('result').textContent(), 'stopped');
    await close();
  });

  test('a page that missed the running set-up is told a deploy is already running', async () => {
    const { page, close, app } = await open();
    // A second page whose event stream is cut, open before the set-up starts.
    const late = await browser.context.newPage();
    await late.route('**/events?*', (route) => route.abort());
    await late.goto(page.url());
    await openApp(late, app);
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await question(page, addFiles).waitFor();

    await late.getByRole('button', { name: 'Start', exact: true }).click();
    const refused = late.getByTestId('result');
    await refused.waitFor();
    assert.equal(await refused.textContent(), 'a deploy is already running');
    assert.equal(await refused.evaluate((el) => getComputedStyle(el).color), light.bad);
    await late.close();

    // The running set-up was not touched.
    assert.ok(await question(page, addFiles).isVisible());
    await page.getByRole('button', { name: 'Stop asking' }).click();
    await page.getByTestId('result').waitFor({ timeout: 60000 });
    await close();
  });
});
