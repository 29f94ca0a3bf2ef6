#!/usr/bin/env node
// A full disk under the page, in a real browser: one qsurvey-serve on loopback
// with a disk that fills up on request (tests/serve/full_disk.c, preloaded),
// Debian's Chromium driven by Playwright. The first respondent answers two
// pages of examples/course.txt; then the disk is full, and the third page's
// record is refused with 507 at every try, the first and each retry. The page
// shows the write-failure screen as the native program shows it, a key ends
// the run with 16, and the server's file holds exactly the records it
// acknowledged. With room on the disk again, the same server takes a second
// respondent through the whole questionnaire: every page as natively, and its
// data file the native replay's byte for byte.
//
//   node tests/web/browser_full_disk_test.js --serve BUILD/tools/qsurvey-serve --web WEBDIR
//        --qsurvey BUILD/qsurvey --full-disk BUILD/tests/serve/libqtest_full_disk.so
//
// The browser is `chromium` on PATH, or QSURVEY_TEST_CHROMIUM. Exits 0 when all
// passed, 1 on a failure, 77 (skipped) with a message when no Chromium or no
// playwright-core is there.
'use strict';
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const kSkipped = 77;
const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = path.resolve(process.argv[i + 1]);
const root = path.resolve(__dirname, '../..');
const questions = path.join(root, 'examples/course.txt');

function findChromium() {
  if (process.env.QSURVEY_TEST_CHROMIUM) return process.env.QSURVEY_TEST_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) {}
    }
  }
  return null;
}

let playwright;
try { playwright = require('playwright-core'); } catch (e) {
  console.log('browser_full_disk_test: SKIPPED: playwright-core is not installed (scripts/setup --test runs npm ci in tests/web)');
  process.exit(kSkipped);
}
const chromiumPath = findChromium();
if (!chromiumPath) {
  console.log('browser_full_disk_test: SKIPPED: no chromium on PATH (Debian package chromium; scripts/setup --test installs it)');
  process.exit(kSkipped);
}
for (const k of ['serve', 'web', 'qsurvey', 'full-disk']) {
  if (!args[k]) { console.error(`browser_full_disk_test: --${k} is missing`); process.exit(2); }
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qsurvey-full-disk-'));
const diskFull = path.join(scratch, 'disk-full');  // while it exists, the server's data files take no byte
let failures = 0;
let serverLog = '', pageLog = '';  // shown when something failed
function check(ok, what) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
  if (!ok) failures++;
}

// A respondent as a list of steps, each both a browser action and session-script
// lines: `show NAME` (the screen to wait for), `click`, `move DX DY`, `key K`;
// `screen NAME` is a screen whose pointer may stand anywhere (the failure
// screen, reached natively by another road); `fill-disk` fills the server's
// disk and is nothing natively.
function nativeScript(steps) {
  const lines = ['wait 500'];
  for (const s of steps) {
    const [op, ...a] = s.split(' ');
    if (op === 'show') lines.push(`shot ${a[0]}.png`);
    if (op === 'screen') lines.push(`snap ${a[0]}.png`);
    if (op === 'click') lines.push('press left', 'wait 100', 'release left', 'wait 400');
    if (op === 'move') lines.push(`move ${a[0]} ${a[1]}`, 'wait 100');
    if (op === 'key') lines.push(`key ${a[0]}`, 'wait 400');
  }
  return lines.join('\n') + '\n';
}

// The native replay: its status, its data file and its screens, in a folder of its own.
function replay(name, steps, datafile) {
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'session.txt'), nativeScript(steps));
  const r = spawnSync(args.qsurvey, [questions, datafile || 'answers.txt'],
                      { cwd: dir, env: { ...process.env, QSURVEY_SCRIPT: 'session.txt' }, encoding: 'latin1' });
  return { dir, status: r.status, data: datafile ? null : fs.readFileSync(path.join(dir, 'answers.txt')) };
}

// The server, with the disk that fills up while `diskFull` exists.
function startServer(datadir) {
  const asan = [process.env.ASAN_OPTIONS, 'verify_asan_link_order=0'].filter(Boolean).join(':');
  const env = { ...process.env, LD_PRELOAD: args['full-disk'], QTEST_DISK_FULL: diskFull, ASAN_OPTIONS: asan };
  return new Promise((resolve, reject) => {
    const p = spawn(args.serve, [questions, datadir, '--listen', '127.0.0.1:0', '--web', args.web],
                    { stdio: ['ignore', 'pipe', 'pipe'], env });
    p.stderr.on('data', (d) => { serverLog += d; });
    let text = '';
    p.stdout.on('data', (d) => {
      text += d;
      const m = text.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) resolve({ process: p, url: m[0] });
    });
    p.on('exit', (code) => reject(new Error(`qsurvey-serve ended with ${code} before listening`)));
  });
}

