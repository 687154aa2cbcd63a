import { describe, expect, test } from 'vitest';
import {
  deletable,
  namePattern,
  onlineServers,
  proposeName,
  serverName,
  serviceLabels,
  statusColour,
  typeTitle,
} from './services.js';

const named = (...names) => names.map((name) => ({ name }));

describe('proposeName', () => {
  test.each([
    ['postgresql', [], 'pg-main'],
    ['postgresql', named('pg-main', 'pg-main-2'), 'pg-main-3'],
    // A gap is filled before going past the highest number.
    ['postgresql', named('pg-main', 'pg-main-3'), 'pg-main-2'],
    ['mongodb', named('pg-main'), 'mongo-main'],
    ['rabbitmq', named('mq-main'), 'mq-main-2'],
    ['meilisearch', null, 'search-main'],
    ['redis', named('pg-main'), 'redis-main'],
    ['constructor', [], 'constructor-main'],
  ])('%s with %j proposes %s', (type, services, want) => {
    expect(proposeName(type, services)).toBe(want);
  });
});

test('status colours', () => {
  expect(['running', 'failed', 'deleting', 'starting', undefined].map(statusColour)).toEqual([
    'var(--good-text)',
    'var(--bad)',
    'var(--warn-text)',
    'var(--warn-text)',
    'var(--warn-text)',
  ]);
});

test('servers are looked up by id in text form, and only online ones are offered', () => {
  const servers = [
    { id: 1, name: 'fra-1', status: 'online' },
    { id: 'b7', name: 'ams-1', status: 'offline' },
  ];
  expect(serverName('1', servers)).toBe('fra-1');
  expect(serverName('b7', servers)).toBe('ams-1');
  expect(serverName(9, servers)).toBe('—');
  expect(serverName(null, [{ id: null, name: 'ghost' }])).toBe('—');
  expect(onlineServers(servers).map((s) => s.name)).toEqual(['fra-1']);
  expect(onlineServers(null)).toEqual([]);
});

test('type titles fall back to the type', () => {
  const types = [
    { type: 'postgresql', title: 'PostgreSQL' },
    { type: 'odd', title: '' },
  ];
  expect(['postgresql', 'redis', 'odd'].map((t) => typeTitle(t, types))).toEqual(['PostgreSQL', 'redis', 'odd']);
});

test('the table labels read once agree with the lookups per row', () => {
  const types = [
    { type: 'postgresql', title: 'PostgreSQL' },
    { type: 'odd', title: '' },
    { type: 'postgresql', title: 'second' },
    null,
  ];
  const servers = [
    { id: 1, name: 'fra-1' },
    { id: '1', name: 'again' },
    { id: 'b7' },
    { id: null, name: 'ghost' },
    null,
  ];
  const labels = serviceLabels(types, servers);
  for (const t of ['postgresql', 'odd', 'redis', '']) expect(labels.title(t)).toBe(typeTitle(t, types));
  for (const id of [1, '1', 'b7', 9, null, undefined]) expect(labels.server(id)).toBe(serverName(id, servers));
  expect(serviceLabels(null, undefined).server(1)).toBe('—');
});

test.each([
  [{ status: 'running' }, true],
  [{ status: 'failed', binding_count: 0 }, true],
  [{ status: 'running', binding_count: 1 }, false],
  [{ status: 'deleting', binding_count: 0 }, false],
])('deletable(%j) is %s', (service, want) => {
  expect(deletable(service)).toBe(want);
});

test('the name pattern works as browsers compile it', () => {
  const re = new RegExp(`^(?:${namePattern})$`, 'v');
  expect(['pg-main-3', 'a', 'redis2'].filter((n) => re.test(n))).toEqual(['pg-main-3', 'a', 'redis2']);
  expect(['Bad Name', '2pg', '-x', 'pg_main', ''].filter((n) => re.test(n))).toEqual([]);
});
