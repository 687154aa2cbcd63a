// The connect and project views with a stand-in for the desktop window, for what the real
// program cannot be made to do on cue: answers that arrive late or out of order, and plans
// of every shape.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serveDist, watchErrors } from './browser.js';
import { cleanGit as clean, connected, installFake, project, signedOut } from './fake-window.js';

const root = '/home/dev/code';
const shop = project('shop', 'node', root, { git: true });

const basePlan = {
  path: '.',
  stack: 'node',
  framework: 'Node.js (express)',
  confidence: 'high',
  summary: 'Node.js (express) app.',
  services: [],
  processes: [],
  secrets: [],
  env: {},
  commands: {},
  files: { '.dockerignore': '.git\n', Dockerfile: 'FROM node:22-alpine\n' },
  config: {},
  warnings: [],
};
const analysis = (plan = {}, extra = {}) => ({
  plan: { ...basePlan, ...plan },
  keelpost_yml: 'version: 1\nstack: node\n',
  has_manifest: false,
  ...extra,
});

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

// Opens the page with `fake` and, unless `at` is null, the project `shop`.
async function open(fake, { at = shop } = {}) {
  const page = await browser.context.newPage();
  const errors = watchErrors(page);
  await installFake(page, {
    status: connected,
    projects: [shop],
    ...fake,
    answers: { GitStatus: clean, GitFetch: null, Analyze: analysis(), ...fake.answers },
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__calls.filter(([n]) => n === 'Status' || n === 'Projects').length === 2);
  if (at) {
    await page.locator('aside').getByTitle(at.path, { exact: true }).click();
    await page.locator('main h1', { hasText: at.name }).waitFor();
  }
  const close = page.close.bind(page);
  page.close = async (options) => {
    assert.deepEqual(errors, []);
    await close(options);
  };
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter(([c]) => c === n).map(([, a]) => a), name);
const held = (page) => page.evaluate(() => window.__held.map((h) => [h.name, h.args]));
const release = (page, i) => page.evaluate((i) => window.__held[i].go(), i);
const setFake = (page, fn, arg) => page.evaluate(`(${fn})(window.__fake, ${JSON.stringify(arg)})`);
const header = (page) => page.locator('main header');

describe('connect view', () => {
  test('Connect is busy while Login runs and free again after its refusal', async () => {
    const page = await open(
      { status: signedOut, hold: ['Login'], failures: { Login: 'enter the panel address and a token' } },
      { at: null },
    );
    const connect = page.getByRole('button', { name: 'Connect', exact: true });
    await page.getByLabel('API token').fill('tok');
    await connect.click();
    await page.waitForFunction(() => window.__held.length === 1);
    assert.ok(await connect.isDisabled());
    await release(page, 0);
    await page.getByTestId('connect-error').waitFor();
    assert.ok(await connect.isEnabled());
    assert.equal(await page.getByLabel('API token').inputValue(), 'tok');
    await page.close();
  });

  test('a connected status with no organisation still shows the card', async () => {
    const page = await open({ status: { ...connected, org: '' } }, { at: null });
    await page.getByTestId('connection').click();
    const card = page.getByTestId('connected');
    await card.waitFor();
    assert.deepEqual(
      await card
        .locator('dd')
        .allTextContents()
        .then((t) => t.map((s) => s.trim())),
      ['https://panel.test', '', 'Ada'],
    );
    await page.close();
  });
});

describe('project header', () => {
  for (const [name, git, enabled] of [
    ['clean, nothing ahead', clean, false],
    ['only commits to push', { ...clean, ahead: 2 }, true],
    ['only changes', { ...clean, changes: [' M a.js', '?? b.js'] }, true],
  ]) {
    test(`Commit & push with ${name}: ${enabled ? 'enabled' : 'disabled'}`, async () => {
      const page = await open({ answers: { GitStatus: git } });
      const button = header(page).getByRole('button', { name: 'Commit & push' });
      await header(page).getByTestId('branch').waitFor();
      assert.equal(await button.isEnabled(), enabled);
      await page.close();
    });
  }

  test('a pull that writes nothing says "Up to date."; a failing one shows Git’s words and frees the button', async () => {
    const page = await open({ answers: { GitStatus: { ...clean, behind: 1 }, GitPull: '' } });
    const pull = header(page).getByRole('button', { name: 'Pull' });
    await header(page).getByText('1 to pull').waitFor();
    await pull.click();
    await page.getByTestId('git-output').getByText('Up to date.', { exact: true }).waitFor();

    const colour = () => page.getByTestId('git-output').evaluate((e) => getComputedStyle(e).color);
    assert.notEqual(await colour(), 'rgb(197, 48, 48)');

    await setFake(page, (f) => (f.failures = { GitPull: 'fatal: Not possible to fast-forward, aborting.' }));
    await pull.click();
    await page.getByTestId('git-output').getByText('fatal: Not possible to fast-forward, aborting.').waitFor();
    assert.ok(await pull.isEnabled());
    assert.equal(await colour(), 'rgb(197, 48, 48)');

    // The result floats over the tabs rather than pushing them down, and goes when dismissed.
    const tabsTop = () => page.getByRole('tablist').evaluate((e) => e.getBoundingClientRect().top);
    const withOutput = await tabsTop();
    await page.getByTestId('git-result').getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await page.getByTestId('git-result').count(), 0);
    assert.equal(await tabsTop(), withOutput);
    await page.close();
  });

  test('at the window’s minimum width the header keeps its one row, its buttons named by tooltip', async () => {
    const page = await open({
      answers: {
        GitStatus: { ...clean, branch: 'feature/a-rather-long-branch-name', ahead: 3, behind: 2, changes: [' M a.js'] },
      },
    });
    await header(page).getByText('3 to push').waitFor();
    const height = () => header(page).evaluate((e) => e.getBoundingClientRect().height);
    const centres = (selector) =>
      header(page)
        .locator(selector)
        .evaluateAll((els) =>
          els.map((e) => Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2)),
        );
    const wide = await height();
    await page.setViewportSize({ width: 900, height: 600 });
    assert.equal(await height(), wide);
    // The name and its chips share a line; the buttons share another centre, beside them.
    assert.equal(new Set(await centres('h1, .chip')).size, 1);
    assert.equal(new Set(await centres('button')).size, 1);
    for (const name of ['Pull', 'Commit & push', 'Open in your editor', 'Show in the file manager']) {
      const button = header(page).getByRole('button', { name, exact: true });
      assert.ok(await button.isVisible(), name);
      assert.ok(await button.getAttribute('title'), name);
    }
    await page.close();
  });

  test('a slow fetch does not hold back the Git state; its news shows once it is done', async () => {
    const page = await open({ hold: ['GitFetch'], answers: { GitStatus: { ...clean, changes: ['?? new.txt'] } } });
    await header(page).getByText('1 changed').waitFor();
    assert.deepEqual(await held(page), [['GitFetch', [shop.path]]]);
    await setFake(page, (f) => (f.answers.GitStatus = { ...f.answers.GitStatus, behind: 1 }));
    await release(page, 0);
    await header(page).getByText('1 to pull').waitFor();
    await page.close();
  });
});

