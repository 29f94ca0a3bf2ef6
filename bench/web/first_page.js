#!/usr/bin/env node
// Page load to first page, in Debian's Chromium against qsurvey-serve on
// loopback: from the start of the navigation to the first words on the page
// ("Loading the questionnaire…", where the page has them) and to the "click to begin" screen
// (the module fetched, compiled and started, the question file and the run
// asked for), and from the press that begins to the first page on the canvas.
// The best and the median of ROUNDS fresh loads (a new browser context each, so
// nothing is cached). --against measures another build (an older commit's
// scripts/build-web folder and, with --against-serve, its qsurvey-serve) in the
// same rounds, taking turns, so that both see the same load of the machine.
// --delay MS holds every request (the page, the module, the question file, the
// run, each sync) that long before it goes to the server, as a slow network
// does; the press then waits for the first page's sync.
//   node bench/web/first_page.js --serve qsurvey-serve --web DIR [--rounds N] [--delay MS]
//                                [--against DIR [--against-serve qsurvey-serve]]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const args = { rounds: '20', delay: '0' };
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const { startServe } = require('./serve');
const playwright = require(path.join(__dirname, '../../tests/web/node_modules/playwright-core'));
const chromium = process.env.QSURVEY_TEST_CHROMIUM || '/usr/bin/chromium';

// One build under test: its server on a free port, and its figures.
async function startBuild(name, serve, web) {
  const datadir = fs.mkdtempSync(path.join(os.tmpdir(), 'qsurvey-bench-web-'));
  const { server, url } = await startServe(serve, [path.join(__dirname, '../../examples/course.txt'), datadir,
                                                   '--listen', '127.0.0.1:0', '--web', web]);
  return { name, server, datadir, url, words: [], ready: [], first: [] };
}

async function load(browser, build) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 960 } });
  if (+args.delay > 0) {
    await context.route('**/*', async (route) => {
      await new Promise((r) => setTimeout(r, +args.delay));
      await route.continue();
    });
  }
  const page = await context.newPage();
  await page.goto(build.url, { timeout: 60000 });
  await page.waitForFunction(() => performance.getEntriesByName('qsurvey-ready').length > 0, null, { timeout: 60000 });
  await page.mouse.click(640, 480);
  await page.waitForFunction(() => performance.getEntriesByName('qsurvey-first-page').length > 0, null, { timeout: 60000 });
  const t = await page.evaluate(() => ({
    words: (performance.getEntriesByName('qsurvey-loading')[0] || { startTime: NaN }).startTime,
    ready: performance.getEntriesByName('qsurvey-ready')[0].startTime,
    begin: performance.getEntriesByName('qsurvey-begin')[0].startTime,
    first: performance.getEntriesByName('qsurvey-first-page')[0].startTime,
  }));
  build.words.push(t.words), build.ready.push(t.ready), build.first.push(t.first - t.begin);
  await context.close();
}

async function main() {
  const builds = [await startBuild('this build', args.serve, args.web)];
  if (args.against) builds.push(await startBuild(`against ${args.against}`, args['against-serve'] || args.serve, args.against));
  const browser = await playwright.chromium.launch({
    executablePath: chromium,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic'].concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
  for (let i = 0; i < +args.rounds; i++)
    for (const build of builds) await load(browser, build);
  await browser.close();
  const stats = (a) => { const s = [...a].sort((x, y) => x - y); return { best: s[0], median: s[Math.floor(s.length / 2)] }; };
  let status = 0;
  for (const build of builds) {
    build.server.kill('SIGTERM');
    fs.rmSync(build.datadir, { recursive: true, force: true });
    const w = stats(build.words), r = stats(build.ready), f = stats(build.first);
    const total = r.median + f.median;
    if (builds.length > 1) console.log(`${build.name}:`);
    if (!Number.isNaN(w.median)) console.log(`load to the first words ("Loading the questionnaire…"): best ${w.best.toFixed(1)} ms, median ${w.median.toFixed(1)} ms`);
    console.log(`load to "click to begin": best ${r.best.toFixed(1)} ms, median ${r.median.toFixed(1)} ms`);
    console.log(`press to first page drawn: best ${f.best.toFixed(1)} ms, median ${f.median.toFixed(1)} ms`);
    if (+args.delay > 0) {
      console.log(`load to first page, less the respondent's press, ${args.delay} ms a request: ${total.toFixed(1)} ms`);
      continue;
    }
    console.log(`load to first page, less the respondent's press: ${total.toFixed(1)} ms (goal: under 100 ms) ${total < 100 ? 'met' : 'NOT met'}`);
    if (build === builds[0] && total >= 100) status = 1;
  }
  return status;
}
main().then((code) => process.exit(code), (e) => { console.error(`first_page: ${e.stack || e}`); process.exit(2); });