function stopServer(server) {
  return new Promise((resolve) => {
    if (server.process.exitCode !== null || server.process.signalCode !== null) return resolve();
    server.process.on('exit', resolve);
    server.process.kill('SIGTERM');
  });
}

// True once the canvas shows the picture (a PNG of the native replay), within
// the time given; the comparison runs in the page on the decoded pixels.
async function canvasShows(page, png, limitMs, cursorAnywhere) {
  const data = fs.readFileSync(png).toString('base64');
  return page.evaluate(async ({ data, limitMs, cursorAnywhere }) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const c = document.createElement('canvas');
    c.width = image.width, c.height = image.height;
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(image, 0, 0);
    const want = g.getImageData(0, 0, c.width, c.height).data;
    const screen = document.getElementById('screen');
    const deadline = performance.now() + limitMs;
    for (;;) {
      if (screen.width === c.width && screen.height === c.height) {
        const have = screen.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        // Where the pointer may stand anywhere, the pixels that differ must fit in its 10 by 16.
        let left = c.width, right = -1, top = c.height, bottom = -1;
        for (let i = 0; i < have.length; i += 4) {
          if (have[i] === want[i] && have[i + 1] === want[i + 1] && have[i + 2] === want[i + 2]) continue;
          const x = (i / 4) % c.width, y = Math.floor(i / 4 / c.width);
          left = Math.min(left, x), right = Math.max(right, x), top = Math.min(top, y), bottom = Math.max(bottom, y);
          if (!cursorAnywhere) break;
        }
        if (right < 0 || (cursorAnywhere && right - left < 10 && bottom - top < 16)) return true;
      }
      if (performance.now() > deadline) return false;
      await new Promise((r) => setTimeout(r, 10));
    }
  }, { data, limitMs, cursorAnywhere });
}

// One respondent in a browser context of its own, against the running server.
// Returns the run's name, its status and the server's answers to its appends
// ({ status, body } in order).
async function respondent(browser, server, name, steps, screens) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 960 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.on('pageerror', (e) => check(false, `${name}: the page reported ${e}`));
  page.on('console', (m) => { pageLog += `${name}: ${m.text()}\n`; });
  const appends = [];
  let runName = null;
  page.on('response', async (r) => {
    const url = new URL(r.url());
    if (r.request().method() !== 'POST') return;
    if (url.pathname === '/runs' && r.status() === 201) runName = (await r.text()).split('\n')[0];
    else if (/^\/runs\/[^/]+$/.test(url.pathname)) appends.push({ status: r.status(), body: (await r.text()).trim() });
  });
  try {
    await page.goto(server.url);
    await page.locator('#cover').waitFor({ state: 'visible' });
    await page.mouse.click(640, 480);
    let x = 640, y = 480;  // the host mouse, in CSS pixels; the program sees only its motion
    for (const s of steps) {
      const [op, ...a] = s.split(' ');
      if (op === 'show' || op === 'screen') {
        const limit = op === 'screen' ? 15000 : 5000;  // the failure comes after the sync's retries
        const same = await canvasShows(page, path.join(screens, `${a[0]}.png`), limit, op === 'screen');
        if (!same) await page.locator('#screen').screenshot({ path: path.join(scratch, `${name}-${a[0]}-seen.png`) });
        check(same, `${name}: ${a[0]} as natively${same ? '' : ` (seen: ${scratch}/${name}-${a[0]}-seen.png)`}`);
      }
      if (op === 'click') await page.mouse.down(), await page.waitForTimeout(30), await page.mouse.up(), await page.waitForTimeout(100);
      if (op === 'move') await page.mouse.move(x += +a[0], y += +a[1]), await page.waitForTimeout(100);
      if (op === 'key') await page.keyboard.press(a[0]), await page.waitForTimeout(100);
      if (op === 'fill-disk') fs.writeFileSync(diskFull, '');
    }
    const status = await page.waitForFunction(() => window.qsurveyStatus !== undefined, null, { timeout: 15000 })
      .then(() => page.evaluate(() => window.qsurveyStatus), () => 'none');
    // The end reaches the server after the status is shown: wait for its line in the log.
    const ended = new RegExp(`run ${runName} ended, status ${status}\\b`);
    for (let i = 0; i < 100 && !ended.test(serverLog); i++) await page.waitForTimeout(50);
    return { runName, status, appends };
  } finally {
    await context.close();
  }
}

