// Screenshots of the built page with a stand-in for the window, light and dark, for a
// person to look at. Not shipped. Usage: npm run shots [-- OUTPUT_FOLDER]
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, serveDist } from '../e2e/browser.js';
import { installFake, project, signedOut } from '../e2e/fake-window.js';

const out = process.argv[2] ?? join(tmpdir(), 'keelpost-shots');
await mkdir(out, { recursive: true });

const root = '/home/dev/code';
const projects = [
  project('api-gateway', 'go', root, { git: true }),
  project('Blog', 'static', root),
  project('checkout', 'node', root, { has_manifest: true, git: true }),
  project('data-pipeline', 'python', root),
  project('deploy-tools', 'docker', root),
  project('invoices', 'laravel', root, { git: true }),
  project('keelpost-site', 'keelpost', root, { has_manifest: true }),
  project('legacy-shop', 'php', root),
  project('a-project-with-a-really-long-name-that-will-not-fit', 'node', root, { has_manifest: true }),
];
const connected = { connected: true, panel_url: 'https://panel.example.com', user: 'Ada (ada@example.com)', org: 'Acme Labs', error: '' };

const scenes = [
  { name: 'signed-out', fake: { status: signedOut, projects } },
  { name: 'connected', fake: { status: connected, projects } },
  {
    name: 'project-open-filtered',
    fake: { status: connected, projects },
    act: async (page) => {
      await page.getByText('checkout', { exact: true }).click();
      await page.getByPlaceholder('Filter projects').fill('e');
    },
  },
  { name: 'empty', fake: { status: signedOut, projects: null } },
  {
    name: 'focus-and-hover',
    fake: { status: connected, projects },
    act: async (page) => {
      await page.getByPlaceholder('Filter projects').focus();
      await page.keyboard.press('Tab');
      await page.getByText('invoices', { exact: true }).hover();
    },
  },
  {
    name: 'choose-a-project',
    fake: { status: connected, projects },
    act: async (page) => {
      await page.getByText('Blog', { exact: true }).click();
      await page.evaluate(() => (window.__fake.projects = window.__fake.projects.filter((p) => p.name !== 'Blog')));
      await page.getByTitle('Refresh').click();
    },
  },
];

const server = await serveDist();
try {
  for (const colorScheme of ['light', 'dark']) {
    const browser = await launch({ colorScheme });
    try {
      for (const scene of scenes) {
        const page = await browser.context.newPage();
        await installFake(page, scene.fake);
        await page.goto(server.url);
        await page.waitForFunction(() => window.__calls.some(([n]) => n === 'Projects'));
        await scene.act?.(page);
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
