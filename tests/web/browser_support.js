// What the browser tests share: Debian's Chromium found and driven by
// Playwright, the native qsurvey replaying a respondent's steps as a session
// script, qsurvey-serve started and stopped on loopback, and a respondent's
// page played through the same steps, each screen compared in the page with
// the replay's picture. Start reading at setUp, which a test calls first
// (it exits 77, skipped, with the reason where no Chromium or no
// playwright-core is there), and run, which ends it with the count.
//
// A respondent is a list of steps, each both a browser action and
// session-script lines: `show NAME` (the screen to wait for), `click`,
// `move DX DY`, `key K`, `tap X Y` and `swipe X Y DY` (screen pixels),
// `keypad K` (a tap on the page's keypad, natively the key K);
// `screen NAME` is a screen whose pointer may stand anywhere (the failure
// screen, reached natively by another road). Any other step is the test's own
// (the server stopped, the disk filled) and nothing natively.
'use strict';
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const kSkipped = 77;
const root = path.resolve(__dirname, '../..');
const questions = path.join(root, 'examples/course.txt');
const args = {};  // the command line's --NAME PATH pairs, each PATH made absolute
const logs = { server: '', page: '' };  // shown when something failed
let testName = '';  // the test's file name without .js, opening its own lines
let scratch = '';  // the test's folder, removed when all passed
let playwright = null;
let chromiumPath = null;
let failures = 0;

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

// Reads the command line (each of `required` must be there: status 2
// otherwise) and makes the test's scratch folder, named from `prefix`; exits
// 77 with the reason where playwright-core or Chromium is missing. Returns
// { args, scratch }.
function setUp(name, { required, prefix }) {
  testName = name;
  for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = path.resolve(process.argv[i + 1]);
  try { playwright = require('playwright-core'); } catch (e) {
    console.log(`${name}: SKIPPED: playwright-core is not installed (scripts/setup --test runs npm ci in tests/web)`);
    process.exit(kSkipped);
  }
  chromiumPath = findChromium();
  if (!chromiumPath) {
    console.log(`${name}: SKIPPED: no chromium on PATH (Debian package chromium; scripts/setup --test installs it)`);
    process.exit(kSkipped);
  }
  for (const k of required) if (!args[k]) { console.error(`${name}: --${k} is missing`); process.exit(2); }
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  return { args, scratch };
}

function check(ok, what) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
  if (!ok) failures++;
}

// The steps as a session script for the native qsurvey.
function nativeScript(steps) {
  const lines = ['wait 500'];
  for (const s of steps) {
    const [op, ...a] = s.split(' ');
    if (op === 'show') lines.push(`shot ${a[0]}.png`);
    if (op === 'screen') lines.push(`snap ${a[0]}.png`);
    if (op === 'click') lines.push('press left', 'wait 100', 'release left', 'wait 400');
    if (op === 'move') lines.push(`move ${a[0]} ${a[1]}`, 'wait 100');
    if (op === 'key' || op === 'keypad') lines.push(`key ${a[0]}`, 'wait 400');
    if (op === 'tap') lines.push(`goto ${a[0]} ${a[1]}`, 'press left', 'wait 100', 'release left', 'wait 400');
    if (op === 'swipe') lines.push(`goto ${a[0]} ${a[1]}`, 'press left', 'wait 100', `move 0 ${2 * a[2]}`, 'wait 100',
                                   'release left', 'wait 400');
  }
  return lines.join('\n') + '\n';
}

// The native replay: its status, its data file and its screens, in a folder of
// its own under `name`. With `datafile` it writes there (/dev/full: a full
// disk) and keeps no data.
function replay(name, steps, datafile, questionFile = questions) {
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'session.txt'), nativeScript(steps));
  const r = spawnSync(args.qsurvey, [questionFile, datafile || 'answers.txt'],
                      { cwd: dir, env: { ...process.env, QSURVEY_SCRIPT: 'session.txt' }, encoding: 'latin1' });
  return { dir, status: r.status, data: datafile ? null : fs.readFileSync(path.join(dir, 'answers.txt')) };
}

