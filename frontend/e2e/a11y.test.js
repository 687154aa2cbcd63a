// An accessibility audit (axe-core) of every scene of the page, in both colour schemes: any
// serious or critical finding fails, named with its rule and the elements it found.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { launch, serveDist } from './browser.js';
import { scenes, showScene } from './scenes.js';

const axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let server;
before(async () => {
  server = await serveDist();
});
after(() => server?.close());

// The page's own policy forbids inline scripts, so axe goes in as an evaluated source.
async function audit(page) {
  await page.evaluate(axeSource);
  const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map(
      (v) =>
        `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ') + (n.any[0]?.message ? ` — ${n.any[0].message}` : '')).join('; ')}`,
    );
}

for (const colorScheme of ['light', 'dark']) {
  describe(`accessibility, ${colorScheme}`, () => {
    let browser;
    before(async () => {
      browser = await launch({ colorScheme });
    });
    after(() => browser?.close());

    for (const scene of scenes) {
      test(scene.name, async () => {
        const page = await browser.context.newPage();
        try {
          await showScene(page, server.url, scene);
          // Hover effects and transitions are over before the colours are measured.
          await page.mouse.move(0, 0);
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          assert.deepEqual(await audit(page), []);
        } finally {
          await page.close();
        }
      });
    }
  });
}
