#!/usr/bin/env node
// A respondent coming back to a run of 100 answered pages, in Debian's
// Chromium against qsurvey-serve on loopback: from the start of the
// navigation to the "click to go on" screen (the module fetched and started,
// the run's recording asked for and replayed headless to where the run
// stood), and from that press to the page on the canvas. The run is made
// natively first (a session script answering 100 pages as a person would:
// a second or two a page, the pointer moving in small steps, a number typed
// on every tenth), its data file and recording handed to the server as the
// page would have sent them, and the browser's local storage given the run's
// name and token; each round is a fresh browser context that takes the run
// up with the token the round before was given. The best and the median of
// ROUNDS.
//   node bench/web/resume.js --serve qsurvey-serve --web DIR --qsurvey qsurvey [--rounds N]
'use strict';
const { spawnSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');

const args = { rounds: '10' };
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const k of ['serve', 'web', 'qsurvey']) if (args[k]) args[k] = path.resolve(args[k]);
const { startServe } = require('./serve');
const playwright = require(path.join(__dirname, '../../tests/web/node_modules/playwright-core'));
const chromium = process.env.QSURVEY_TEST_CHROMIUM || '/usr/bin/chromium';
const kPages = 100;

// The question file and the script of a respondent answering it.
function study(dir) {
  const pages = [], script = ['wait 500'];
  for (let i = 0; i < kPages; i++) {
    if (i % 10 === 4) {
      pages.push(`Page ${i + 1}: read this, then click NEXT.|D`);
      script.push('wait 900', 'press left', 'wait 90', 'release left', 'wait 300');
    } else if (i % 10 === 9) {
      pages.push(`Page ${i + 1}: how many, from 1 to 9?|9`);
      script.push('wait 1400', `key ${1 + (i % 9)}`, 'wait 250', 'key Enter', 'wait 300');
    } else {
      pages.push(`Page ${i + 1}: the course was worth my time.|${i % 2 ? 'A' : 'S'}`);
      script.push('wait 1200');
      const dx = (i * 37) % 11 - 5;  // -5 to 5 pixels a step, 12 steps
      for (let k = 0; k < 12; k++) script.push(`move ${dx} 0`, 'wait 16');
      script.push('press left', 'wait 100', 'release left', 'wait 300', 'move 0 40', 'wait 100', 'press left',
                  'wait 90', 'release left', 'wait 300');
    }
  }
  pages.push('The last page, where the respondent left.|D');  // never answered: the run is on it
  fs.writeFileSync(path.join(dir, 'q.txt'), pages.join('\n') + '\n');
  fs.writeFileSync(path.join(dir, 'script.txt'), script.join('\n') + '\n');
}

function median(list) {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

async function post(url, body, token) {
  const r = await fetch(url, { method: 'POST', body, headers: token ? { Authorization: `Bearer ${token}` } : {} });
  return { status: r.status, text: await r.text() };
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qsurvey-bench-resume-'));
  study(dir);
  fs.mkdirSync(path.join(dir, 'rec'));
  fs.writeFileSync(path.join(dir, 'answers.txt'), '');
  const native = spawnSync(args.qsurvey, ['q.txt', 'answers.txt'], { cwd: dir, env: { ...process.env,
    QSURVEY_SCRIPT: 'script.txt', QSURVEY_RECORD: 'rec' }, encoding: 'latin1' });
  // The script ends on the last page, and the run with it (status 3, the
  // session over); the recording, up to its last input, is what the server
  // would hold of a run whose respondent went away there.
  if (native.status !== 3) throw new Error(`the native run ended with ${native.status}: ${native.stderr}`);
  const data = fs.readFileSync(path.join(dir, 'answers.txt'));
  const lines = fs.readFileSync(path.join(dir, 'rec', fs.readdirSync(path.join(dir, 'rec'))[0]), 'latin1').split('\n');
  while (lines.length && /^(wait|check|break|data|)( |$)/.test(lines[lines.length - 1])) lines.pop();
  const recording = Buffer.from(lines.join('\n') + '\n', 'latin1');

  fs.mkdirSync(path.join(dir, 'data'));
  const { server, url } = await startServe(args.serve, ['q.txt', 'data', '--listen', '127.0.0.1:0', '--web', args.web,
                                                        '--max-body-bytes', String(1 << 22)], { cwd: dir });
  const sha = crypto.createHash('sha256').update(fs.readFileSync(path.join(dir, 'q.txt'))).digest('hex');
  const started = await post(`${url}runs`, sha);
  const [runName, first] = started.text.trim().split('\n');
  let token = first;
  const sent = [await post(`${url}runs/${runName}/recording?offset=0`, recording, token),
                await post(`${url}runs/${runName}?offset=0`, data, token)];
  if (sent.some((a) => a.status !== 200)) throw new Error(`the server took the run: ${JSON.stringify(sent)}`);

  const browser = await playwright.chromium.launch({
    executablePath: chromium,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync'].concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
  const ready = [], shown = [];
  try {
    for (let round = 0; round < +args.rounds; round++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 960 } });
      const key = `qsurvey-run ${new URL(url).origin}/ ${sha}`;
      await context.addInitScript(([k, v]) => { if (!sessionStorage.getItem('kept')) localStorage.setItem(k, v), sessionStorage.setItem('kept', 1); },
                                  [key, JSON.stringify({ runName, token, maxBody: 4096 })]);
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForFunction(() => performance.getEntriesByName('qsurvey-ready').length > 0, null, { timeout: 60000 });
      await page.mouse.click(640, 480);
      page.on('console', (m) => { if (process.env.DEBUG) console.log(m.text()); });
      await page.waitForFunction(() => performance.getEntriesByName('qsurvey-first-page').length > 0, null, { timeout: 10000 })
        .catch(async (e) => { throw new Error(`no page after the press: ${await page.locator('#note').textContent()}`); });
      const t = await page.evaluate(() => ({
        ready: performance.getEntriesByName('qsurvey-ready')[0].startTime,
        begin: performance.getEntriesByName('qsurvey-begin')[0].startTime,
        first: performance.getEntriesByName('qsurvey-first-page')[0].startTime,
        kept: localStorage.getItem(Object.keys(localStorage).find((k) => k.startsWith('qsurvey-run '))),
      }));
      token = JSON.parse(t.kept).token;
      ready.push(t.ready), shown.push(t.first - t.begin);
      await context.close();
    }
  } finally {
    await browser.close();
    server.kill('SIGTERM');
  }
  const files = fs.readdirSync(path.join(dir, 'data')).filter((n) => n.endsWith('.txt'));
  const kept = fs.readFileSync(path.join(dir, 'data', files[0]));
  console.log(`${kPages} pages, recording ${recording.length} bytes, data file ${data.length} bytes; ` +
              `${files.length} run on the server, its data ${kept.equals(data) ? 'unchanged' : 'CHANGED'}`);
  console.log(`load to "click to go on", median (best)   ${median(ready).toFixed(1)} (${Math.min(...ready).toFixed(1)}) ms`);
  console.log(`press to the page drawn, median (best)   ${median(shown).toFixed(1)} (${Math.min(...shown).toFixed(1)}) ms`);
  console.log(`load to the resumed screen, medians added ${(median(ready) + median(shown)).toFixed(1)} ms`);
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((e) => { console.error(e.stack || e); process.exit(1); });
