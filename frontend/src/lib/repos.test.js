import { describe, expect, test } from 'vitest';
import {
  DEFAULT_MANAGED,
  accountLabel,
  askedSecrets,
  canLaunch,
  deployableServers,
  fixChoices,
  folderName,
  handledServices,
  keptEvents,
  launchBody,
  pollDone,
  projectSlug,
  repositoriesPath,
  serviceOptions,
  splitAddresses,
  stepLook,
} from './repos.js';

test.each([
  [{ name: 'acme', kind: 'app', provider: 'github', username: 'acme-bot' }, 'acme (GitHub App · acme-bot)'],
  [{ name: 'work', kind: 'oauth', provider: 'gitlab', username: 'ada' }, 'work (gitlab · ada)'],
  [{ name: 'x', provider: 'github', username: 'y' }, 'x (github · y)'],
])('account label of %j', (c, want) => {
  expect(accountLabel(c)).toBe(want);
});

test.each([
  [7, '', '/git/connections/7/repositories?search='],
  [7, 'my shop & co', '/git/connections/7/repositories?search=my%20shop%20%26%20co'],
  ['g/1', 'a+b=c#d?', '/git/connections/g%2F1/repositories?search=a%2Bb%3Dc%23d%3F'],
  // Dots stay dots: the application, not the page, refuses a path with "..".
  [7, 'a..b', '/git/connections/7/repositories?search=a..b'],
])('repositories of %j searching %j', (id, search, want) => {
  expect(repositoriesPath(id, search)).toBe(want);
});

test.each([
  ['acme/shop', 'shop'],
  ['group/sub/my_site-2', 'my_site-2'],
  ['lonely', 'lonely'],
  ['', ''],
  [undefined, ''],
])('folder name of %j is %j', (repository, want) => {
  expect(folderName(repository)).toBe(want);
});

test.each([
  ['Owner/My_App', 'my-app'],
  ['acme/Shop.Front  End', 'shop-front-end'],
  ['acme/--edge--', 'edge'],
  ['acme/a---b', 'a---b'],
  ['acme/Ünïcode', 'n-code'],
  ['acme/___', 'app'],
  ['', 'app'],
  ['noslash', 'noslash'],
])('project slug of %j is %j', (repository, want) => {
  expect(projectSlug(repository)).toBe(want);
});

test.each([
  ['Example.COM; www.Example.com,,', ['example.com', 'www.example.com']],
  ['  a.test \n b.test\tc.test ', ['a.test', 'b.test', 'c.test']],
  // Duplicates are the panel's to judge.
  ['a.test, A.TEST', ['a.test', 'a.test']],
  ['', []],
  [' ,; ', []],
])('addresses %j', (text, want) => {
  expect(splitAddresses(text)).toEqual(want);
});

test('deployable servers are online with an unrevoked worker agent', () => {
  const servers = [
    { id: 1, name: 'ok', status: 'online' },
    { id: 2, name: 'offline', status: 'offline' },
    { id: 3, name: 'revoked', status: 'online' },
    { id: 4, name: 'edge-only', status: 'online' },
    { id: 5, name: 'no-agent', status: 'online' },
    { id: '6', name: 'text-id', status: 'online' },
    { id: 7, name: 'roles-null', status: 'online' },
  ];
  const agents = [
    { server_id: 1, roles: ['edge', 'worker'] },
    { server_id: 2, roles: ['worker'] },
    { server_id: 3, roles: ['worker'], revoked_at: '2025-01-01T00:00:00Z' },
    { server_id: 4, roles: ['edge'] },
    { server_id: 6, roles: ['worker'] },
    { server_id: 7, roles: null },
  ];
  expect(deployableServers(servers, agents).map((s) => s.name)).toEqual(['ok', 'text-id']);
  expect(deployableServers(servers, null)).toEqual([]);
  expect(deployableServers(null, agents)).toEqual([]);
});

