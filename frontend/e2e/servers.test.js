// The servers view and its firewall panel against the panel double, with the real program over
// its loopback transport: what each card shows, and rules listed, added and removed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './browser.js';
import { openSignedIn, panelsimMissing, programMissing } from './program.js';

const hoursAgo = (h) => new Date(Date.now() - h * 3600e3).toISOString();

const scenario = () => ({
  tokens: [{ token: 'good-token', actor: { id: 1, name: 'Ada' }, organization: { id: 1, name: 'Engines' } }],
  servers: [
    { id: 1, name: 'fra-1', primary_ip: '203.0.113.10', status: 'online', last_seen_at: hoursAgo(0) },
    { id: 'b7', name: 'fra-2', primary_ip: '203.0.113.11', status: 'offline', last_seen_at: hoursAgo(3) },
    { id: 3, name: 'ams-edge', primary_ip: '198.51.100.7', status: 'offline', last_seen_at: null },
  ],
  agents: [
    { server_id: 1, revoked_at: null, roles: ['old'], metrics: { cpu_usage: 1, memory_usage: 1, disk_usage: 1 } },
    {
      server_id: 1,
      revoked_at: null,
      roles: ['builder', 'runtime'],
      metrics: { cpu_usage: 74.6, memory_usage: 89.4, disk_usage: 90 },
    },
    { server_id: 1, revoked_at: '2025-01-01T00:00:00Z', roles: ['revoked'], metrics: { cpu_usage: 99 } },
    { server_id: 'b7', revoked_at: null, roles: ['runtime'], metrics: { cpu_usage: 12.2, memory_usage: null } },
    {
      server_id: 3,
      revoked_at: '2025-01-01T00:00:00Z',
      roles: ['edge'],
      metrics: { cpu_usage: 50, memory_usage: 50, disk_usage: 50 },
    },
  ],
  services: [
    { name: 'pg-main', type: 'postgresql', server_id: 1, status: 'running', binding_count: 2 },
    { name: 'search', type: 'meilisearch', server_id: 1, status: 'failed' },
    { name: 'redis-main', type: 'redis', server_id: 'b7', status: 'running', binding_count: 1 },
  ],
  nodes: [
    {
      server_id: 1,
      mesh: { address: '10.90.0.1', peers: [{ server: 'fra-2', connected: true }, { connected: false }] },
    },
    { server_id: 'b7', mesh: { address: '10.90.0.2', peers: [] } },
  ],
  firewall_rules: [
    { id: 1, server_id: null, action: 'allow', text: 'allow in tcp 22 from anywhere', comment: 'SSH' },
    { id: 2, server_id: 1, action: 'deny', text: 'deny in any from 192.0.2.0/24', comment: '' },
    { id: 3, server_id: 'b7', action: 'allow', text: 'allow in tcp 80 from anywhere', comment: '' },
  ],
  firewalls: {
    1: {
      state: { error: null, available: true, applied_at: hoursAgo(2) },
      services: [
        { name: 'pg-main', mesh_port: 5432, allowed: ['fra-2', 'ams-edge'] },
        { name: 'search', mesh_port: 7700, allowed: [] },
      ],
    },
    b7: { state: { error: 'iptables-restore failed', available: true, applied_at: hoursAgo(1) }, services: [] },
    3: { state: { error: 'the agent is offline', available: false, applied_at: null }, services: [] },
  },
});

// Fills (dots, bars) in the theme's colours; text in their darker shades, readable on white.
const light = {
  good: 'rgb(12, 138, 58)',
  warn: 'rgb(183, 121, 31)',
  bad: 'rgb(197, 48, 48)',
  line: 'rgb(221, 225, 230)',
  goodText: 'rgb(11, 122, 52)',
  warnText: 'rgb(141, 90, 11)',
};

