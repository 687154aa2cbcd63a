import { expect, test } from 'vitest';
import { beforeUnload, guardUnsaved, mayLeave } from './unsaved.js';

const unloadEvent = () => ({
  prevented: false,
  returnValue: undefined,
  preventDefault() {
    this.prevented = true;
  },
});

test('closing is held only while a guard holds unsaved work, and leaving asks only then', () => {
  let changed = false;
  let asked = 0;
  const remove = guardUnsaved(
    () => {
      asked++;
      return !changed;
    },
    () => changed,
  );
  try {
    let e = unloadEvent();
    beforeUnload(e);
    expect(e.prevented).toBe(false);
    expect(mayLeave()).toBe(true);

    changed = true;
    e = unloadEvent();
    beforeUnload(e);
    expect(e.prevented).toBe(true);
    expect(e.returnValue).toBe('');
    expect(mayLeave()).toBe(false);
    expect(asked).toBe(2);
  } finally {
    remove();
  }
  // A guard removed with its view holds nothing back.
  const e = unloadEvent();
  beforeUnload(e);
  expect(e.prevented).toBe(false);
});