// A run's recording replayed headless by the native qsurvey, into a fresh
// data file in a folder of its own (named after `name`): its status, what it
// said on stderr, and the data file it wrote.
function replayRecording(name, recording, questionFile = questions) {
  const dir = fs.mkdtempSync(path.join(scratch, `${name}-replayed-`));
  fs.writeFileSync(path.join(dir, 'copy.txt'), '');
  const r = spawnSync(args.qsurvey, [questionFile, 'copy.txt'],
                      { cwd: dir, env: { ...process.env, QSURVEY_SCRIPT: recording }, encoding: 'latin1' });
  return { status: r.status, stderr: r.stderr || '', data: fs.readFileSync(path.join(dir, 'copy.txt')) };
}

// qsurvey-serve on loopback (at `port`, 0 for any) with its data files in
// `datadir`, in the environment `env`, serving `questionFile`; resolves to
// { process, url } once it listens (`options`: more of its options). What it
// says on stderr goes to logs.server.
function startServer(datadir, { port = 0, env = process.env, options = [], questionFile = questions } = {}) {
  return new Promise((resolve, reject) => {
    const p = spawn(args.serve, [questionFile, datadir, '--listen', `127.0.0.1:${port}`, '--web', args.web, ...options],
                    { stdio: ['ignore', 'pipe', 'pipe'], env });
    p.stderr.on('data', (d) => { logs.server += d; });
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

function launchBrowser() {
  return playwright.chromium.launch({
    executablePath: chromiumPath,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic'].concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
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

// A respondent's page in a browser context of its own (a touch screen where
// `touch`; a window of `viewport` CSS pixels at `ratio` device pixels each,
// a phone's browser where `mobile`), its screens compared with the PNGs in the
// folder `screens`, each waited for `showWithin` ms; the
// page's faults fail the test and what it logs goes to logs.page. Returns
// { context, page, begin(url, { loaded }), play(steps, own), status() }: begin
// loads the page (`loaded` runs as soon as it has come) and starts the run with
// a click (a tap by touch) once the cover is up, play takes the steps
// in turn and hands each of the test's own to `own(op, a)`, status waits for
// the run's end and gives its status ('none' when none came), reload loads
// the page again and presses its cover.
// With `context`, the page is one more in that browser context (another tab).
async function openPage(browser, name, { touch = false, screens, viewport = { width: 1280, height: 960 }, ratio = 1,
                                         mobile = false, showWithin = 5000, context: shared = null }) {
  const context = shared || await browser.newContext({ viewport, deviceScaleFactor: ratio, hasTouch: touch, isMobile: mobile });
  const page = await context.newPage();
  page.on('pageerror', (e) => check(false, `${name}: the page reported ${e}`));
  page.on('console', (m) => {
    logs.page += `${name}: ${m.text()}\n`;
    // The page keeps within the server's Content-Security-Policy: Chromium says each refusal on the console.
    if (/Content Security Policy/i.test(m.text())) check(false, `${name}: the page broke its policy: ${m.text()}`);
  });
  let cdp = null;
  // A finger at the middle of screen pixel (x, y), wherever the page put the screen.
  const fingerAt = async (type, x, y) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: [{ x, y }] });
  const touchAt = async (type, x, y) => {
    if (type === 'touchEnd') return cdp.send('Input.dispatchTouchEvent', { type, touchPoints: [] });
    const r = await page.evaluate(() => {
      const c = document.getElementById('screen');
      const b = c.getBoundingClientRect();
      return { left: b.left, top: b.top, sx: b.width / c.width, sy: b.height / c.height };
    });
    return fingerAt(type, r.left + (x + 0.5) * r.sx, r.top + (y + 0.5) * r.sy);
  };
  // A tap on the middle of the keypad's key K.
  const tapKey = async (key) => {
    const b = await page.locator(`#keypad button[data-key="${key}"]`).boundingBox();
    await fingerAt('touchStart', b.x + b.width / 2, b.y + b.height / 2), await pause(30);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] }), await pause(100);
  };
  const pause = (ms) => page.waitForTimeout(ms);
  let x = viewport.width / 2, y = viewport.height / 2;  // the host mouse, in CSS pixels; the program sees only its motion

  async function begin(url, { loaded = async () => {}, coverWithin = 30000 } = {}) {
    if (touch) cdp = await context.newCDPSession(page);
    await page.goto(url, { waitUntil: 'commit' });
    await loaded();
    await page.locator('#cover').waitFor({ state: 'visible', timeout: coverWithin });
    const v = page.viewportSize();  // the cover fills the window, wherever it is now
    if (touch) await fingerAt('touchStart', v.width / 2, v.height / 2), await touchAt('touchEnd');
    else await page.mouse.click(v.width / 2, v.height / 2);
  }

  async function play(steps, own = async () => {}) {
    for (const s of steps) {
      const [op, ...a] = s.split(' ');
      if (op === 'show' || op === 'screen') {
        const limit = op === 'screen' ? 15000 : showWithin;  // the failure comes after the sync's retries
        const same = await canvasShows(page, path.join(screens, `${a[0]}.png`), limit, op === 'screen');
        if (!same) await page.locator('#screen').screenshot({ path: path.join(scratch, `${name}-${a[0]}-seen.png`) });
        check(same, `${name}: ${a[0]} as natively${same ? '' : ` (seen: ${scratch}/${name}-${a[0]}-seen.png)`}`);
      } else if (op === 'click') {
        await page.mouse.down(), await pause(30), await page.mouse.up(), await pause(100);
      } else if (op === 'move') {
        await page.mouse.move(x += +a[0], y += +a[1]), await pause(100);
      } else if (op === 'key') {
        await page.keyboard.press(a[0] === 'Esc' ? 'Escape' : a[0]), await pause(100);
      } else if (op === 'keypad') {
        await page.locator('#keypad').waitFor({ state: 'visible', timeout: 5000 });
        await tapKey(a[0]);
      } else if (op === 'tap') {
        await touchAt('touchStart', +a[0], +a[1]), await pause(30), await touchAt('touchEnd', +a[0], +a[1]), await pause(100);
      } else if (op === 'swipe') {
        await touchAt('touchStart', +a[0], +a[1]), await pause(100);
        await touchAt('touchMove', +a[0], +a[1] + +a[2]), await pause(100);
        await touchAt('touchEnd', +a[0], +a[1] + +a[2]), await pause(100);
      } else {
        await own(op, a);
      }
    }
  }

  // The host mouse goes back to the middle of the page first (its motion
  // over the cover reaches no one): the motion of the steps so far may have
  // taken it out of the window. The browser may take the pointer back at
  // once after a reload; the cover then asks again, and is pressed again.
  async function reload() {
    await page.reload();
    await page.locator('#cover').waitFor({ state: 'visible' });
    await page.mouse.move(x = 640, y = 480);
    for (let tries = 0; tries < 5 && await page.locator('#cover').isVisible(); tries++)
      await page.mouse.down(), await pause(30), await page.mouse.up(), await pause(300);
  }

  function status() {
    return page.waitForFunction(() => window.qsurveyStatus !== undefined, null, { timeout: 15000 })
      .then(() => page.evaluate(() => window.qsurveyStatus), () => 'none');
  }

  return { context, page, begin, play, status, touchAt, fingerAt, reload };
}

// Runs the test's main and exits: 0 when every check passed (the scratch
// folder removed), 1 on a failure or a fault, with what the page and the
// server said.
function run(main) {
  main().then(() => {
    if (failures) console.log(`the page said:\n${logs.page}the server said:\n${logs.server}`);
    else fs.rmSync(scratch, { recursive: true, force: true });
    console.log(failures === 0 ? `${testName}: all passed` : `${testName}: ${failures} FAILED`);
    process.exit(failures === 0 ? 0 : 1);
  }, (e) => {
    console.error(`${testName}: ${e.stack || e}\nthe page said:\n${logs.page}the server said:\n${logs.server}`);
    process.exit(1);
  });
}

module.exports = { questions, logs, setUp, check, replay, replayRecording, startServer, stopServer, launchBrowser, openPage, canvasShows,
                   run };
