// The page at scale, in headless Chromium against the real program over its loopback
// transport and the panel double, each figure beside its floor measured in the same run:
//
// - each panel view (Servers, Services, Panel projects) on a fleet of 1,000 servers, 5,000
//   services and 2,000 projects against the same view on 10 / 20 / 20, plus the view's own
//   panel calls: time from the click to an idle page, DOM nodes, JS heap, a filter keystroke
//   and scrolling;
// - the sidebar with 20,000 project folders on disk against an empty list, plus the
//   `Projects` call itself: time from opening the page to idle, JS heap, a filter keystroke
//   and scrolling.
//
// "Idle" is the first moment the page has no call in flight and the browser finds time for
// idle work, confirmed by a quiet spell after it. The page is served beside the program, which
// is then asked for no compression, as the window's own scheme never compresses.
//
// usage: node bench/page/page_bench.js [--runs N] [--page DIR] [--only views|sidebar]
// (run `cd frontend && npx vite build` first; --page measures another built page folder).
// Needs build/bin/keelpost-desktop and build/bin/panelsim.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { launch, frontendDir } from '../../frontend/e2e/browser.js';
import { panelsimMissing, programMissing, startApp, startPanel } from '../../frontend/e2e/program.js';
import { fleetScenario, sizes, token } from './fleet.js';

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    page: { type: 'string', default: join(frontendDir, 'dist') },
    only: { type: 'string', default: '' },
    projects: { type: 'string', default: '20000' },
  },
});
const runs = Math.max(1, Number(opts.runs) | 0);
const pageDir = resolve(opts.page);