function runFile(datadir, runName) {
  try { return fs.readFileSync(path.join(datadir, `${runName}.txt`)); } catch (e) { return null; }
}

async function main() {
  // The native program: the whole course by the mouse (the second respondent),
  // its first two pages alone (what the first respondent's file keeps), and the
  // write-failure screen, with the data file on a disk that is always full.
  const full = ['show p1', 'click', 'show p2', 'move -157 0', 'click', 'move 0 40', 'click', 'show p3',
                'move 180 0', 'click', 'move 0 40', 'click', 'show p4', 'key 5', 'key Enter', 'show p5', 'click'];
  const native = replay('whole', full);
  check(native.status === 0, `whole: the native replay ends with ${native.status}`);
  const twoPages = full.slice(0, 7);
  const kept = replay('two-pages', twoPages);
  const failing = replay('failing', ['screen fail', 'key Enter'], '/dev/full');
  check(failing.status === 16, `failing: the native replay on a full disk ends with ${failing.status}, 16 wanted`);
  fs.copyFileSync(path.join(failing.dir, 'fail.png'), path.join(native.dir, 'fail.png'));

  const datadir = path.join(scratch, 'data');
  fs.mkdirSync(datadir);
  const server = await startServer(datadir);
  const browser = await playwright.chromium.launch({
    executablePath: chromiumPath,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic'].concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
  try {
    // The disk fills up while page 3 is shown: its record never reaches the file.
    const first = await respondent(browser, server, 'full', twoPages.concat(
        ['show p3', 'fill-disk', 'move 180 0', 'click', 'move 0 40', 'click', 'screen fail', 'key Enter']), native.dir);
    check(first.status === 16, `full: the run's status is ${first.status}, 16 wanted`);
    const refused = first.appends.filter((a) => a.status !== 200);
    const taken = first.appends.filter((a) => a.status === 200);
    check(refused.length === 5 && refused.every((a) => a.status === 507),
          `full: the page sent the refused record once and retried it 4 times, each refused with 507: ${JSON.stringify(refused)}`);
    check(first.appends.slice(0, taken.length).every((a) => a.status === 200),
          'full: every append before the disk filled up was taken');
    const acknowledged = taken.length ? +taken[taken.length - 1].body : 0;
    const data = runFile(datadir, first.runName);
    check(data && data.length === acknowledged && data.equals(kept.data),
          `full: the server keeps ${JSON.stringify(String(data))} (${acknowledged} bytes acknowledged), the first two pages ${JSON.stringify(String(kept.data))}`);
    check(/run \S+: cannot write its data file: No space left on device/.test(serverLog),
          'full: the server logged the full disk');
    check(new RegExp(`run ${first.runName} ended, status 16, ${kept.data.length} bytes`).test(serverLog),
          'full: the server logged the run\'s end with status 16 and the bytes kept');

    // Room on the disk again: the same server serves the next respondent to the end.
    fs.rmSync(diskFull);
    check(server.process.exitCode === null && server.process.signalCode === null, 'the server still runs');
    const second = await respondent(browser, server, 'after', full, native.dir);
    check(second.status === 0, `after: the run's status is ${second.status}, 0 wanted`);
    check(second.runName !== first.runName, 'after: a run of its own');
    const after = runFile(datadir, second.runName);
    check(after && after.equals(native.data),
          `after: the server's data file ${JSON.stringify(String(after))} is the replay's ${JSON.stringify(String(native.data))}`);
    check(second.appends.length > 0 && second.appends.every((a) => a.status === 200), 'after: every append was taken');
    check(String(runFile(datadir, first.runName)) === String(kept.data), 'full: its file is as it was');
  } finally {
    await browser.close();
    await stopServer(server);
  }
  check(server.process.exitCode === 0, `the server exits ${server.process.exitCode} on SIGTERM, 0 wanted`);
  if (failures) console.log(`the page said:\n${pageLog}the server said:\n${serverLog}`);
  else fs.rmSync(scratch, { recursive: true, force: true });
  console.log(failures === 0 ? 'browser_full_disk_test: all passed' : `browser_full_disk_test: ${failures} FAILED`);
  return failures === 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (e) => {
  console.error(`browser_full_disk_test: ${e.stack || e}\nthe page said:\n${pageLog}the server said:\n${serverLog}`);
  process.exit(1);
});
