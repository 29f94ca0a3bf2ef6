#!/usr/bin/env node
// The web build in a real browser: qsurvey-serve on loopback, Debian's Chromium
// driven by Playwright, examples/course.txt answered with the mouse and again
// by touch. Each respondent's inputs are also written as a session script and
// replayed by the native qsurvey: the server's data file must equal the
// replay's byte for byte, and the canvas must show each page as the replay's
// screen pictures do. A third run loses the server in the middle: the
// write-failure screen and status 16, with every answer acknowledged before
// still in the server's file. Every run leaves its recording on the server
// beside its data file: replayed headless by the native qsurvey it gives the
// same data file and status, and qsurvey-times reads it.
//
//   node tests/web/browser_test.js --serve BUILD/tools/qsurvey-serve --web WEBDIR --qsurvey BUILD/qsurvey \
//        --times BUILD/tools/qsurvey-times
//
// The browser is `chromium` on PATH, or QSURVEY_TEST_CHROMIUM. Exits 0 when all
// passed, 1 on a failure, 77 (skipped) with a message when no Chromium is there.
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
  console.log('browser_test: SKIPPED: playwright-core is not installed (scripts/setup --test runs npm ci in tests/web)');
  process.exit(kSkipped);
}
const chromiumPath = findChromium();
if (!chromiumPath) {
  console.log('browser_test: SKIPPED: no chromium on PATH (Debian package chromium; scripts/setup --test installs it)');
  process.exit(kSkipped);
}
for (const k of ['serve', 'web', 'qsurvey', 'times']) if (!args[k]) { console.error(`browser_test: --${k} is missing`); process.exit(2); }

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qsurvey-browser-'));
let failures = 0;
let serverLog = '', pageLog = '';  // shown when something failed
function check(ok, what) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
  if (!ok) failures++;
}

// A respondent as a list of steps, each both a browser action and session-script
// lines: `show NAME` (the screen to wait for), `click`, `move DX DY`, `key K`,
// `tap X Y` and `swipe X Y DY` (screen pixels); `screen NAME` is a screen
// whose pointer may stand anywhere (the failure screen, reached natively by
// another road).
function nativeScript(steps) {
  const lines = ['wait 500'];
  for (const s of steps) {
    const [op, ...a] = s.split(' ');
    if (op === 'show') lines.push(`shot ${a[0]}.png`);
    if (op === 'screen') lines.push(`snap ${a[0]}.png`);
    if (op === 'click') lines.push('press left', 'wait 100', 'release left', 'wait 400');
    if (op === 'move') lines.push(`move ${a[0]} ${a[1]}`, 'wait 100');
    if (op === 'key') lines.push(`key ${a[0]}`, 'wait 400');
    if (op === 'tap') lines.push(`goto ${a[0]} ${a[1]}`, 'press left', 'wait 100', 'release left', 'wait 400');
    if (op === 'swipe') lines.push(`goto ${a[0]} ${a[1]}`, 'press left', 'wait 100', `move 0 ${2 * a[2]}`, 'wait 100',
                                   'release left', 'wait 400');
    if (op === 'stop-server') lines.push('wait 100');
  }
  return lines.join('\n') + '\n';
}

// The native replay: its data file and its screens, in a folder of its own.
function replay(name, steps, datafile) {
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'session.txt'), nativeScript(steps));
  const r = spawnSync(args.qsurvey, [questions, datafile || 'answers.txt'],
                      { cwd: dir, env: { ...process.env, QSURVEY_SCRIPT: 'session.txt' }, encoding: 'latin1' });
  return { dir, status: r.status, data: datafile ? null : fs.readFileSync(path.join(dir, 'answers.txt')) };
}

function startServer(datadir, port = 0) {
  return new Promise((resolve, reject) => {
    const p = spawn(args.serve, [questions, datadir, '--listen', `127.0.0.1:${port}`, '--web', args.web],
                    { stdio: ['ignore', 'pipe', 'pipe'] });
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
    if (server.process.exitCode !== null) return resolve();
    server.process.on('exit', resolve);
    server.process.kill('SIGTERM');
  });
}

