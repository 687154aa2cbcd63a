// A local project in the real program over its loopback transport: its analysis and the
// files Keelpost adds, its files in the editor, and Git against a bare remote on disk.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, watchErrors } from './browser.js';
import { programMissing, recordCalls, startApp } from './program.js';

const author = {
  GIT_AUTHOR_NAME: 'Test Author',
  GIT_AUTHOR_EMAIL: 'author@example.com',
  GIT_COMMITTER_NAME: 'Test Author',
  GIT_COMMITTER_EMAIL: 'author@example.com',
};

function git(cwd, ...args) {
  return execFileSync('git', args, {
    cwd,
    env: { ...process.env, ...author, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' },
    encoding: 'utf8',
  }).trim();
}

async function writeTree(dir, files) {
  for (const [name, content] of Object.entries(files)) {
    await mkdir(join(dir, name, '..'), { recursive: true });
    await writeFile(join(dir, name), content);
  }
}

const serverJs = "const express = require('express');\nexpress().listen(process.env.PORT);\n";

describe('a project in the real program', { skip: programMissing }, () => {
  let work;
  let code;
  let shop;
  let remote;
  let browser;
  let runs = 0;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'keelpost-project-'));
    code = join(work, 'code');
    shop = join(code, 'shop');
    remote = join(work, 'remote.git');
    await writeTree(shop, {
      'package.json': JSON.stringify({
        name: 'shop',
        dependencies: { express: '^4.19.0' },
        scripts: { start: 'node server.js' },
      }),
      'server.js': serverJs,
      '.env': 'SESSION_SECRET=local\n',
      '.gitignore': 'node_modules\n.env\n',
      'node_modules/left-pad/index.js': 'module.exports = 1;\n',
      'logo.png': Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d]),
      'big.log': 'a line of a long log\n'.repeat(30000),
    });
    await writeTree(join(code, 'site'), { 'index.html': '<h1>hi</h1>\n' });
    git(work, 'init', '--quiet', '--bare', '-b', 'main', remote);
    git(shop, 'init', '--quiet', '-b', 'main');
    git(shop, 'add', '-A');
    git(shop, 'commit', '--quiet', '-m', 'First');
    git(shop, 'remote', 'add', 'origin', remote);
    git(shop, 'push', '--quiet', '-u', 'origin', 'main');
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  async function open(name) {
    const app = await startApp(join(work, `run-${++runs}`), {
      config: { folders: [code], clone_dir: join(work, 'clones') },
      env: { ...author, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' },
    });
    const page = await browser.context.newPage();
    const errors = watchErrors(page);
    const calls = recordCalls(page);
    await page.goto(app.url);
    await page.locator('main h1', { hasText: 'Your Keelpost panel' }).waitFor();
    await page.locator('aside').getByTitle(join(code, name), { exact: true }).click();
    await page.locator('main h1', { hasText: name }).waitFor();
    return {
      page,
      calls,
      count: (method, ...args) => calls.filter(([m, a]) => m === method && args.every((v, i) => a[i] === v)).length,
      async close() {
        await page.close();
        await app.stop();
        assert.deepEqual(errors, []);
      },
    };
  }

  const header = (page) => page.locator('main header');
  const chips = (page) =>
    header(page)
      .locator('.chip')
      .allTextContents()
      .then((t) => t.map((s) => s.trim()));
  const tab = (page, name) => page.getByRole('tab', { name });

  test('analysis, adding keelpost.yml, editing a file, commit and push, pull', async () => {
    const { page, calls, count, close } = await open('shop');
    const head = git(shop, 'rev-parse', '--short', 'HEAD');
    await header(page).getByTestId('branch').waitFor();
    assert.deepEqual(await chips(page), [`main · ${head}`]);
    const commitPush = header(page).getByRole('button', { name: 'Commit & push' });
    assert.ok(await commitPush.isDisabled(), 'nothing to commit or push');
    assert.equal(await header(page).getByRole('button', { name: 'Pull' }).getAttribute('title'), 'git pull');

    // What Keelpost found.
    const plan = page.getByTestId('plan');
    await plan.waitFor();
    assert.equal(await page.getByTestId('plan-kind').textContent(), 'Node.js (express) · confidence high');
    assert.equal(await page.getByTestId('summary').textContent(), 'Node.js (express) app.');
    assert.match(await page.getByTestId('warnings').textContent(), /The web port is not published yet/);
    assert.equal((await page.getByTestId('services').locator('p').textContent()).trim(), 'None needed.');
    const add = plan.getByRole('button', { name: /^Add keelpost\.yml/ });
    assert.equal((await add.textContent()).trim(), 'Add keelpost.yml + .dockerignore, Dockerfile');
    assert.ok(await plan.getByRole('button', { name: 'Deploy…' }).isEnabled());

    // Previews of the files, one at a time.
    const filesCard = page.getByTestId('files');
    assert.deepEqual(
      (await filesCard.locator('button').allTextContents()).map((s) => s.trim()),
      ['keelpost.yml', '.dockerignore', 'Dockerfile'],
    );
    await filesCard.getByRole('button', { name: 'Dockerfile' }).click();
    assert.match(
      await page.getByTestId('file-preview').textContent(),
      /^# Generated by Keelpost for a Node\.js app\.\nFROM node:/,
    );
    await filesCard.getByRole('button', { name: 'keelpost.yml' }).click();
    assert.match(await page.getByTestId('file-preview').textContent(), /\nstack: node\n/);
    await filesCard.getByRole('button', { name: 'keelpost.yml' }).click();
    assert.equal(await page.getByTestId('file-preview').count(), 0);
    assert.ok(await filesCard.getByText('Click a file to see it. Nothing is changed until you add them.').isVisible());

    // Adding them: the manifest chip, the sidebar's badge and Git's view of the change.
    await add.click();
    await page.getByText('keelpost.yml is in the project').waitFor();
    assert.equal(
      (await page.getByTestId('written').textContent()).trim(),
      'Added .dockerignore, Dockerfile, keelpost.yml. Commit and push them to deploy from Git.',
    );
    const entry = page.locator('aside').getByTitle(shop, { exact: true });
    await entry.getByTitle('has keelpost.yml').waitFor();
    for (const f of ['.dockerignore', 'Dockerfile', 'keelpost.yml']) assert.ok(existsSync(join(shop, f)), f);
    await header(page).getByText('3 changed').waitFor();
    assert.ok(await commitPush.isEnabled());
    const analyses = count('Analyze');

    // The files tab: the tree, an edit saved with the button and with the shortcut.
    await tab(page, 'Files').click();
    const tree = page.getByTestId('tree');
    await tree.getByRole('button', { name: 'server.js' }).waitFor();
    const rows = async () => (await tree.locator('button').allTextContents()).map((s) => s.trim());
    assert.deepEqual(await rows(), [
      'node_modules',
      '.dockerignore',
      '.env',
      '.gitignore',
      'big.log',
      'Dockerfile',
      'keelpost.yml',
      'logo.png',
      'package.json',
      'server.js',
    ]);
    const nodeModules = tree.getByRole('button', { name: 'node_modules' });
    assert.match(await nodeModules.locator('span').last().getAttribute('class'), /\bmuted\b/);
    await nodeModules.click();
    await tree.getByRole('button', { name: 'left-pad' }).waitFor();
    assert.equal(await tree.getByRole('button', { name: 'left-pad' }).evaluate((b) => b.style.paddingLeft), '22px');
    await nodeModules.click();
    assert.equal(await tree.getByRole('button', { name: 'left-pad' }).count(), 0);
    await nodeModules.click();
    await tree.getByRole('button', { name: 'left-pad' }).waitFor();
    assert.equal(count('ListDir', join(shop, 'node_modules')), 1);

    const editor = page.getByLabel('File text');
    const save = page.getByRole('button', { name: 'Save', exact: true });
    await tree.getByRole('button', { name: 'server.js' }).click();
    await editor.waitFor();
    assert.equal(await page.getByTestId('open-path').textContent(), 'server.js');
    assert.equal(await editor.inputValue(), serverJs);
    assert.ok(await save.isDisabled());
    await editor.press('Control+End');
    await editor.pressSequentially('// changed\n');
    assert.ok(await save.isEnabled());
    await save.click();
    await page.getByTestId('notice').waitFor();
    assert.equal(await page.getByTestId('notice').textContent(), 'Saved.');
    assert.ok(await save.isDisabled());
    assert.equal(await readFile(join(shop, 'server.js'), 'utf8'), serverJs + '// changed\n');
    await editor.pressSequentially('// again\n');
    assert.ok(await save.isEnabled());
    await editor.press('Control+s');
    await eventually(
      async () => (await readFile(join(shop, 'server.js'), 'utf8')) === serverJs + '// changed\n// again\n',
    );
    await eventually(() => save.isDisabled());

    // A local environment file, a binary one and one too long to edit.
    await tree.getByRole('button', { name: '.env', exact: true }).click();
    await page.getByTestId('secret-warning').waitFor();
    assert.equal(
      (await page.getByTestId('secret-warning').textContent()).trim(),
      'A local .env file: it is never uploaded. Set these values as secrets in Keelpost instead.',
    );
    assert.equal(await page.getByTestId('notice').count(), 0);
    await tree.getByRole('button', { name: 'logo.png' }).click();
    await page.getByText('A binary file; not shown.').waitFor();
    assert.equal(await editor.count(), 0);
    assert.equal(await save.count(), 0);
    await tree.getByRole('button', { name: 'big.log' }).click();
    await page.getByTestId('truncated').waitFor();
    assert.equal(await editor.getAttribute('readonly'), '');
    assert.equal(await save.count(), 0);
    assert.equal((await editor.inputValue()).length, 512 * 1024);
    const before = calls.length;
    await editor.press('Control+s');
    // The next file opened is the page's next call; a save would have gone out before it.
    await tree.getByRole('button', { name: 'logo.png' }).click();
    await page.getByText('A binary file; not shown.').waitFor();
    assert.deepEqual(calls.slice(before), [['ReadFile', [join(shop, 'logo.png')]]]);

    // Back on the analysis: kept as it was, not read again.
    await tab(page, 'Analysis').click();
    assert.ok(await page.getByText('keelpost.yml is in the project').isVisible());
    assert.equal(count('Analyze'), analyses);

    // Commit and push everything to the bare remote. Saving a file does not ask Git again.
    assert.ok(await header(page).getByText('3 changed').isVisible());
    await commitPush.click();
    const message = page.getByPlaceholder('What changed? (commit message)');
    assert.ok(await message.evaluate((e) => e === document.activeElement), 'the message field has the focus');
    const submit = page.getByTestId('commit-form').getByRole('button', { name: 'Commit & push' });
    assert.ok(await submit.isDisabled());
    await message.fill('Add Keelpost files');
    await message.press('Enter');
    await page.getByTestId('git-output').getByText('Committed and pushed.').waitFor();
    assert.equal(await page.getByTestId('commit-form').count(), 0);
    await page.waitForFunction(() => !document.querySelector('main header').textContent.includes('changed'));
    assert.equal(git(remote, 'log', '-1', '--format=%s', 'main'), 'Add Keelpost files');
    assert.equal(git(remote, 'show', 'main:server.js'), (serverJs + '// changed\n// again').trim());
    assert.deepEqual(await chips(page), [`main · ${git(shop, 'rev-parse', '--short', 'HEAD')}`]);

    // Someone else pushes; the next visit fetches and offers the pull.
    const other = join(work, 'other');
    git(work, 'clone', '--quiet', remote, other);
    await writeFile(join(other, 'README.md'), '# shop\n');
    git(other, 'add', '-A');
    git(other, 'commit', '--quiet', '-m', 'Readme');
    git(other, 'push', '--quiet', 'origin', 'main');
    await page.locator('aside').getByTitle(join(code, 'site'), { exact: true }).click();
    await entry.click();
    await header(page).getByText('1 to pull').waitFor();
    await header(page).getByRole('button', { name: 'Pull' }).click();
    await page
      .getByTestId('git-output')
      .getByText(/Fast-forward/)
      .waitFor();
    await page.waitForFunction(() => !document.querySelector('main header').textContent.includes('to pull'));
    assert.ok(existsSync(join(shop, 'README.md')));
    await close();
  });

  test('a push that fails keeps the message and shows Git’s words; the commit stays to push', async () => {
    const lost = join(work, 'lost.git');
    git(shop, 'remote', 'set-url', 'origin', lost);
    try {
      await writeFile(join(shop, 'server.js'), serverJs + '// offline\n');
      const { page, close } = await open('shop');
      await header(page).getByText('1 changed').waitFor();
      await header(page).getByRole('button', { name: 'Commit & push' }).click();
      const message = page.getByPlaceholder('What changed? (commit message)');
      await message.fill('Offline change');
      await page.getByTestId('commit-form').getByRole('button', { name: 'Commit & push' }).click();
      const output = page.getByTestId('git-output');
      await output.waitFor();
      assert.match(await output.textContent(), /lost\.git' does not appear to be a git repository/);
      assert.equal(await message.inputValue(), 'Offline change');
      // The commit was made before the push failed: nothing changed, one to push.
      await header(page).getByText('1 to push').waitFor();
      assert.equal(await header(page).getByText('changed').count(), 0);
      assert.ok(await header(page).getByRole('button', { name: 'Commit & push' }).isEnabled());
      await close();
    } finally {
      git(shop, 'remote', 'set-url', 'origin', remote);
    }
  });

  test('a folder without Git: the "no Git" chip and no Git buttons', async () => {
    const { page, close } = await open('site');
    const chip = header(page).getByText('no Git');
    await chip.waitFor();
    assert.equal(await chip.getAttribute('title'), 'Without Git the folder is uploaded as a zip');
    assert.equal(await header(page).getByRole('button', { name: 'Pull' }).count(), 0);
    assert.equal(await header(page).getByRole('button', { name: 'Commit & push' }).count(), 0);
    await page.getByTestId('plan').waitFor();
    assert.equal(await page.getByTestId('plan-kind').textContent(), 'Static website · confidence high');
    await close();
  });
});

async function eventually(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`still not so after ${ms} ms: ${check}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