const plan = {
  stack: 'laravel',
  services: [
    { type: 'postgresql', binding: 'db', reason: 'DB_CONNECTION=pgsql' },
    { type: 'redis', binding: 'cache', reason: 'REDIS_HOST' },
    { type: 'meilisearch', binding: 'search', reason: 'SCOUT_DRIVER' },
  ],
  secrets: [
    { name: 'APP_KEY', source: 'generate', required: true },
    { name: 'DB_PASSWORD', source: 'binding', required: true },
    { name: 'MAILGUN_SECRET', source: 'ask', required: false },
    { name: 'STRIPE_KEY', source: 'ask', required: true },
  ],
};

test('only managed service types are handled; only "ask" secrets are asked', () => {
  expect(handledServices(plan, DEFAULT_MANAGED).map((s) => s.type)).toEqual(['postgresql', 'redis']);
  expect(handledServices(plan, ['redis', 'meilisearch']).map((s) => s.type)).toEqual(['redis', 'meilisearch']);
  expect(handledServices({ services: null }, DEFAULT_MANAGED)).toEqual([]);
  expect(askedSecrets(plan).map((s) => s.name)).toEqual(['MAILGUN_SECRET', 'STRIPE_KEY']);
});

const servers = [
  { id: 1, name: 'fra-1' },
  { id: 2, name: 'fra-2' },
];
const services = [
  { name: 'pg-far', type: 'postgresql', server_id: 2, status: 'running', binding_count: 1 },
  { name: 'pg-main', type: 'postgresql', server_id: 1, status: 'running', binding_count: 3 },
  { name: 'pg-lost', type: 'postgresql', server_id: 9, status: 'running' },
  { name: 'pg-new', type: 'postgresql', server_id: 1, status: 'starting' },
  { name: 'pg-zero', type: 'postgresql', server_id: '1', status: 'running' },
  { name: 'redis-main', type: 'redis', server_id: 1, status: 'running', binding_count: 0 },
];
const context = (serverId) => ({ services, servers, serverId, project: 'shop', environment: 'production' });

test('service options: running shared ones, the chosen server first, then new and dedicated', () => {
  expect(serviceOptions('postgresql', context('1'))).toEqual([
    { value: 'pg-main', label: 'shared pg-main (its own database inside; 3 app(s))' },
    { value: 'pg-zero', label: 'shared pg-zero (its own database inside; 0 app(s))' },
    { value: 'pg-far', label: 'shared pg-far on fra-2, over the private network' },
    { value: 'pg-lost', label: 'shared pg-lost on another server, over the private network' },
    { value: 'new', label: 'a new shared postgresql' },
    { value: 'dedicated', label: 'one only for shop/production' },
  ]);
  expect(serviceOptions('postgresql', context('2')).map((o) => o.value)).toEqual([
    'pg-far',
    'pg-main',
    'pg-lost',
    'pg-zero',
    'new',
    'dedicated',
  ]);
  expect(serviceOptions('mysql', { ...context(''), project: 'a', environment: 'b' })).toEqual([
    { value: 'new', label: 'a new shared mysql' },
    { value: 'dedicated', label: 'one only for a/b' },
  ]);
});

describe('fixing service choices', () => {
  const needs = handledServices(plan, DEFAULT_MANAGED);
  test.each([
    ['nothing chosen takes the first option', '1', {}, { postgresql: 'pg-main', redis: 'redis-main' }],
    // Shared services on other servers stay offered, over the private network.
    [
      'a shared service on the old server stays',
      '2',
      { postgresql: 'pg-main', redis: 'redis-main' },
      { postgresql: 'pg-main', redis: 'redis-main' },
    ],
    [
      'new and dedicated stay',
      '2',
      { postgresql: 'new', redis: 'dedicated' },
      { postgresql: 'new', redis: 'dedicated' },
    ],
    [
      'a shared service no longer offered falls back to the first',
      '',
      { postgresql: 'pg-gone' },
      { postgresql: 'pg-far', redis: 'redis-main' },
    ],
  ])('%s', (_, serverId, uses, want) => {
    expect(fixChoices(needs, uses, (type) => serviceOptions(type, context(serverId)))).toEqual(want);
  });

  test('a choice of a type the plan does not need is left alone', () => {
    const fixed = fixChoices([], { mysql: 'x' }, () => []);
    expect(fixed).toEqual({ mysql: 'x' });
  });
});