for (const missing of [programMissing, panelsimMissing]) {
  if (missing) {
    console.error(`page bench: ${missing}`);
    process.exit(1);
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(0)} ms`;
const mb = (x) => `${(x / 2 ** 20).toFixed(1)} MB`;

// In every page: calls in flight (a call ends when its body was read), and settle(), which
// resolves with the time the page first stood idle with nothing in flight, confirmed by a
// quiet spell, so work that an answer starts counts until it is over.
function instrument() {
  let busy = 0;
  let last = 0;
  const fetch = window.fetch.bind(window);
  const done = () => {
    busy--;
    last = performance.now();
  };
  window.fetch = async (...args) => {
    busy++;
    let res;
    try {
      res = await fetch(...args);
    } catch (e) {
      done();
      throw e;
    }
    const text = res.text.bind(res);
    res.text = async () => {
      try {
        return await text();
      } finally {
        done();
      }
    };
    return res;
  };
  let longest = 0;
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
    }).observe({ type: 'longtask', buffered: true });
  } catch {
    // no long-task timing here
  }
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const idle = () => new Promise((r) => requestIdleCallback(() => r(), { timeout: 5000 }));
  const sleep = (t) => new Promise((r) => setTimeout(r, t));
  window.__bench = {
    async settle(quiet = 150) {
      for (;;) {
        await frame();
        await idle();
        const at = performance.now();
        if (busy !== 0) continue;
        const mark = last;
        await sleep(quiet);
        await frame();
        await idle();
        if (busy === 0 && last === mark) return at;
      }
    },
    longest: () => longest,
    resetLongest() {
      longest = 0;
    },
    // Scrolls `el` down by `step` pixels a frame for `frames` frames: frames a second.
    async scroll(selector, frames = 120, step = 90) {
      const el = document.querySelector(selector);
      if (!el) return 0;
      el.scrollTop = 0;
      await frame();
      const start = performance.now();
      for (let i = 0; i < frames; i++) {
        el.scrollTop += step;
        await frame();
      }
      const fps = (frames * 1000) / (performance.now() - start);
      el.scrollTop = 0;
      return fps;
    },
    // One keystroke in a filter box: from the input to an idle page.
    async type(selector, text) {
      const input = document.querySelector(selector);
      if (!input) return NaN;
      input.focus();
      const start = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await frame();
      await idle();
      return performance.now() - start;
    },
  };
}

async function heap(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  } finally {
    await cdp.detach();
  }
}

// A panel call as the page makes it, timed from outside the page: through the program to
// the panel double and back, body read. Uncompressed, as the page gets it here (the page's
// server asks for no compression, like the window's own scheme).
const encodings = 'identity';
async function rpc(app, method, args) {
  const url = new URL(app.programURL);
  const res = await fetch(`${url.origin}/rpc/${method}`, {
    method: 'POST',
    headers: {
      'X-Keelpost-Token': url.searchParams.get('token'),
      'Content-Type': 'application/json',
      'Accept-Encoding': encodings,
      Origin: url.origin,
    },
    body: JSON.stringify(args),
  });
  const text = await res.text();
  if (res.status !== 200) throw new Error(`${method}: HTTP ${res.status}: ${text.slice(0, 200)}`);
  return text.length;
}
const get = (app, path) => rpc(app, 'Call', ['GET', path, '']);

// The calls each view makes on opening, in the same order and overlap.
const views = [
  {
    name: 'Servers',
    nav: 'Servers',
    ready: '[data-testid=server]',
    filter: 'main input[type=search]',
    keystroke: '7',
    scroller: 'main .overflow-y-auto',
    calls: async (app) => {
      await Promise.all([get(app, '/servers'), get(app, '/agents'), get(app, '/services')]);
      await get(app, '/network/nodes');
    },
  },
  {
    name: 'Services',
    nav: 'Services',
    ready: '[data-testid=services] tbody tr',
    filter: 'main input[type=search]',
    keystroke: 'pg',
    scroller: 'main .overflow-y-auto',
    calls: (app) => Promise.all([get(app, '/services'), get(app, '/servers'), get(app, '/service-types')]),
  },
  {
    name: 'Panel projects',
    nav: 'Panel projects',
    ready: '[data-testid=panel-projects] li',
    filter: 'main input[type=search]',
    keystroke: '12',
    scroller: 'main .overflow-y-auto',
    calls: (app) => get(app, '/projects'),
  },
];

async function timed(fn) {
  const start = performance.now();
  await fn();
  return performance.now() - start;
}

// Opens the page and waits for start-up to settle; the view starts on the connect view so
// that each measured view is built from nothing by its click.
async function openPage(browser, app) {
  const page = await browser.context.newPage();
  await page.goto(app.url);
  await page.evaluate(() => window.__bench.settle());
  return page;
}

async function measureView(browser, app, view) {
  const page = await openPage(browser, app);
  try {
    await page.getByTestId('connection').click();
    await page.evaluate(() => window.__bench.settle());
    await page.evaluate(() => window.__bench.resetLongest());
    const idle = await page.evaluate(async (label) => {
      const button = [...document.querySelectorAll('nav button')].find((b) => b.textContent.trim() === label);
      const start = performance.now();
      button.click();
      return (await window.__bench.settle()) - start;
    }, view.nav);
    const shown = await page.locator(view.ready).count();
    if (!shown) throw new Error(`${view.name}: nothing shown (${view.ready})`);
    const longest = await page.evaluate(() => window.__bench.longest());
    const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
    const used = await heap(page);
    const fps = await page.evaluate((sel) => window.__bench.scroll(sel), view.scroller);
    const key = await page.evaluate(([sel, text]) => window.__bench.type(sel, text), [view.filter, view.keystroke]);
    return { idle, longest, nodes, heap: used, fps, key };
  } finally {
    await page.close();
  }
}

async function measureSidebar(browser, app, withCall) {
  const page = await browser.context.newPage();
  try {
    await page.goto(app.url);
    // From the navigation's start, as the window would count it.
    const at = await page.evaluate(() => window.__bench.settle());
    const used = await heap(page);
    const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
    const entries = await page.locator('[data-testid=projects] li').count();
    let fps = NaN;
    let key = NaN;
    if (withCall) {
      fps = await page.evaluate(() => window.__bench.scroll('[data-testid=projects-scroll]'));
      key = await page.evaluate(() => window.__bench.type('input[placeholder="Filter projects"]', '19'));
    }
    return { idle: at, heap: used, nodes, entries, fps, key };
  } finally {
    await page.close();
  }
}

async function makeProjects(dir, n) {
  const width = String(n).length;
  const kinds = [['package.json', '{}'], ['go.mod', 'module x\n'], ['composer.json', '{}'], ['index.html', '<!doctype html>']];
  for (let i = 0; i < n; i += 500) {
    const batch = [];
    for (let k = i; k < Math.min(n, i + 500); k++) {
      const folder = join(dir, `project-${String(k).padStart(width, '0')}`);
      const [file, text] = kinds[k % kinds.length];
      batch.push(mkdir(folder, { recursive: true }).then(() => writeFile(join(folder, file), text)));
    }
    await Promise.all(batch);
  }
}

function row(cells, widths) {
  return cells.map((c, i) => String(c).padEnd(widths[i])).join('  ');
}

const work = await mkdtemp(join(tmpdir(), 'keelpost-page-bench-'));
const stops = [];
let browser;
let failed = false;
try {
  browser = await launch({ viewport: { width: 1280, height: 820 } });
  await browser.context.addInitScript(instrument);
  console.log(`page: ${pageDir}; ${runs} run(s) each, medians`);

  if (!opts.only || opts.only === 'views') {
    const apps = {};
    for (const [name, size] of Object.entries(sizes)) {
      const panel = await startPanel(join(work, `panel-${name}`), fleetScenario(size));
      stops.push(panel.stop);
      const app = await startApp(join(work, `app-${name}`), {
        config: { folders: [], clone_dir: join(work, 'no-clones') },
        credentials: { url: panel.apiURL, token },
        page: pageDir,
      });
      stops.push(app.stop);
      apps[name] = app;
    }
    console.log(
      `\npanel views: ${sizes.large.servers} servers / ${sizes.large.services} services / ${sizes.large.projects} projects ` +
        `against ${sizes.small.servers} / ${sizes.small.services} / ${sizes.small.projects}`,
    );
    const widths = [15, 10, 10, 10, 12, 11, 11, 8, 9, 10, 10];
    console.log(row(['view', 'small', 'large', 'call', 'ratio (1.5)', 'long task', 'DOM nodes', 'heap', 'key (50)', 'fps (55)', 'small fps'], widths));
    for (const view of views) {
      const small = [];
      const large = [];
      const call = [];
      for (let r = 0; r < runs; r++) {
        large.push(await measureView(browser, apps.large, view));
        small.push(await measureView(browser, apps.small, view));
        call.push(await timed(() => view.calls(apps.large)));
      }
      const s = median(small.map((m) => m.idle));
      const l = median(large.map((m) => m.idle));
      const c = median(call);
      const ratio = l / (s + c);
      const key = median(large.map((m) => m.key));
      const fps = median(large.map((m) => m.fps));
      if (ratio > 1.5 || key > 50) failed = true;
      console.log(
        row(
          [
            view.name,
            ms(s),
            ms(l),
            ms(c),
            `${ratio.toFixed(2)}x`,
            ms(median(large.map((m) => m.longest))),
            median(large.map((m) => m.nodes)),
            mb(median(large.map((m) => m.heap))),
            ms(key),
            fps.toFixed(0),
            median(small.map((m) => m.fps)).toFixed(0),
          ],
          widths,
        ),
      );
    }
    console.log('ratio: large / (small + the large fleet\'s own panel calls); key: one filter keystroke to idle; fps while scrolling');
  }

  if (!opts.only || opts.only === 'sidebar') {
    const n = Number(opts.projects) | 0;
    const folder = join(work, 'code');
    await makeProjects(folder, n);
    const many = await startApp(join(work, 'app-many'), { config: { folders: [folder], clone_dir: join(work, 'no-clones') }, page: pageDir });
    stops.push(many.stop);
    const none = await startApp(join(work, 'app-none'), { config: { folders: [], clone_dir: join(work, 'no-clones') }, page: pageDir });
    stops.push(none.stop);
    const big = [];
    const empty = [];
    const call = [];
    for (let r = 0; r < runs; r++) {
      big.push(await measureSidebar(browser, many, true));
      empty.push(await measureSidebar(browser, none, false));
      call.push(await timed(() => rpc(many, 'Projects', [])));
    }
    if (big[0].entries === 0) throw new Error('the sidebar shows no project');
    const l = median(big.map((m) => m.idle));
    const e = median(empty.map((m) => m.idle));
    const c = median(call);
    const ratio = l / (e + c);
    const extra = median(big.map((m) => m.heap)) - median(empty.map((m) => m.heap));
    const key = median(big.map((m) => m.key));
    if (ratio > 1.5 || extra > 60 * 2 ** 20 || key > 50) failed = true;
    console.log(`\nsidebar: ${n} project folders against none`);
    const widths = [13, 10, 10, 12, 13, 12, 10, 9, 8];
    console.log(row(['empty idle', 'idle', 'Projects', 'ratio (1.5)', 'heap empty', 'heap', 'extra (60)', 'key (50)', 'fps (55)'], widths));
    console.log(
      row(
        [
          ms(e),
          ms(l),
          ms(c),
          `${ratio.toFixed(2)}x`,
          mb(median(empty.map((m) => m.heap))),
          mb(median(big.map((m) => m.heap))),
          mb(extra),
          ms(key),
          median(big.map((m) => m.fps)).toFixed(0),
        ],
        widths,
      ),
    );
    console.log(`DOM nodes: ${median(big.map((m) => m.nodes))} with the list, ${median(empty.map((m) => m.nodes))} without; entries drawn: ${big[0].entries}`);
  }
} catch (e) {
  console.error(`page bench: ${e.stack ?? e}`);
  failed = true;
} finally {
  await browser?.close();
  for (const stop of stops.reverse()) await stop().catch(() => {});
  await rm(work, { recursive: true, force: true });
}
if (failed) console.log('\nsome figures miss their goals');
process.exitCode = failed ? 1 : 0;
