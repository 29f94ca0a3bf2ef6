#!/usr/bin/env node
// Page load to first page, in Debian's Chromium against qsurvey-serve on
// loopback: from the start of the navigation to the "click to begin" screen
// (the module fetched, compiled and started, the question file and the run
// asked for), and from the press that begins to the first page on the canvas.
// The best and the median of ROUNDS fresh loads (a new browser context each, so
// nothing is cached).
//   node bench/web/first_page.js --serve qsurvey-serve --web DIR [--rounds N]
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const args = { rounds: '20' };
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const playwright = require(path.join(__dirname, '../../tests/web/node_modules/playwright-core'));
const chromium = process.env.QSURVEY_TEST_CHROMIUM || '/usr/bin/chromium';

async function main() {
  const datadir = fs.mkdtempSync(path.join(os.tmpdir(), 'qsurvey-bench-web-'));
  const server = spawn(args.serve, [path.join(__dirname, '../../examples/course.txt'), datadir, '--listen',
                                    '127.0.0.1:0', '--web', args.web], { stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((resolve) => {
    let text = '';
    server.stdout.on('data', (d) => {
      const m = (text += d).match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) resolve(m[0]);
    });
  });
  const browser = await playwright.chromium.launch({
    executablePath: chromium,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic'].concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
  const ready = [], first = [];
  for (let i = 0; i < +args.rounds; i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 960 } });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => performance.getEntriesByName('qsurvey-ready').length > 0);
    await page.mouse.click(640, 480);
    await page.waitForFunction(() => performance.getEntriesByName('qsurvey-first-page').length > 0);
    const t = await page.evaluate(() => ({
      ready: performance.getEntriesByName('qsurvey-ready')[0].startTime,
      begin: performance.getEntriesByName('qsurvey-begin')[0].startTime,
      first: performance.getEntriesByName('qsurvey-first-page')[0].startTime,
    }));
    ready.push(t.ready), first.push(t.first - t.begin);
    await context.close();
  }
  await browser.close();
  server.kill('SIGTERM');
  fs.rmSync(datadir, { recursive: true, force: true });
  const stats = (a) => { const s = [...a].sort((x, y) => x - y); return { best: s[0], median: s[Math.floor(s.length / 2)] }; };
  const r = stats(ready), f = stats(first);
  console.log(`load to "click to begin": best ${r.best.toFixed(1)} ms, median ${r.median.toFixed(1)} ms`);
  console.log(`press to first page drawn: best ${f.best.toFixed(1)} ms, median ${f.median.toFixed(1)} ms`);
  const total = r.median + f.median;
  console.log(`load to first page, less the respondent's press: ${total.toFixed(1)} ms (goal: under 100 ms) ${total < 100 ? 'met' : 'NOT met'}`);
  return total < 100 ? 0 : 1;
}
main().then((code) => process.exit(code), (e) => { console.error(`first_page: ${e.stack || e}`); process.exit(2); });
