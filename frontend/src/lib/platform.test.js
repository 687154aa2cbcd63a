import { expect, test } from 'vitest';
import { revealLabel } from './platform.js';

test.each([
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Show in Finder'],
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/126.0', 'Show in Explorer'],
  [
    'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
    'Show in the file manager',
  ],
  ['', 'Show in the file manager'],
])('reveal reads %j', (ua, want) => {
  expect(revealLabel(ua)).toBe(want);
});
