import { describe, expect, test, vi } from 'vitest';

const calls = [];
vi.mock('./bridge.js', () => ({
  call: (method) => {
    calls.push(method);
    return method === 'Broken' ? Promise.reject(new Error('no answer')) : Promise.resolve(`${method} #${calls.length}`);
  },
}));

const { startEarly, takeEarly } = await import('./early.js');

describe('early calls', () => {
  test('each is sent once at start, handed out once, and asked again after that', async () => {
    startEarly('Status', 'Broken');
    expect(calls).toEqual(['Status', 'Broken']);
    expect(await takeEarly('Status')).toBe('Status #1');
    await expect(takeEarly('Broken')).rejects.toThrow('no answer');
    expect(await takeEarly('Status')).toBe('Status #3');
    expect(await takeEarly('Projects')).toBe('Projects #4');
  });
});
