import { expect, test } from 'vitest';
import {
  appendLog,
  applyEvent,
  echoText,
  emptyState,
  isStepLine,
  overlap,
  restore,
  resultOf,
  slug,
  wrapParts,
} from './deploy.js';

test.each([
  ['My Shop!', 'my-shop'],
  ['!!!', 'app'],
  ['---', 'app'],
  ['', 'app'],
  ['My Shop_2', 'my-shop-2'],
  ['Ünïcode App', 'n-code-app'],
  ['api--v2', 'api--v2'],
  ['  Café  Bar  ', 'caf-bar'],
  ['shop', 'shop'],
])('slug of %j is %j', (name, want) => {
  expect(slug(name)).toBe(want);
});

test.each([
  ['dots continue the last line', ['  waiting for the build…'], '...', ['  waiting for the build…...']],
  ['dots on an empty log start a line', [], '..', ['..']],
  ['a word is a line of its own', ['a'], 'b', ['a', 'b']],
  ['dots with a word are a line of their own', ['a'], '...done', ['a', '...done']],
  ['an empty line is kept', ['a'], '', ['a', '']],
  ['dots after an empty line continue it', ['a', ''], '.', ['a', '.']],
])('appendLog: %s', (_, log, line, want) => {
  expect(appendLog(log, line)).toEqual(want);
});

const digest = 'ab'.repeat(32);
test.each([
  [
    'short runs stay whole',
    '  shop.example.com → shop/production (127.0.0.1:8000)',
    ['  shop.example.com → shop/production (127.0.0.1:8000)'],
  ],
  [
    'an image reference opens after / @ and :',
    `  built registry.example.test/shop/app@sha256:${digest}`,
    ['  built registry.example.test/', 'shop/', 'app@', 'sha256:', digest],
  ],
  ['a long run without those characters stays whole', `  ${digest} done`, [`  ${digest} done`]],
  [
    'a URL opens after its scheme and each folder, not after its end',
    `  see https://example.test/${'a'.repeat(30)}/`,
    ['  see https://', 'example.test/', `${'a'.repeat(30)}/`],
  ],
  ['the empty line', '', ['']],
])('wrapParts: %s', (_, line, want) => {
  expect(wrapParts(line)).toEqual(want);
  expect(wrapParts(line).join('')).toBe(line);
});

test('appendLog keeps the last lines only and leaves its argument alone', () => {
  const log = ['1', '2', '3'];
  expect(appendLog(log, '4', 3)).toEqual(['2', '3', '4']);
  expect(appendLog(log, '.', 3)).toEqual(['1', '2', '3.']);
  expect(log).toEqual(['1', '2', '3']);
});

test.each([
  ['[3/10] Choose the server', true],
  ['[10/10] Build and deploy', true],
  ['  [1/2] not at the start', false],
  ['[a/10] Choose', false],
  ['[3/] Choose', false],
  ['', false],
  ['note: [1/10]', false],
])('isStepLine(%j) is %s', (line, want) => {
  expect(isStepLine(line)).toBe(want);
});

const choose = { kind: 'choose', options: ['fra-1 (203.0.113.10)', 'fra-2 (203.0.113.11)'] };
test.each([
  [{ kind: 'secret' }, 'hunter2', '••••••'],
  [{ kind: 'secret' }, '', '(skipped)'],
  [choose, '1', 'fra-2 (203.0.113.11)'],
  [choose, '0', 'fra-1 (203.0.113.10)'],
  [choose, '2', '2'],
  [choose, '01', 'fra-2 (203.0.113.11)'],
  [choose, ' 1', ' 1'],
  [choose, 'length', 'length'],
  [{ kind: 'choose', options: null }, '0', '0'],
  [{ kind: 'ask' }, 'staging', 'staging'],
  [{ kind: 'ask' }, '', '(default)'],
  [{ kind: 'confirm' }, 'false', 'false'],
])('echo of %j answered %j', (prompt, answer, want) => {
  expect(echoText(prompt, answer)).toBe(want);
});

test.each([
  ['', false, { ok: true, text: 'Done.' }],
  ['', true, { ok: true, text: 'Set up. Deploy it when you are ready.' }],
  ['stopped', false, { ok: false, text: 'stopped' }],
  ['no server is online', true, { ok: false, text: 'no server is online' }],
])('resultOf(%j, no_deploy %s)', (done, noDeploy, want) => {
  expect(resultOf(done, noDeploy)).toEqual(want);
});