describe('analysis panel', () => {
  test('an unknown stack offers neither the files nor Deploy', async () => {
    const page = await open({
      answers: {
        Analyze: analysis({
          stack: 'unknown',
          framework: '',
          confidence: 'none',
          summary: 'Keelpost could not recognize this project.',
          files: {},
        }),
      },
    });
    await page.getByTestId('plan').waitFor();
    assert.equal(await page.getByTestId('plan-kind').textContent(), 'unknown · confidence none');
    assert.equal(await page.getByRole('button', { name: /^Add keelpost\.yml/ }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Deploy…' }).count(), 0);
    await page.close();
  });

  test('a project with its manifest: the chip, and keelpost.yml still previewed', async () => {
    const page = await open({ answers: { Analyze: analysis({ files: {} }, { has_manifest: true }) } });
    await page.getByText('keelpost.yml is in the project').waitFor();
    assert.equal(await page.getByRole('button', { name: /^Add keelpost\.yml/ }).count(), 0);
    await page.getByTestId('files').getByRole('button', { name: 'keelpost.yml' }).click();
    assert.equal(await page.getByTestId('file-preview').textContent(), 'version: 1\nstack: node\n');
    await page.getByRole('button', { name: 'Deploy…' }).click();
    assert.equal(await page.getByRole('tab', { name: 'Deploy' }).getAttribute('aria-selected'), 'true');
    await page.close();
  });

  test('services, processes and secrets as the plan lists them', async () => {
    const page = await open({
      answers: {
        Analyze: analysis({
          services: [{ type: 'postgresql', binding: 'db', reason: 'DB_CONNECTION=pgsql' }],
          processes: [
            { name: 'worker', command: 'php artisan queue:work', reason: 'x' },
            { name: 'scheduler', reason: 'y' },
          ],
          secrets: [
            { name: 'APP_KEY', source: 'generate', required: true },
            { name: 'DB_PASSWORD', source: 'binding', required: true },
            { name: 'MAIL_KEY', source: 'ask', required: false },
            { name: 'ODD', source: 'vault', required: true },
          ],
        }),
      },
    });
    const text = (id) =>
      page
        .getByTestId(id)
        .locator('li')
        .allInnerTexts()
        .then((t) => t.map((s) => s.replace(/\s+/g, ' ').trim()));
    await page.getByTestId('plan').waitFor();
    assert.deepEqual(await text('services'), ['postgresql DB_CONNECTION=pgsql']);
    assert.deepEqual(await text('processes'), ['worker php artisan queue:work', 'scheduler']);
    assert.deepEqual(await text('secrets'), [
      'APP_KEY generated by Keelpost',
      'DB_PASSWORD from the database / cache',
      'MAIL_KEY you set it · optional',
      'ODD vault',
    ]);
    await page.close();
  });

  test('empty sections say so, and each card is as tall as its own list', async () => {
    const secrets = Array.from({ length: 12 }, (_, i) => ({ name: `SECRET_${i}`, source: 'ask', required: true }));
    const page = await open({ answers: { Analyze: analysis({ services: [], processes: [], secrets }) } });
    await page.getByTestId('plan').waitFor();
    assert.equal(
      (await page.getByTestId('services').innerText()).replace(/\s+/g, ' ').trim(),
      'Databases and caches None needed.',
    );
    assert.equal(
      (await page.getByTestId('processes').innerText()).replace(/\s+/g, ' ').trim(),
      'Processes None besides the app itself.',
    );
    const height = (id) => page.getByTestId(id).evaluate((e) => e.getBoundingClientRect().height);
    assert.ok((await height('processes')) < (await height('secrets')) / 3);
    await page.close();
  });

  test('a manifest that cannot be read: open it in Files, fix it, analyse again', async () => {
    const manifest = `${shop.path}/keelpost.yml`;
    const page = await open({
      failures: { Analyze: 'keelpost.yml: line 2, column 6: mapping values are not allowed in this context' },
      dirs: { [shop.path]: [{ name: 'keelpost.yml', path: manifest, dir: false, size: 20 }] },
      files: { [manifest]: { text: 'version: 1\nweb: a: b\n', binary: false, truncated: false, secret: false } },
    });
    const note = page.getByRole('alert');
    await note.getByText('keelpost.yml: line 2').waitFor();
    await note.getByRole('button', { name: 'Open keelpost.yml in Files' }).click();
    assert.equal(await page.getByRole('tab', { name: 'Files' }).getAttribute('aria-selected'), 'true');
    assert.equal(await page.getByLabel('File text').inputValue(), 'version: 1\nweb: a: b\n');
    assert.equal(
      await page.getByTestId('tree').getByRole('button', { name: 'keelpost.yml' }).getAttribute('aria-current'),
      'true',
    );

    await page.getByRole('tab', { name: 'Analysis' }).click();
    await setFake(page, (f) => (f.failures = {}));
    await page.getByRole('button', { name: 'Analyze again' }).click();
    await page.getByTestId('plan').waitFor();
    assert.equal(await page.getByTestId('analysis-error').count(), 0);
    assert.equal((await calls(page, 'Analyze')).length, 2);
    await page.close();
  });

  test('any other analysis failure offers only to analyse again', async () => {
    const page = await open({ failures: { Analyze: 'open /home/dev/code/shop: permission denied' } });
    const note = page.getByRole('alert');
    await note.getByText('permission denied').waitFor();
    assert.deepEqual(
      await note
        .getByRole('button')
        .allInnerTexts()
        .then((t) => t.map((s) => s.trim())),
      ['Analyze again'],
    );
    await page.close();
  });

  test('choosing an app re-runs the analysis there, and the choice stays to get back', async () => {
    const whole = analysis({
      path: 'api',
      stack: 'laravel',
      framework: 'Laravel 11',
      candidates: [
        { path: 'web', stack: 'nextjs', framework: 'Next.js 14' },
        { path: 'tools', stack: 'go' },
      ],
    });
    const page = await open({ answers: { Analyze: whole } });
    const choice = page.getByRole('combobox');
    await choice.waitFor();
    assert.deepEqual(await choice.locator('option').allTextContents(), [
      '(whole folder)',
      'web — Next.js 14',
      'tools — go',
    ]);

    await setFake(
      page,
      (f) =>
        (f.answers.Analyze = {
          ...f.answers.Analyze,
          plan: {
            ...f.answers.Analyze.plan,
            path: 'web',
            stack: 'nextjs',
            framework: 'Next.js 14',
            candidates: undefined,
          },
        }),
    );
    await choice.selectOption('web');
    await page.getByTestId('plan-kind').getByText('Next.js 14').waitFor();
    assert.equal(await choice.inputValue(), 'web');

    await setFake(page, (f, w) => (f.answers.Analyze = w), whole);
    await choice.selectOption('');
    await page.getByTestId('plan-kind').getByText('Laravel 11').waitFor();
    assert.deepEqual(await calls(page, 'Analyze'), [
      [shop.path, ''],
      [shop.path, 'web'],
      [shop.path, ''],
    ]);
    await page.close();
  });

  test('a failing write shows its reason and keeps the plan; the button works again', async () => {
    const page = await open({ failures: { WriteFiles: 'refusing to write outside the project: ../x' } });
    const add = page.getByRole('button', { name: /^Add keelpost\.yml/ });
    await add.click();
    await page.getByTestId('analysis-error').getByText('refusing to write outside the project: ../x').waitFor();
    assert.ok(await page.getByTestId('plan').isVisible());
    assert.ok(await add.isEnabled());
    assert.equal(await page.getByTestId('written').count(), 0);
    await page.close();
  });
});

describe('files panel', () => {
  const a = `${shop.path}/a.txt`;
  const b = `${shop.path}/b.txt`;
  const files = {
    dirs: {
      [shop.path]: [
        { name: 'a.txt', path: a, dir: false, size: 3 },
        { name: 'b.txt', path: b, dir: false, size: 3 },
      ],
    },
    files: {
      [a]: { text: 'text of a', binary: false, truncated: false, secret: false },
      [b]: { text: 'text of b', binary: false, truncated: false, secret: false },
    },
    answers: { SaveFile: null },
  };

  for (const [order, first, second] of [
    ['the first answers last', 1, 0],
    ['the first answers first', 0, 1],
  ]) {
    test(`a file opened while another loads gets only its own text (${order})`, async () => {
      const page = await open({ ...files, hold: ['ReadFile'] });
      await page.getByRole('tab', { name: 'Files' }).click();
      const tree = page.getByTestId('tree');
      await tree.getByRole('button', { name: 'a.txt' }).click();
      await tree.getByRole('button', { name: 'b.txt' }).click();
      await page.waitForFunction(() => window.__held.length === 2);
      await release(page, first);
      await release(page, second);
      const editor = page.getByLabel('File text');
      await editor.waitFor();
      // Both answers were handed over above; one more turn of the page's event loop and any
      // stray write of the older one has landed.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      assert.equal(await editor.inputValue(), 'text of b');
      assert.equal(await page.getByTestId('open-path').textContent(), 'b.txt');
      await editor.press('Control+s');
      await page.getByTestId('notice').waitFor();
      assert.deepEqual(await calls(page, 'SaveFile'), [[b, 'text of b']]);
      await page.close();
    });
  }

  test('a failed save shows its reason over the kept text; leaving the tab and coming back reads the tree again', async () => {
    const page = await open({ ...files, failures: { SaveFile: 'open /home/dev/code/shop/a.txt: permission denied' } });
    await page.getByRole('tab', { name: 'Files' }).click();
    await page.getByTestId('tree').getByRole('button', { name: 'a.txt' }).click();
    const editor = page.getByLabel('File text');
    await editor.fill('new text');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByTestId('file-error').getByText('permission denied').waitFor();
    assert.equal(await editor.inputValue(), 'new text');

    page.once('dialog', (d) => d.accept());
    await page.getByRole('tab', { name: 'Analysis' }).click();
    await page.getByRole('tab', { name: 'Files' }).click();
    await page.getByTestId('tree').getByRole('button', { name: 'a.txt' }).waitFor();
    assert.deepEqual(await calls(page, 'ListDir'), [[shop.path], [shop.path]]);
    assert.ok(await page.getByText('Choose a file').isVisible());
    await page.close();
  });

  describe('unsaved edits are asked about before they go', () => {
    const other = project('blog', 'static', root);
    for (const [way, leave, arrived] of [
      [
        'another file',
        (page) => page.getByTestId('tree').getByRole('button', { name: 'b.txt' }).click(),
        (page) => page.getByTestId('open-path').getByText('b.txt').waitFor(),
      ],
      [
        'another tab',
        (page) => page.getByRole('tab', { name: 'Deploy' }).click(),
        (page) => page.getByRole('tab', { name: 'Deploy', selected: true }).waitFor(),
      ],
      [
        'another project',
        (page) => page.locator('aside').getByTitle(other.path, { exact: true }).click(),
        (page) => page.locator('main h1', { hasText: 'blog' }).waitFor(),
      ],
      [
        'another view',
        (page) => page.getByRole('button', { name: 'Services', exact: true }).click(),
        (page) => page.locator('main h1', { hasText: 'Shared services' }).waitFor(),
      ],
    ]) {
      test(way, async () => {
        const page = await open({ ...files, projects: [shop, other], answers: { ...files.answers, Call: [] } });
        const dialogs = [];
        let agree = false;
        page.on('dialog', (d) => {
          dialogs.push(d.message());
          agree ? d.accept() : d.dismiss();
        });
        await page.getByRole('tab', { name: 'Files' }).click();
        await page.getByTestId('tree').getByRole('button', { name: 'a.txt' }).click();
        const editor = page.getByLabel('File text');
        await editor.fill('edited a');

        await leave(page);
        assert.deepEqual(dialogs, ['Discard your unsaved changes to a.txt?']);
        assert.equal(await editor.inputValue(), 'edited a');
        assert.equal(await page.getByTestId('open-path').textContent(), 'a.txt');

        agree = true;
        await leave(page);
        await arrived(page);
        assert.equal(dialogs.length, 2);
        await page.close();
      });
    }

    test('closing the window', async () => {
      const page = await open({ ...files, answers: { ...files.answers } });
      await page.getByRole('tab', { name: 'Files' }).click();
      await page.getByTestId('tree').getByRole('button', { name: 'a.txt' }).click();
      const editor = page.getByLabel('File text');
      // Typed, as a person would: browsers let a page hold its close only after a real input.
      await editor.fill('edited ');
      await editor.press('a');
      // The page holds the close; the window (here the browser) puts the question.
      const asked = page.waitForEvent('dialog');
      await page.close({ runBeforeUnload: true });
      const dialog = await asked;
      assert.equal(dialog.type(), 'beforeunload');
      await dialog.dismiss();
      assert.equal(page.isClosed(), false);
      assert.equal(await editor.inputValue(), 'edited a');

      // Saved, nothing holds it.
      await editor.press('Control+s');
      await page.getByTestId('notice').waitFor();
      page.on('dialog', (d) => assert.fail(`asked ${d.type()} after saving`));
      const closed = page.waitForEvent('close');
      await page.close({ runBeforeUnload: true });
      await closed;
    });

    test('nothing is asked once the edit is saved, or when it was undone', async () => {
      const page = await open({ ...files, answers: { ...files.answers } });
      const dialogs = [];
      page.on('dialog', (d) => {
        dialogs.push(d.message());
        d.dismiss();
      });
      await page.getByRole('tab', { name: 'Files' }).click();
      await page.getByTestId('tree').getByRole('button', { name: 'a.txt' }).click();
      const editor = page.getByLabel('File text');
      await editor.fill('edited a');
      await editor.press('Control+s');
      await page.getByTestId('notice').waitFor();
      await page.getByTestId('tree').getByRole('button', { name: 'b.txt' }).click();
      await page.getByTestId('open-path').getByText('b.txt').waitFor();
      await editor.fill('changed, then back');
      await editor.fill('text of b');
      await page.getByRole('tab', { name: 'Analysis' }).click();
      await page.getByRole('tab', { name: 'Analysis', selected: true }).waitFor();
      assert.deepEqual(dialogs, []);
      await page.close();
    });
  });
});