describe('launching', () => {
  const analysis = { plan, branch: 'release', commit: '3f9c2ab81d0e4b6f' };
  const form = {
    project: 'shop',
    environment: 'production',
    server_id: '1',
    domains: 'Shop.Example.com; www.shop.example.com,,',
    auto_deploy: false,
    uses: { postgresql: 'pg-main', redis: 'new', meilisearch: 'new' },
    secrets: { MAILGUN_SECRET: 'key-1', STRIPE_KEY: '' },
  };
  const target = { connection: 4, id: 'r-77', repository: 'acme/shop', default_branch: 'main' };

  test('the body carries the analysed branch and commit, the handled services and the addresses', () => {
    expect(launchBody(target, analysis, form, { servers, managed: DEFAULT_MANAGED })).toEqual({
      connection_id: 4,
      repository_id: 'r-77',
      branch: 'release',
      commit: '3f9c2ab81d0e4b6f',
      project: 'shop',
      environment: 'production',
      server_id: 1,
      auto_deploy: false,
      plan,
      services: [
        { type: 'postgresql', binding: 'db', use: 'pg-main' },
        { type: 'redis', binding: 'cache', use: 'new' },
      ],
      domains: ['shop.example.com', 'www.shop.example.com'],
      secrets: { MAILGUN_SECRET: 'key-1' },
    });
  });

  test('a plan needing only an unmanaged type sends no services', () => {
    const only = { ...analysis, plan: { stack: 'node', services: [{ type: 'mongodb', binding: 'db' }], secrets: [] } };
    expect(launchBody(target, only, form, { servers, managed: DEFAULT_MANAGED }).services).toEqual([]);
  });

  test.each([
    ['all set', analysis, form, true],
    ['no analysis', null, form, false],
    ['unknown stack', { ...analysis, plan: { stack: 'unknown' } }, form, false],
    ['no server', analysis, { ...form, server_id: '' }, false],
    ['project begins with a hyphen', analysis, { ...form, project: '-shop' }, false],
    ['project in capitals', analysis, { ...form, project: 'Shop' }, false],
    ['empty environment', analysis, { ...form, environment: '' }, false],
    ['environment with a blank', analysis, { ...form, environment: 'prod uction' }, false],
    ['digits first', analysis, { ...form, project: '2shop', environment: 'v-2' }, true],
  ])('can launch: %s', (_, a, f, want) => {
    expect(canLaunch(a, f)).toBe(want);
  });
});

test('events without a message and status changes are dropped', () => {
  const events = [
    { id: 1, type: 'status_changed', message: 'running' },
    { id: 2, type: 'log', message: 'Cloning acme/shop' },
    { id: 3, type: 'log', message: '' },
    { id: 4, type: 'step', message: null },
    { id: 5, type: 'step_failed', message: 'build failed' },
  ];
  expect(keptEvents(events).map((e) => e.id)).toEqual([2, 5]);
  expect(keptEvents(null)).toEqual([]);
});

test.each([
  ['running', null, '', false],
  ['completed', null, '', false],
  ['completed', { status: 'completed' }, '', false],
  ['completed', { status: 'completed' }, 'running', false],
  ['failed', null, '', true],
  ['cancelled', null, '', true],
  ['completed', { status: 'failed' }, '', true],
  ['completed', { status: 'cancelled' }, '', true],
  ['completed', { status: 'completed' }, 'completed', true],
  ['completed', { status: 'completed' }, 'failed', true],
  ['completed', { status: 'completed' }, 'rolled_back', true],
  ['completed', { status: 'completed' }, 'awaiting_approval', true],
  ['completed', { status: 'completed' }, 'rejected', true],
])('operation %s, build %j, deployment %j: done %s', (op, build, deployment, want) => {
  expect(pollDone(op, build, deployment)).toBe(want);
});

test.each([
  ['completed', 'check', 'var(--good)', false],
  ['failed', 'cross', 'var(--bad)', false],
  ['running', 'loader', 'var(--muted)', true],
  ['pending', 'pending', 'var(--muted)', false],
  [undefined, 'pending', 'var(--muted)', false],
])('step %s is drawn as %s', (status, icon, colour, spin) => {
  expect(stepLook(status)).toEqual({ icon, colour, spin });
});