// True once the canvas shows the picture (a PNG of the native replay), within
// the time given; the comparison runs in the page on the decoded pixels.
async function canvasShows(page, png, limitMs = 5000, cursorAnywhere = false) {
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

async function datafileOf(datadir) {
  const names = fs.readdirSync(datadir).filter((n) => n.endsWith('.txt'));
  return names.length === 1 ? fs.readFileSync(path.join(datadir, names[0])) : null;
}

// The run's recording on the server: beside its data file, under the same
// name, its owner's alone; replayed headless, the data file's bytes and the
// status `status`; read by qsurvey-times, a row for every page shown with the
// records' values.
function checkRecording(name, datadir, data, status) {
  const txt = fs.readdirSync(datadir).filter((n) => n.endsWith('.txt'));
  const sessions = fs.readdirSync(datadir).filter((n) => n.endsWith('.session'));
  check(txt.length === 1 && sessions.length === 1 && sessions[0] === txt[0].replace(/\.txt$/, '.session'),
        `${name}: the recording is beside the data file, named alike (${sessions.join(', ')})`);
  if (sessions.length !== 1) return;
  const recording = path.join(datadir, sessions[0]);
  check((fs.statSync(recording).mode & 0o777) === 0o600, `${name}: the recording is its owner's alone`);
  const dir = path.join(scratch, `${name}-replayed`);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'copy.txt'), '');
  const r = spawnSync(args.qsurvey, [questions, 'copy.txt'],
                      { cwd: dir, env: { ...process.env, QSURVEY_SCRIPT: recording }, encoding: 'latin1' });
  const replayed = fs.readFileSync(path.join(dir, 'copy.txt'));
  check(r.status === status && data && replayed.equals(data),
        `${name}: the recording replays to status ${r.status} (${status} wanted) and ${JSON.stringify(String(replayed))}` +
        `${r.stderr ? ` (${r.stderr.trim()})` : ''}`);
  const times = spawnSync(args.times, [recording, '--questions', questions], { encoding: 'latin1' });
  const rows = times.stdout.trim().split('\n').slice(1).map((line) => line.split(','));
  const values = rows.filter((row) => row[4] !== '').map((row) => +row[4]);
  const records = String(data).split(/\s+/).filter((w) => w !== '').map((w) => +w);
  check(times.status === 0 && rows.length > 0 && values.join(' ') === records.join(' '),
        `${name}: qsurvey-times reads it: status ${times.status}, values ${values.join(' ')}` +
        `${times.stderr ? ` (${times.stderr.trim()})` : ''}`);
}

// Runs one respondent in the browser against a fresh server; its data file and
// its data folder.
async function respondent(browser, name, steps, { touch = false, expectStatus = 0, native } = {}) {
  const datadir = path.join(scratch, `${name}-data`);
  fs.mkdirSync(datadir);
  let server = await startServer(datadir);
  const context = await browser.newContext({ viewport: { width: 1280, height: 960 }, deviceScaleFactor: 1, hasTouch: touch });
  const page = await context.newPage();
  page.on('pageerror', (e) => check(false, `${name}: the page reported ${e}`));
  let refused = false;
  page.on('console', (m) => {
    pageLog += `${name}: ${m.text()}\n`;
    if (m.text().includes('refused the recording')) refused = true;
  });
  try {
  const cdp = touch ? await context.newCDPSession(page) : null;
  const touchAt = async (type, x, y) => cdp.send('Input.dispatchTouchEvent',
      { type, touchPoints: type === 'touchEnd' ? [] : [{ x: 2 * x + 1, y: 2 * y + 1 }] });
  const pause = (ms) => page.waitForTimeout(ms);
  await page.goto(server.url);
  await page.locator('#cover').waitFor({ state: 'visible' });
  if (touch) await touchAt('touchStart', 320, 240), await touchAt('touchEnd', 320, 240);
  else await page.mouse.click(640, 480);
  let x = 640, y = 480;  // the host mouse, in CSS pixels; the program sees only its motion
  for (const s of steps) {
    const [op, ...a] = s.split(' ');
    if (op === 'show' || op === 'screen') {
      const limit = op === 'screen' ? 15000 : 5000;  // the failure comes after the sync's retries
      const same = await canvasShows(page, path.join(native.dir, `${a[0]}.png`), limit, op === 'screen');
      if (!same) await page.locator('#screen').screenshot({ path: path.join(scratch, `${name}-${a[0]}-seen.png`) });
      check(same, `${name}: ${a[0]} as natively${same ? '' : ` (seen: ${scratch}/${name}-${a[0]}-seen.png)`}`);
    }
    if (op === 'click') await page.mouse.down(), await pause(30), await page.mouse.up(), await pause(100);
    if (op === 'move') await page.mouse.move(x += +a[0], y += +a[1]), await pause(100);
    if (op === 'key') await page.keyboard.press(a[0] === 'Esc' ? 'Escape' : a[0]), await pause(100);
    if (op === 'tap') await touchAt('touchStart', +a[0], +a[1]), await pause(30), await touchAt('touchEnd', +a[0], +a[1]), await pause(100);
    if (op === 'swipe') {
      await touchAt('touchStart', +a[0], +a[1]), await pause(100);
      await touchAt('touchMove', +a[0], +a[1] + +a[2]), await pause(100);
      await touchAt('touchEnd', +a[0], +a[1] + +a[2]), await pause(100);
    }
    if (op === 'stop-server') await stopServer(server);
    if (op === 'start-server') server = await startServer(datadir, new URL(server.url).port);
  }
  const status = await page.waitForFunction(() => window.qsurveyStatus !== undefined, null, { timeout: 15000 })
    .then(() => page.evaluate(() => window.qsurveyStatus), () => 'none');
  check(status === expectStatus, `${name}: the run's status is ${status}, ${expectStatus} wanted`);
  // The run's end is told once the recording's last lines are in: nothing refused.
  await page.waitForTimeout(500);
  check(!refused, `${name}: the server took every part of the recording`);
  } finally {
    await stopServer(server);
    await context.close();
  }
  return { data: await datafileOf(datadir), datadir };
}