describe('servers view', { skip: programMissing || panelsimMissing }, () => {
  let work;
  let browser;
  let runs = 0;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'keelpost-servers-'));
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  // A fresh panel and program, signed in; the page open on the servers view once it listed them.
  async function open() {
    const run = await openSignedIn(browser, join(work, `run-${++runs}`), scenario());
    const { page } = run;
    await page.getByTestId('server').first().waitFor();
    return { ...run, card: (name) => page.getByRole('region', { name, exact: true }) };
  }

  const cardText = (card) =>
    card.evaluate((el) => {
      const t = (sel) => [...el.querySelectorAll(sel)].map((e) => e.textContent.replace(/\s+/g, ' ').trim());
      const colour = (e) => getComputedStyle(e).backgroundColor;
      return {
        name: el.querySelector('h2').textContent,
        dot: colour(el.querySelector('[data-testid=status-dot]')),
        status: t('[data-testid=status]')[0],
        roles: t('[data-testid=roles] .chip'),
        meters: [...el.querySelectorAll('[data-testid=meter]')].map((m) => {
          const bar = m.querySelector('[data-testid=meter-bar]');
          return [m.textContent.replace(/\s+/g, ' ').trim(), bar.style.width, colour(bar)];
        }),
        network: t('[data-testid=network] > span').join(' '),
        peers: [...el.querySelectorAll('[data-testid=peer]')].map((p) => getComputedStyle(p).color),
        services: t('[data-testid=services] > *'),
      };
    });

  test('each server as a card: state, roles, usage, private network and services', async () => {
    const { page, calls, card, close } = await open();
    assert.equal(await page.locator('main h1').textContent(), 'Servers');
    assert.deepEqual(await page.getByTestId('server').locator('h2').allTextContents(), ['fra-1', 'fra-2', 'ams-edge']);

    assert.deepEqual(await cardText(card('fra-1')), {
      name: 'fra-1',
      dot: light.good,
      status: 'online',
      roles: ['builder', 'runtime'],
      meters: [
        ['CPU 75%', '75%', light.warn],
        ['Memory 89%', '89%', light.warn],
        ['Disk 90%', '90%', light.bad],
      ],
      network: '10.90.0.1 fra-2 ✓ server ✗',
      peers: [light.goodText, light.warnText],
      services: ['Shared services', 'pg-main postgresql · 2 app(s)', 'search meilisearch · 0 app(s)'],
    });
    assert.deepEqual(await cardText(card('fra-2')), {
      name: 'fra-2',
      dot: light.bad,
      status: 'offline · seen 3 h ago',
      roles: ['runtime'],
      meters: [
        ['CPU 12%', '12%', light.good],
        ['Memory —%', '0%', light.line],
        ['Disk —%', '0%', light.line],
      ],
      network: '10.90.0.2 no other server yet',
      peers: [],
      services: ['Shared services', 'redis-main redis · 1 app(s)'],
    });
    // Its only agent was revoked: no roles, empty meters.
    assert.deepEqual(await cardText(card('ams-edge')), {
      name: 'ams-edge',
      dot: light.bad,
      status: 'offline',
      roles: [],
      meters: [
        ['CPU —%', '0%', light.line],
        ['Memory —%', '0%', light.line],
        ['Disk —%', '0%', light.line],
      ],
      network: 'not in the private network (update its agent)',
      peers: [],
      services: ['Shared services', 'None.'],
    });

    await page.getByRole('button', { name: 'Add a server in the panel' }).click();
    await waitFor(() => calls.some(([m]) => m === 'OpenPanel'));
    assert.deepEqual(
      calls.filter(([m]) => m === 'OpenPanel'),
      [['OpenPanel', ['/servers']]],
    );
    await close();
  });

  test('the firewall panel lists rules, state and private-network services', async () => {
    const { card, close } = await open();
    const fra1 = card('fra-1');
    await fra1.getByRole('button', { name: 'Firewall' }).click();
    const fw = fra1.getByTestId('firewall');
    await fw.getByTestId('rule').first().waitFor();
    assert.equal(await fra1.getByRole('button', { name: 'Hide firewall' }).count(), 1);
    assert.equal((await fw.getByTestId('firewall-state').textContent()).trim(), 'applied 2 h ago');
    assert.deepEqual(await ruleRows(fw), [
      ['1', light.good, 'allow in tcp 22 from anywhere · SSH every server'],
      ['2', light.bad, 'deny in any from 192.0.2.0/24'],
    ]);
    assert.deepEqual(await textsOf(fw.getByTestId('mesh-service')), [
      'pg-main on the private network (port 5432): reachable from fra-2, ams-edge',
      'search on the private network (port 7700): reachable from no other server',
    ]);

    // A failed apply and an unavailable firewall say so in red.
    for (const [name, want] of [
      ['fra-2', 'last apply failed: iptables-restore failed'],
      ['ams-edge', 'not available: the agent is offline'],
    ]) {
      await card(name).getByRole('button', { name: 'Firewall' }).click();
      const state = card(name).getByTestId('firewall-state');
      await state.waitFor();
      assert.equal((await state.textContent()).trim(), want);
      assert.equal(await state.evaluate((e) => getComputedStyle(e).color), light.bad);
    }
    assert.equal(await card('ams-edge').getByTestId('no-rules').count(), 0, 'the rule on every server shows there too');

    // Closing drops the section.
    await fra1.getByRole('button', { name: 'Hide firewall' }).click();
    assert.equal(await fra1.getByTestId('firewall').count(), 0);
    await close();
  });

  test('adding and removing rules', async () => {
    const { page, calls, card, close } = await open();
    const fra1 = card('fra-1');
    await fra1.getByRole('button', { name: 'Firewall' }).click();
    const fw = fra1.getByTestId('firewall');
    await fw.getByTestId('rule').first().waitFor();
    const posts = () =>
      calls.filter(([m, a]) => m === 'Call' && a[0] === 'POST').map(([, a]) => [a[1], JSON.parse(a[2])]);

    await fw.getByRole('button', { name: 'Rule' }).click();
    const form = fw.getByTestId('rule-form');
    assert.deepEqual(await form.getByLabel('Peer').locator('option').allTextContents(), [
      'from anywhere',
      'IP addresses',
      'a server',
      'the private network',
    ]);
    await form.getByLabel('Direction').selectOption('out');
    assert.equal(await form.getByLabel('Peer').locator('option').first().textContent(), 'to anywhere');
    await form.getByLabel('Direction').selectOption('in');
    await form.getByLabel('Ports').fill('5432');
    await form.getByLabel('Peer').selectOption('server');
    assert.deepEqual(await form.getByLabel('Server', { exact: true }).locator('option').allTextContents(), [
      'fra-2',
      'ams-edge',
    ]);
    await form.getByLabel('Server', { exact: true }).selectOption({ label: 'fra-2' });
    await form.getByLabel('Comment').fill('database');
    await form.getByRole('button', { name: 'Add' }).click();
    await form.waitFor({ state: 'detached' });
    await waitForRows(fw, 3);
    assert.deepEqual((await ruleRows(fw))[2], ['3', light.good, 'allow in tcp 5432 from fra-2 · database']);
    assert.deepEqual(posts(), [
      [
        '/firewall-rules',
        {
          server_id: 1,
          direction: 'in',
          action: 'allow',
          protocol: 'tcp',
          ports: '5432',
          peer_kind: 'server',
          peer: 'b7',
          comment: 'database',
          confirm: false,
        },
      ],
    ]);

    // The form opens again with its choices kept and its texts emptied.
    await fw.getByRole('button', { name: 'Rule' }).click();
    assert.equal(await form.getByLabel('Ports').inputValue(), '');
    assert.equal(await form.getByLabel('Comment').inputValue(), '');
    assert.equal(await form.getByLabel('Peer').inputValue(), 'server');

    // A half-typed rule outlives its panel, which is made anew when hidden or scrolled away.
    await form.getByLabel('Ports').fill('8080');
    await fra1.getByRole('button', { name: 'Hide firewall' }).click();
    await fw.waitFor({ state: 'detached' });
    await fra1.getByRole('button', { name: 'Firewall' }).click();
    assert.equal(await form.getByLabel('Ports').inputValue(), '8080');
    await form.getByLabel('Ports').fill('');

    // An ICMP rule for every server: typed ports are not sent, and no server id.
    await form.getByLabel('Ports').fill('22');
    await form.getByLabel('Protocol').selectOption('icmp');
    assert.equal(await form.getByLabel('Ports').count(), 0);
    await form.getByLabel('Peer').selectOption('network');
    await form.getByLabel('every server').check();
    await form.getByRole('button', { name: 'Add' }).click();
    await waitForRows(fw, 4);
    assert.deepEqual((await ruleRows(fw))[3], ['4', light.good, 'allow in icmp from the private network every server']);
    assert.deepEqual(posts()[1][1], {
      server_id: null,
      direction: 'in',
      action: 'allow',
      protocol: 'icmp',
      ports: '',
      peer_kind: 'network',
      peer: null,
      comment: '',
      confirm: false,
    });

    // Removing asks first; declining keeps the rule.
    const dialogs = [];
    let answer = false;
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      answer ? d.accept() : d.dismiss();
    });
    const row = fw.getByTestId('rule').nth(1);
    await row.getByRole('button', { name: 'Remove' }).click();
    await waitFor(() => dialogs.length === 1);
    assert.equal(dialogs[0], 'Remove "deny in any from 192.0.2.0/24"?');
    assert.equal(calls.filter(([m, a]) => m === 'Call' && a[0] === 'DELETE').length, 0);
    answer = true;
    await row.getByRole('button', { name: 'Remove' }).click();
    await waitForRows(fw, 3);
    assert.deepEqual(
      (await ruleRows(fw)).map((r) => r[0] + ' ' + r[2]),
      [
        '1 allow in tcp 22 from anywhere · SSH every server',
        '2 allow in tcp 5432 from fra-2 · database',
        '3 allow in icmp from the private network every server',
      ],
    );
    assert.deepEqual(
      calls.filter(([m, a]) => m === 'Call' && a[0] === 'DELETE'),
      [['Call', ['DELETE', '/firewall-rules/2', '']]],
    );

    // The rule on every server shows on another server too.
    await card('fra-2').getByRole('button', { name: 'Firewall' }).click();
    await waitForRows(card('fra-2').getByTestId('firewall'), 3);
    await close();
  });

  test('refusals: a risky rule is sent again only when confirmed; other errors show in the panel', async () => {
    const { page, calls, card, panel, close } = await open();
    const fra1 = card('fra-1');
    await fra1.getByRole('button', { name: 'Firewall' }).click();
    const fw = fra1.getByTestId('firewall');
    await fw.getByTestId('rule').first().waitFor();
    const posts = () => calls.filter(([m, a]) => m === 'Call' && a[0] === 'POST').map(([, a]) => JSON.parse(a[2]));
    const dialogs = [];
    let answer = false;
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      answer ? d.accept() : d.dismiss();
    });
    const refusal =
      'CONFIRMATION_REQUIRED: this rule blocks port 22: you may lose SSH access to the server. Confirm to add it anyway (HTTP 409)';

    await fw.getByRole('button', { name: 'Rule' }).click();
    const form = fw.getByTestId('rule-form');
    await form.getByLabel('Action').selectOption('deny');
    await form.getByLabel('Ports').fill('22');
    await form.getByRole('button', { name: 'Add' }).click();
    await fw.getByTestId('firewall-error').waitFor();
    assert.equal(await fw.getByTestId('firewall-error').textContent(), refusal);
    assert.deepEqual(dialogs, [refusal]);
    assert.deepEqual(
      posts().map((b) => b.confirm),
      [false],
    );
    assert.equal(await form.getByLabel('Ports').inputValue(), '22', 'the form stays as it was');

    answer = true;
    await form.getByRole('button', { name: 'Add' }).click();
    await form.waitFor({ state: 'detached' });
    await waitForRows(fw, 3);
    assert.equal(await fw.getByTestId('firewall-error').count(), 0);
    assert.deepEqual(
      posts().map((b) => b.confirm),
      [false, false, true],
    );
    assert.equal((await ruleRows(fw))[2][2], 'deny in tcp 22 from anywhere');

    // A refusal that cannot be confirmed shows without asking.
    await fw.getByRole('button', { name: 'Rule' }).click();
    await form.getByLabel('Action').selectOption('allow');
    await form.getByLabel('Ports').fill('99999');
    await form.getByRole('button', { name: 'Add' }).click();
    await waitFor(() => posts().length === 4);
    await page.getByText('VALIDATION_ERROR').waitFor();
    assert.equal(
      await fw.getByTestId('firewall-error').textContent(),
      'VALIDATION_ERROR: ports: use a port, a list (80,443) or a range (8000-8100) between 1 and 65535 (HTTP 422)',
    );
    assert.equal(dialogs.length, 2);

    // A rule removed elsewhere meanwhile: the panel's answer shows in the firewall panel.
    await fetch(`${panel.url}/__requests`, { method: 'DELETE' });
    const gone = fw.getByTestId('rule').nth(1);
    await rawDelete(panel, 2);
    await gone.getByRole('button', { name: 'Remove' }).click();
    await page.getByText('NOT_FOUND: firewall rule 2 not found').waitFor();
    assert.equal(
      await fw.getByTestId('firewall-error').textContent(),
      'NOT_FOUND: firewall rule 2 not found (HTTP 404)',
    );
    await close();
  });

  test('a panel that stops answering: the error line, and the cards kept', async () => {
    const { page, panel, close } = await open();
    await panel.stop();
    await page.locator('main').getByRole('button', { name: 'Refresh' }).click();
    const error = page.getByTestId('servers-error');
    await error.waitFor();
    assert.notEqual((await error.textContent()).trim(), '');
    assert.equal(await error.evaluate((e) => getComputedStyle(e).color), light.bad);
    assert.equal(await page.getByTestId('server').count(), 3);
    assert.ok(await page.locator('main').getByRole('button', { name: 'Refresh' }).isEnabled());
    await close();
  });
});

// Removes a rule behind the page's back, as another user of the panel would.
async function rawDelete(panel, id) {
  const res = await fetch(`${panel.apiURL}/firewall-rules/${id}`, {
    method: 'DELETE',
    headers: { Authorization: 'Bearer good-token', 'Idempotency-Key': `e2e-${id}` },
  });
  assert.equal(res.status, 204);
}

const textsOf = (locator) => locator.evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));

const ruleRows = (fw) =>
  fw.getByTestId('rule').evaluateAll((rows) =>
    rows.map((r) => {
      const [pos, ...rest] = [...r.children];
      const dot = r.querySelector('[data-testid=rule-dot]');
      return [
        pos.textContent.trim(),
        getComputedStyle(dot).backgroundColor,
        rest
          .map((e) => e.textContent.replace(/\s+/g, ' ').trim())
          .filter(Boolean)
          .join(' '),
      ];
    }),
  );

async function waitForRows(fw, n) {
  const end = Date.now() + 5000;
  while ((await fw.getByTestId('rule').count()) !== n) {
    if (Date.now() > end) throw new Error(`expected ${n} rules, have ${await fw.getByTestId('rule').count()}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function waitFor(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 20));
  }
}