test.each([
  ['no common lines', ['a', 'b'], ['c'], 0],
  ['the buffer repeats the tail', ['a', 'b', 'c'], ['b', 'c', 'd'], 2],
  ['the longest overlap wins', ['x', 'x', 'x'], ['x', 'x', 'y'], 2],
  ['all of the buffer is old', ['a', 'b'], ['a', 'b'], 2],
  ['a repeat inside is not a tail', ['a', 'b', 'c'], ['b', 'd'], 0],
  ['a line is matched whole, not by its end', ['a', 'xb'], ['b'], 0],
  ['dots the snapshot joined', ['a', '  building…...'], ['.', '.'], 2],
  ['a line whose dots came later', ['a', '  building…'], ['  building…', '.'], 1],
  ['a line with some of its dots', ['a', '  building….'], ['  building…', '.', '.'], 2],
  ['dots that start the log', ['..'], ['..', 'b'], 1],
  ['an empty line', ['a', ''], ['', '[2/10] Check'], 1],
  ['empty snapshot', [], ['a'], 0],
  ['empty buffer', ['a'], [], 0],
])('overlap: %s', (_, snapshot, buffered, want) => {
  expect(overlap(snapshot, buffered)).toBe(want);
});

const ask = { id: 4, kind: 'ask', question: 'Environment name?', options: null, default: 'production' };

test.each([
  [
    'a running set-up: buffered lines already in the snapshot are dropped, dots join',
    { running: true, log: ['', '[1/10] Analyze the project', '  waiting…'], prompt: null, result: null },
    [
      ['setup:log', '  waiting…'],
      ['setup:log', '..'],
      ['setup:prompt', ask],
    ],
    { running: true, log: ['', '[1/10] Analyze the project', '  waiting…..'], prompt: ask, result: null },
  ],
  [
    'the pending prompt also arriving buffered is one prompt',
    { running: true, log: ['a'], prompt: ask, result: null },
    [['setup:prompt', ask]],
    { running: true, log: ['a'], prompt: ask, result: null },
  ],
  [
    'the run ends while the snapshot is taken',
    { running: true, log: ['a', 'b'], prompt: ask, result: null },
    [
      ['setup:log', 'b'],
      ['setup:log', 'c'],
      ['setup:done', 'stopped'],
    ],
    { running: false, log: ['a', 'b', 'c'], prompt: null, result: { ok: false, text: 'stopped' } },
  ],
  [
    'a finished run shows its result',
    { running: false, log: ['a'], prompt: null, result: '' },
    [],
    { running: false, log: ['a'], prompt: null, result: { ok: true, text: 'Done.' } },
  ],
  ['no run since the program started', { running: false, log: [], prompt: null, result: null }, [], emptyState()],
  [
    'no snapshot at all: the buffered events alone',
    null,
    [
      ['setup:log', 'a'],
      ['setup:log', '.'],
    ],
    { ...emptyState(), running: true, log: ['a.'] },
  ],
  [
    'a finished run, then the start of a new one: the old log and result go',
    { running: false, log: ['old'], prompt: null, result: 'stopped' },
    [
      ['setup:log', ''],
      ['setup:log', '[1/10] Analyze the project'],
    ],
    { running: true, log: ['', '[1/10] Analyze the project'], prompt: null, result: null },
  ],
  [
    'a line the snapshot holds with part of its dots gets only the dots still to come',
    { running: true, log: ['[10/10] Build and deploy', '  polling..'], prompt: null, result: null },
    [
      ['setup:log', '  polling'],
      ['setup:log', '.'],
      ['setup:log', '.'],
      ['setup:log', '.'],
      ['setup:log', '  built'],
    ],
    { running: true, log: ['[10/10] Build and deploy', '  polling...', '  built'], prompt: null, result: null },
  ],
])('restore: %s', (_, snapshot, buffered, want) => {
  expect(restore(snapshot, buffered)).toEqual(want);
});

test.each([
  ['setup:log', '  a line'],
  ['setup:prompt', ask],
])('a panel that did not start the run learns of it from %s', (name, value) => {
  expect(applyEvent(emptyState(), [name, value]).running).toBe(true);
});

test('a successful end after an only-set-up run says so', () => {
  const state = applyEvent({ ...emptyState(), running: true, prompt: ask }, ['setup:done', ''], true);
  expect(state).toEqual({
    running: false,
    log: [],
    prompt: null,
    result: { ok: true, text: 'Set up. Deploy it when you are ready.' },
  });
});