const kRecord = Buffer.from('\r\n');
async function main() {
  const browser = await playwright.chromium.launch({
    executablePath: chromiumPath,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic'].concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
  try {
    // The mouse: each page waited for, the rating line pressed away from the
    // middle, the flick, NEXT, the number typed.
    const mouse = ['show p1', 'click', 'show p2', 'move -157 0', 'click', 'move 0 40', 'click', 'show p3',
                   'move 180 0', 'click', 'move 0 40', 'click', 'show p4', 'key 5', 'key Enter', 'show p5', 'click'];
    let native = replay('mouse', mouse);
    const mouseNative = native;
    check(native.status === 0, `mouse: the native replay ends with ${native.status}`);
    let { data, datadir } = await respondent(browser, 'mouse', mouse, { native });
    check(data && data.equals(native.data), `mouse: the server's data file ${JSON.stringify(String(data))} is the replay's ${JSON.stringify(String(native.data))}`);
    checkRecording('mouse', datadir, data, 0);

    // Touch: a tap is the left button at its point, a quick swipe down the flick.
    const touch = ['show p1', 'tap 320 300', 'show p2', 'tap 200 243', 'swipe 200 243 30', 'tap 320 300', 'show p3',
                   'tap 450 243', 'swipe 450 243 30', 'tap 320 300', 'show p4', 'key 3', 'key Enter', 'show p5',
                   'tap 320 300'];
    native = replay('touch', touch);
    check(native.status === 0, `touch: the native replay ends with ${native.status}`);
    ({ data, datadir } = await respondent(browser, 'touch', touch, { native, touch: true }));
    check(data && data.equals(native.data), `touch: the server's data file ${JSON.stringify(String(data))} is the replay's ${JSON.stringify(String(native.data))}`);
    checkRecording('touch', datadir, data, 0);

    // Esc on a rating page waits in the keyboard, as at a station, and ends the
    // run when the page is left: the page's answer is kept, status 0.
    const esc = mouse.slice(0, 7).concat(['show p3', 'key Esc', 'move 180 0', 'click', 'move 0 40', 'click']);
    native = replay('esc', esc);
    check(native.status === 0 && native.data.length === 16, `esc: the native replay ends with ${native.status}, pages 2 and 3 kept`);
    ({ data, datadir } = await respondent(browser, 'esc', esc, { native: mouseNative }));
    check(data && data.equals(native.data), `esc: the server's data file ${JSON.stringify(String(data))} is the replay's ${JSON.stringify(String(native.data))}`);
    checkRecording('esc', datadir, data, 0);

    // The server gone after the second page: the third page's record cannot be
    // sent, the write-failure screen comes (as with a full disk, /dev/full
    // natively), a key ends the run with 16, and the file keeps pages 1 and 2.
    // The server is back for that key: the recording's rest, the failure
    // included, reaches it as the program ends, and replays to the same end.
    const lost = mouse.slice(0, 7);
    const kept = replay('lost', lost);
    const failing = replay('lost-native', ['screen fail', 'key Enter'], '/dev/full');
    fs.copyFileSync(path.join(failing.dir, 'fail.png'), path.join(mouseNative.dir, 'fail.png'));
    ({ data, datadir } = await respondent(browser, 'lost', lost.concat(['show p3', 'stop-server', 'move 180 0', 'click',
                                                                         'move 0 40', 'click', 'screen fail',
                                                                         'start-server', 'key Enter']),
                                          { native: mouseNative, expectStatus: 16 }));
    check(data && data.equals(kept.data), `lost: the server keeps ${JSON.stringify(String(data))}, the first two pages ${JSON.stringify(String(kept.data))}`);
    checkRecording('lost', datadir, data, 16);
  } finally {
    await browser.close();
  }
  if (failures) console.log(`the page said:\n${pageLog}the server said:\n${serverLog}`);
  else fs.rmSync(scratch, { recursive: true, force: true });
  console.log(failures === 0 ? 'browser_test: all passed' : `browser_test: ${failures} FAILED`);
  return failures === 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (e) => {
  console.error(`browser_test: ${e.stack || e}\nthe page said:\n${pageLog}the server said:\n${serverLog}`);
  process.exit(1);
});
