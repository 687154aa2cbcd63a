// Screenshots of the page at fleet size: 20,000 project folders in the sidebar and the panel
// views on 1,000 servers / 5,000 services / 2,000 projects, light and dark.
// usage: node bench/page/shots.js [DIR]   (default /tmp/shots; needs the built program and
// panelsim, and frontend/dist built)
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, frontendDir, watchErrors } from '../../frontend/e2e/browser.js';
import { startApp, startPanel } from '../../frontend/e2e/program.js';
import { fleetScenario, sizes, token } from './fleet.js';

const out = process.argv[2] ?? '/tmp/shots';
await mkdir(out, { recursive: true });
const work = await mkdtemp(join(tmpdir(), 'keelpost-page-shots-'));
const code = join(work, 'code');
const kinds = [['package.json', '{}'], ['go.mod', 'module x\n'], ['artisan', ''], ['index.html', ''], ['requirements.txt', 'flask\n']];
for (let i = 0; i < 20000; i += 500) {
  const batch = [];
  for (let k = i; k < i + 500; k++) {
    const dir = join(code, `project-${String(k).padStart(5, '0')}`);
    const [file, text] = kinds[k % kinds.length];
    batch.push(mkdir(dir, { recursive: true }).then(() => writeFile(join(dir, file), text)));
    if (k % 3 === 0) batch.push(mkdir(dir, { recursive: true }).then(() => writeFile(join(dir, 'keelpost.yml'), 'version: 1\n')));
  }
  await Promise.all(batch);
}

const panel = await startPanel(join(work, 'panel'), fleetScenario(sizes.large));
const app = await startApp(join(work, 'app'), {
  config: { folders: [code], clone_dir: join(work, 'none') },
  credentials: { url: panel.apiURL, token },
  page: join(frontendDir, 'dist'),
});
try {
  for (const colorScheme of ['light', 'dark']) {
    const browser = await launch({ colorScheme, viewport: { width: 1280, height: 820 } });
    const page = browser.page;
    const errors = watchErrors(page);
    await page.goto(app.url);
    await page.getByTestId('server').first().waitFor({ timeout: 60000 });
    await page.locator('[data-testid=projects] li').first().waitFor({ timeout: 60000 });
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(out, `servers-${colorScheme}.png`) });
    // Half way down both lists.
    await page.evaluate(() => {
      for (const el of [document.querySelector('[data-testid=projects-scroll]'), document.querySelector('main .overflow-y-auto')])
        el.scrollTop = el.scrollHeight / 2;
    });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `servers-scrolled-${colorScheme}.png`) });
    await page.getByPlaceholder('Filter servers').fill('ams-07');
    await page.getByPlaceholder('Filter projects').fill('1234');
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `servers-filtered-${colorScheme}.png`) });
    await page.getByPlaceholder('Filter projects').fill('');
    await page.getByRole('button', { name: 'Services', exact: true }).click();
    await page.getByTestId('services').locator('tbody tr').first().waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `services-${colorScheme}.png`) });
    await page.evaluate(() => {
      const el = document.querySelector('main .overflow-y-auto');
      el.scrollTop = el.scrollHeight * 0.6;
    });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `services-scrolled-${colorScheme}.png`) });
    await page.getByRole('button', { name: 'Panel projects' }).click();
    await page.getByTestId('panel-projects').locator('li').first().waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `panel-projects-${colorScheme}.png`) });
    if (errors.length) console.error(`${colorScheme}: page errors: ${errors.join('; ')}`);
    await browser.close();
  }
  console.log(out);
} finally {
  await app.stop();
  await panel.stop();
  await rm(work, { recursive: true, force: true });
}
