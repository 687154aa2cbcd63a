// Screenshots of the built page with a stand-in for the window, light and dark, for a
// person to look at. Not shipped. Usage: npm run shots [-- OUTPUT_FOLDER]
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, serveDist } from '../e2e/browser.js';
import { scenes, showScene } from '../e2e/scenes.js';

const out = process.argv[2] ?? join(tmpdir(), 'keelpost-shots');
// SHOTS=prefix takes only the scenes whose names begin with it; SHOTS_WIDTH and SHOTS_HEIGHT
// size the window (the desktop window's minimum is 900 by 600).
const only = process.env.SHOTS ?? '';
const viewport = { width: Number(process.env.SHOTS_WIDTH || 1280), height: Number(process.env.SHOTS_HEIGHT || 820) };
await mkdir(out, { recursive: true });

const server = await serveDist();
try {
  for (const colorScheme of ['light', 'dark']) {
    const browser = await launch({ colorScheme, viewport });
    try {
      for (const scene of scenes.filter((s) => !only || s.name.startsWith(only))) {
        const page = await browser.context.newPage();
        await showScene(page, server.url, scene);
        await page.waitForTimeout(150);
        const file = join(out, `${scene.name}-${colorScheme}.png`);
        await page.screenshot({ path: file });
        console.log(file);
        await page.close();
      }
    } finally {
      await browser.close();
    }
  }
} finally {
  await server.close();
}
