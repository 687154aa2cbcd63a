import { describe, expect, test } from 'vitest';
import {
  agentOf,
  indexByServer,
  meterColour,
  needsConfirmation,
  newRule,
  nodeOf,
  onServer,
  ruleBody,
  servicesOn,
  usage,
} from './servers.js';

describe('records of a server', () => {
  test('the last unrevoked agent speaks for the server; ids match as text', () => {
    const agents = [
      { server_id: 1, roles: ['old'] },
      { server_id: '1', roles: ['new'] },
      { server_id: 1, roles: ['revoked'], revoked_at: '2025-01-01T00:00:00Z' },
      { server_id: 2, roles: ['other'] },
    ];
    expect(agentOf(agents, 1).roles).toEqual(['new']);
    expect(agentOf([{ server_id: 3, revoked_at: '2025-01-01T00:00:00Z' }], 3)).toBeUndefined();
    expect(agentOf(undefined, 1)).toBeUndefined();
  });

  test('node and services by server id', () => {
    const nodes = [{ server_id: 2, mesh: { address: '10.0.0.2', peers: [] } }, { server_id: 1 }];
    expect(nodeOf(nodes, '2')).toEqual({ address: '10.0.0.2', peers: [] });
    expect(nodeOf(nodes, 1)).toBeUndefined();
    expect(nodeOf(nodes, 3)).toBeUndefined();
    const services = [
      { name: 'a', server_id: 1 },
      { name: 'b', server_id: '2' },
      { name: 'c', server_id: null },
    ];
    expect(servicesOn(services, 2).map((s) => s.name)).toEqual(['b']);
    expect(servicesOn(services, null)).toEqual([]);
  });
});

test.each([
  [74.6, 75, 'var(--warn)'],
  [89.4, 89, 'var(--warn)'],
  [90, 90, 'var(--bad)'],
  [74.4, 74, 'var(--good)'],
  [0, 0, 'var(--good)'],
  ['50', null, 'var(--line)'],
  [null, null, 'var(--line)'],
  [undefined, null, 'var(--line)'],
  [NaN, null, 'var(--line)'],
])('usage %s shows %s in %s', (raw, shown, colour) => {
  expect(usage(raw)).toBe(shown);
  expect(meterColour(usage(raw))).toBe(colour);
});

describe('a new rule', () => {
  test.each([
    ['ICMP drops typed ports', { protocol: 'icmp', ports: '22' }, { ports: '', peer: null }],
    ['peer kind any sends no peer', { peer_kind: 'any', peer: '10.0.0.1' }, { peer: null }],
    ['network sends no peer', { peer_kind: 'network', peer: '7' }, { peer: null }],
    ['addresses are sent', { peer_kind: 'cidr', peer: '198.51.100.7' }, { peer: '198.51.100.7' }],
    ['a server is sent by id', { peer_kind: 'server', peer: '7' }, { peer: '7' }],
    ['every server sends no server id', { all: true, ports: '80' }, { server_id: null, ports: '80' }],
  ])('%s', (_, form, want) => {
    const body = ruleBody({ ...newRule(), ...form }, 3, false);
    expect(body).toMatchObject(want);
    expect(Object.keys(body)).toEqual([
      'server_id',
      'direction',
      'action',
      'protocol',
      'ports',
      'peer_kind',
      'peer',
      'comment',
      'confirm',
    ]);
  });

  test('server id and confirmation flag pass through', () => {
    expect(ruleBody(newRule(), 'b7', true)).toEqual({
      server_id: 'b7',
      direction: 'in',
      action: 'allow',
      protocol: 'tcp',
      ports: '',
      peer_kind: 'any',
      peer: null,
      comment: '',
      confirm: true,
    });
  });

  test.each([
    ['CONFIRMATION_REQUIRED: blocks port 22 (HTTP 409)', true],
    ['you may lose SSH access', true],
    ['the agent would stop answering', true],
    ['VALIDATION_ERROR: ports: bad (HTTP 422)', false],
  ])('refusal %j may be confirmed: %s', (text, want) => {
    expect(needsConfirmation(text)).toBe(want);
  });
});

describe('indexByServer', () => {
  // Ids as numbers and texts, revoked and repeated agents, a node without mesh before one
  // with it, records of no server and of a server that is not listed.
  const agents = [
    { server_id: 1, roles: ['old'] },
    { server_id: '1', roles: ['new'] },
    { server_id: 1, roles: ['revoked'], revoked_at: '2025-01-01T00:00:00Z' },
    { server_id: 2, revoked_at: '2025-01-01T00:00:00Z' },
    { server_id: null, roles: ['nobody'] },
    null,
  ];
  const nodes = [
    { server_id: 3 },
    { server_id: 3, mesh: { address: 'later' } },
    { server_id: '1', mesh: { address: '10.0.0.1' } },
    { server_id: null, mesh: {} },
  ];
  const services = [
    { name: 'a', server_id: 1 },
    { name: 'b', server_id: '2' },
    { name: 'c', server_id: null },
    { name: 'd', server_id: '1' },
    { name: 'e', server_id: 9 },
  ];
  const index = indexByServer(agents, nodes, services);

  test.each([1, '1', 2, 3, 4, 9, null, undefined])('server %j reads as the scans read it', (id) => {
    const found = onServer(index, id);
    expect(found.agent).toBe(agentOf(agents, id));
    expect(found.node).toBe(nodeOf(nodes, id));
    expect(found.services).toEqual(servicesOn(services, id));
  });

  test('missing lists index nothing', () => {
    expect(onServer(indexByServer(undefined, null, undefined), 1)).toEqual({
      agent: undefined,
      node: undefined,
      services: [],
    });
  });
});
