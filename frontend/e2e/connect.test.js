// Signing in and out against the panel double, with the real program over its loopback
// transport: what the connect view and the sidebar's connection row show, and what is left
// in the credentials file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, watchErrors } from './browser.js';
import { panelsimMissing, programMissing, recordCalls, startApp, startPanel } from './program.js';
import { defaultPanelAddress, panelAddressExample } from '../src/lib/settings.js';

const scenario = {
  tokens: [
    {
      token: 'good-token',
      actor: { id: 1, name: 'Ada Lovelace', email: 'ada@example.com' },
      organization: { id: 1, name: 'Analytical Engines' },
    },
    {
      token: 'revoked-token',
      revoked: true,
      actor: { id: 2, name: 'Old Laptop' },
      organization: { id: 1, name: 'Analytical Engines' },
    },
  ],
};

const red = 'rgb(197, 48, 48)';
const green = 'rgb(12, 138, 58)';

describe('connecting to a panel', { skip: programMissing || panelsimMissing }, () => {
  let work;
  let browser;
  let panel;
  let runs = 0;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'keelpost-connect-'));
    panel = await startPanel(join(work, 'panel'), scenario);
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    await panel?.stop();
    if (work) await rm(work, { recursive: true, force: true });
  });

  // The program with a fresh configuration and, when given, a saved login; the page opened
  // on it. Resolves once the start-up calls settled on a view.
  async function open(credentials = null) {
    const app = await startApp(join(work, `run-${++runs}`), { credentials });
    const page = await browser.context.newPage();
    const errors = watchErrors(page);
    const calls = recordCalls(page);
    await page.goto(app.url);
    await page.getByTestId('connection-dot').waitFor();
    await page.waitForFunction(() => document.querySelector('main h1') !== null);
    return {
      app,
      page,
      calls,
      ui: ui(page),
      async close() {
        await page.close();
        await app.stop();
        assert.deepEqual(errors, []);
      },
    };
  }

  const ui = (page) => ({
    heading: () => page.locator('main h1').textContent(),
    address: page.getByLabel('Panel address'),
    token: page.getByLabel('API token'),
    connect: page.getByRole('button', { name: 'Connect', exact: true }),
    error: page.getByTestId('connect-error'),
    card: page.getByTestId('connected'),
    row: async () => ({
      text: (await page.getByTestId('connection').textContent()).trim(),
      dot: await page.getByTestId('connection-dot').evaluate((e) => getComputedStyle(e).backgroundColor),
    }),
    cardText: () =>
      page
        .getByTestId('connected')
        .locator('dl > div')
        .evaluateAll((rows) =>
          rows.map((r) => [r.querySelector('dt').textContent.trim(), r.querySelector('dd').textContent.trim()]),
        ),
  });

  test('signed out at start: the form with the default address, and Connect waits for a token', async () => {
    const { page, ui, close } = await open();
    assert.equal(await ui.heading(), 'Your Keelpost panel');
    assert.deepEqual(await ui.row(), { text: 'Not connected', dot: red });
    assert.equal(await ui.address.inputValue(), defaultPanelAddress);
    assert.equal(await ui.address.getAttribute('placeholder'), panelAddressExample);
    assert.equal(await ui.token.getAttribute('type'), 'password');
    assert.equal(await ui.token.getAttribute('autocomplete'), 'off');
    assert.equal(await ui.token.inputValue(), '');
    assert.ok(await ui.connect.isDisabled());
    await ui.token.fill('x');
    assert.ok(await ui.connect.isEnabled());
    assert.equal(await page.getByTestId('saved-login-error').count(), 0);
    await close();
  });

  test('refused logins show their reason and keep the token; a good one signs in; signing out forgets it', async () => {
    const { app, page, calls, ui, close } = await open();

    for (const [address, token, want] of [
      ['', 'good-token', 'enter the panel address and a token'],
      [panel.url, 'not-a-token', 'UNAUTHORIZED: invalid or missing API token (HTTP 401)'],
      [panel.url, 'revoked-token', 'UNAUTHORIZED: this API token was revoked (HTTP 401)'],
    ]) {
      await ui.address.fill(address);
      await ui.token.fill(token);
      await ui.connect.click();
      await ui.error.waitFor();
      assert.equal((await ui.error.textContent()).trim(), want);
      assert.equal(await ui.token.inputValue(), token);
      assert.equal(await ui.address.inputValue(), address);
      assert.ok(await ui.connect.isEnabled());
      assert.deepEqual(await ui.row(), { text: 'Not connected', dot: red });
    }
    assert.deepEqual(
      calls.filter(([m]) => m === 'Login'),
      [
        ['Login', ['', 'good-token']],
        ['Login', [panel.url, 'not-a-token']],
        ['Login', [panel.url, 'revoked-token']],
      ],
    );
    assert.equal(existsSync(app.credentialsFile), false);

    await ui.token.fill('good-token');
    await ui.connect.click();
    await ui.card.waitFor();
    assert.deepEqual(await ui.cardText(), [
      ['Connected to', panel.url],
      ['Organization', 'Analytical Engines'],
      ['Signed in as', 'Ada Lovelace (ada@example.com)'],
    ]);
    assert.deepEqual(await ui.row(), { text: 'Analytical Engines', dot: green });
    assert.equal(
      (await page.getByText('The login is shared with').textContent()).trim(),
      'The login is shared with the keelpost command line tool on this computer.',
    );
    assert.deepEqual(JSON.parse(await readFile(app.credentialsFile, 'utf8')), {
      url: panel.apiURL,
      token: 'good-token',
    });

    await page.getByRole('button', { name: 'Open the panel' }).click();
    await waitFor(() => calls.some(([m]) => m === 'OpenPanel'));
    assert.deepEqual(
      calls.filter(([m]) => m === 'OpenPanel'),
      [['OpenPanel', ['/dashboard']]],
    );

    await page.getByRole('button', { name: 'Sign out' }).click();
    await ui.connect.waitFor();
    assert.equal(await ui.address.inputValue(), defaultPanelAddress);
    assert.equal(await ui.token.inputValue(), '');
    assert.equal(await ui.error.count(), 0);
    assert.deepEqual(await ui.row(), { text: 'Not connected', dot: red });
    assert.equal(existsSync(app.credentialsFile), false);
    await close();
  });

  test('a saved login the panel refuses: the form says so, keeps its address, and no view calls the panel', async () => {
    const { ui, page, calls, close } = await open({ url: panel.apiURL, token: 'revoked-token' });
    assert.equal(await ui.heading(), 'Your Keelpost panel');
    assert.deepEqual(await ui.row(), { text: 'Not connected', dot: red });
    const saved = page.getByTestId('saved-login-error');
    assert.equal(
      (await saved.textContent()).trim(),
      'The saved login no longer works: UNAUTHORIZED: this API token was revoked (HTTP 401)',
    );
    assert.equal(await ui.address.inputValue(), panel.url);
    await page.getByRole('button', { name: 'Servers', exact: true }).click();
    await page.getByTestId('not-connected').waitFor();
    await page.getByRole('button', { name: 'Connect to your panel' }).click();
    assert.deepEqual(
      calls.filter(([m]) => m === 'Call'),
      [],
    );
    // Signing in again with a good token replaces it.
    assert.equal(await ui.address.inputValue(), panel.url);
    await ui.token.fill('good-token');
    await ui.connect.click();
    await ui.card.waitFor();
    assert.equal(await saved.count(), 0);
    await close();
  });

  test('a saved login that works: the servers view, and the card on the connection row', async () => {
    const { page, ui, close } = await open({ url: panel.apiURL, token: 'good-token' });
    assert.equal(await ui.heading(), 'Servers');
    assert.deepEqual(await ui.row(), { text: 'Analytical Engines', dot: green });
    await page.getByTestId('connection').click();
    await ui.card.waitFor();
    assert.equal((await ui.cardText())[0][1], panel.url);
    await close();
  });

  test('a sign-out whose saved login cannot be removed says why and shows the form', async () => {
    const { app, page, ui, close } = await open({ url: panel.apiURL, token: 'good-token' });
    await page.getByTestId('connection').click();
    await ui.card.waitFor();
    // A folder in place of the file: removing it fails even for root.
    await rm(app.credentialsFile);
    await mkdir(join(app.credentialsFile, 'x'), { recursive: true });
    await writeFile(join(app.credentialsFile, 'x', 'y'), '');

    await page.getByRole('button', { name: 'Sign out' }).click();
    await ui.error.waitFor();
    assert.match(await ui.error.textContent(), /^remove .*credentials\.json: Is a directory$/);
    assert.deepEqual(await ui.row(), { text: 'Not connected', dot: red });
    assert.ok(await ui.connect.isVisible());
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
