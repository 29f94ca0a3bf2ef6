#!/usr/bin/env node
// The page on a respondent's own device, in Debian's Chromium driven by
// Playwright against qsurvey-serve on loopback, every screen compared with the
// native replay's as browser_test.js does:
//
// - scales: windows at device pixel ratios 1, 1.25, 1.5, 2, 2.625 and 3 (a
//   table with the whole scale each must get); the screen is wholly visible,
//   centred, and crisp: in a screenshot of the window, every device pixel in
//   the canvas's place is the screen pixel it stands for;
// - a phone held upright asks to be turned and starts nothing; turned, the
//   course runs by touch, the numeric page by the page's keypad, and the data
//   file is the station's for the same keys;
// - the keyboard alone: the cover's button has the focus, Enter (and Space)
//   begins, the numeric pages take the keys, the data file is the station's;
// - the closing line stands beside or below the screen, never on it, at
//   1280x960 and 1920x969;
// - a network that answers every request after 3 s: words while the page
//   loads and while a sync waits, and an impatient press or key made during a
//   wait is not taken (nothing of it on the next page, in the data file or in
//   the recording).
//
//   node tests/web/browser_devices_test.js --serve BUILD/tools/qsurvey-serve --web WEBDIR --qsurvey BUILD/qsurvey
//
// QSURVEY_TEST_ONLY=scales,phone (any of scales, phone, keyboardOnly,
// closingLine, slowNetwork) runs only those, while working on one of them.
'use strict';
const fs = require('fs');
const path = require('path');
const support = require('./browser_support');

const { questions, check, replay, startServer, stopServer } = support;
const { args, scratch } = support.setUp('browser_devices_test', { required: ['serve', 'web', 'qsurvey'],
                                                                  prefix: 'qsurvey-devices-' });
const kClosing = 'Thank you. Your answers are saved; you may close this page.';

function datafileOf(datadir) {
  const names = fs.readdirSync(datadir).filter((n) => n.endsWith('.txt'));
  return names.length === 1 ? fs.readFileSync(path.join(datadir, names[0])) : null;
}

// The run's recording replayed headless by the native qsurvey: its data file.
function recordingReplays(datadir, questionFile) {
  const sessions = fs.readdirSync(datadir).filter((n) => n.endsWith('.session'));
  if (sessions.length !== 1) return null;
  return support.replayRecording('run', path.join(datadir, sessions[0]), questionFile).data;
}

// Where the page put the screen, the words and the keypad, in device pixels
// of the window; the window's size in device pixels.
function geometry(page) {
  return page.evaluate(() => {
    const r = devicePixelRatio;
    const box = (id) => {
      const el = document.getElementById(id);
      const b = el.getBoundingClientRect();
      return { left: b.left * r, top: b.top * r, right: b.right * r, bottom: b.bottom * r, width: b.width * r,
               height: b.height * r, shown: !el.hidden && getComputedStyle(el).visibility !== 'hidden' && b.width > 0 };
    };
    return { width: Math.floor(visualViewport.width * r + 0.01), height: Math.floor(visualViewport.height * r + 0.01),
             layoutWidth: document.documentElement.clientWidth, screen: box('screen'), note: box('note'),
             keypad: box('keypad'), text: document.getElementById('note').textContent };
  });
}

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const whole = (v) => Math.abs(v - Math.round(v)) < 0.05;

// A screenshot of the whole window in device pixels, each compared in the page
// with the canvas's own pixel it stands for at scale k: the count of device
// pixels that differ (blurred, or shifted by a misplaced canvas).
async function blurredPixels(page, g, k) {
  const shot = (await page.screenshot({ scale: 'device' })).toString('base64');
  return page.evaluate(async ({ shot, left, top, k }) => {
    const image = new Image();
    image.src = `data:image/png;base64,${shot}`;
    await image.decode();
    const c = document.createElement('canvas');
    c.width = image.width, c.height = image.height;
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(image, 0, 0);
    const screen = document.getElementById('screen');
    const want = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data;
    const have = g.getImageData(left, top, screen.width * k, screen.height * k).data;
    let differ = 0;
    for (let y = 0; y < screen.height * k; y++) {
      for (let x = 0; x < screen.width * k; x++) {
        const i = (y * screen.width * k + x) * 4, j = (Math.floor(y / k) * screen.width + Math.floor(x / k)) * 4;
        if (have[i] !== want[j] || have[i + 1] !== want[j + 1] || have[i + 2] !== want[j + 2]) differ++;
      }
    }
    return differ;
  }, { shot, left: Math.round(g.screen.left), top: Math.round(g.screen.top), k });
}

// The screen in place at scale k: whole device pixels, wholly in the window,
// centred (across; and down, give or take the line of words below it), crisp.
async function checkScreen(name, page, k) {
  const g = await geometry(page);
  const s = g.screen;
  const placedWhole = whole(s.left) && whole(s.top) && whole(s.width) && whole(s.height);
  check(placedWhole && Math.round(s.width) === 640 * k && Math.round(s.height) === 480 * k,
        `${name}: the screen is ${s.width}x${s.height} device pixels at (${s.left}, ${s.top}), scale ${k} wanted`);
  check(s.left > -0.05 && s.top > -0.05 && s.right < g.width + 0.05 && s.bottom < g.height + 0.05,
        `${name}: the screen is wholly in the ${g.width}x${g.height} window`);
  const across = Math.abs(s.left - (g.width - s.width) / 2), down = Math.abs(s.top - (g.height - s.height) / 2);
  const wordsRoom = Math.ceil(24 * await page.evaluate(() => devicePixelRatio));
  check(across <= 1 && down <= wordsRoom / 2 + 1, `${name}: the screen is centred (off by ${across} across, ${down} down)`);
  if (placedWhole) {
    const differ = await blurredPixels(page, g, k);
    check(differ === 0, `${name}: every device pixel is its screen pixel (${differ} differ)`);
  }
  return g;
}

// A respondent through `steps` against a fresh server serving `questionFile`
// (with `serverOptions`),
// in the page options `page` (openPage's, and `route`, which every request
// passes); `loaded(page)` runs as soon as the page has come, `own(page, op, a)`
// takes the test's own steps. Returns the data file, the data folder and the
// page's geometry at the end.
async function respondent(browser, name, steps, { native, questionFile = questions, page: options = {},
                                                  serverOptions = [], loaded, own, expectStatus = 0 } = {}) {
  const datadir = path.join(scratch, `${name}-data`);
  fs.mkdirSync(datadir);
  const server = await startServer(datadir, { questionFile, options: serverOptions });
  const { context, page, begin, play, status } = await support.openPage(browser, name, { ...options, screens: native.dir });
  let end = null;
  try {
    if (options.route) await context.route('**/*', options.route);
    await begin(server.url, { loaded: loaded ? () => loaded(page) : undefined });
    await play(steps, own ? (op, a) => own(page, op, a) : undefined);
    const ended = await status();
    check(ended === expectStatus, `${name}: the run's status is ${ended}, ${expectStatus} wanted`);
    end = await geometry(page);
    await page.waitForTimeout(500);
  } finally {
    await stopServer(server);
    await context.close();
  }
  return { data: datafileOf(datadir), datadir, end };
}

async function scales(browser) {
  // Device pixel ratio, the window in CSS pixels, the whole scale that fits
  // with the line of words below or beside the screen.
  const table = [
    [1, 800, 600, 1], [1, 1280, 960, 1], [1, 1920, 969, 2], [1, 2560, 1300, 2],
    [1.25, 1536, 730, 1], [1.25, 1280, 800, 2],
    [1.5, 1000, 760, 2], [1.5, 1280, 720, 2],
    [2, 1280, 960, 3], [2, 1440, 900, 3],
    [2.625, 800, 600, 3], [2.625, 1000, 700, 3],
    [3, 640, 480, 2], [3, 1000, 800, 4],
  ];
  const native = replay('scales', ['show p1']);
  const datadir = path.join(scratch, 'scales-data');
  fs.mkdirSync(datadir);
  const server = await startServer(datadir);
  try {
    for (const [ratio, width, height, k] of table) {
      const name = `${width}x${height} at ${ratio}`;
      const { context, page, begin, play } = await support.openPage(browser, name,
          { viewport: { width, height }, ratio, screens: native.dir });
      await begin(server.url);
      await play(['show p1']);
      await checkScreen(name, page, k);
      await context.close();
    }
    // A window too small for scale 1 asks to be made larger, and goes on by itself once it is.
    const { context, page } = await support.openPage(browser, 'small', { viewport: { width: 600, height: 400 }, screens: native.dir });
    await page.goto(server.url);
    await page.locator('#turn').waitFor({ state: 'visible' });
    const text = await page.locator('#turn').textContent();
    await page.waitForFunction(() => performance.getEntriesByName('qsurvey-ready').length > 0);
    const coverTooSmall = await page.locator('#cover').isVisible();
    await page.setViewportSize({ width: 800, height: 600 });
    const coverThen = await page.locator('#cover').waitFor({ state: 'visible', timeout: 5000 }).then(() => true, () => false);
    check(/make the window larger/.test(text) && !coverTooSmall && coverThen,
          `600x400 at 1: "${text}", no cover; made 800x600, the cover (${coverThen})`);
    await context.close();
  } finally {
    await stopServer(server);
  }
}

// Held upright, 390x844 at ratio 3 with touch: nothing wider than the phone,
// the page asks to be turned and shows no screen, no cover and no welcome;
// turned, it goes on by itself and the course runs by touch, the number by
// the keypad.
async function phone(browser) {
  const steps = ['show p1', 'tap 320 300', 'show p2', 'keypad-hidden', 'tap 200 243', 'swipe 200 243 30',
                 'tap 320 300', 'show p3', 'tap 450 243', 'swipe 450 243 30', 'tap 320 300', 'show p4',
                 'keypad 1', 'keypad Backspace', 'keypad 3', 'keypad Enter', 'show p5', 'tap 320 300'];
  const native = replay('phone', steps);
  const welcome = path.join(scratch, 'welcome.html');
  fs.writeFileSync(welcome, '<p>Welcome to the course survey.</p>\n');
  check(native.status === 0, `phone: the native replay ends with ${native.status}`);
  const { data, datadir } = await respondent(browser, 'phone', steps, {
    native,
    page: { viewport: { width: 390, height: 844 }, ratio: 3, touch: true, mobile: true },
    serverOptions: ['--welcome', welcome],
    loaded: async (page) => {
      await page.locator('#turn').waitFor({ state: 'visible', timeout: 10000 });
      await page.waitForFunction(() => performance.getEntriesByName('qsurvey-ready').length > 0);
      const g = await geometry(page);
      const text = await page.locator('#turn').textContent();
      const cover = await page.locator('#cover').isVisible();
      const welcomed = await page.locator('#welcome').isVisible();
      check(g.layoutWidth === 390 && !g.screen.shown && !cover && !welcomed && /turn your device sideways/.test(text),
            `phone upright: the page is ${g.layoutWidth} CSS pixels wide, asks "${text}", no screen, cover, welcome`);
      await page.setViewportSize({ width: 844, height: 390 });
      await page.locator('#welcome').waitFor({ state: 'visible', timeout: 5000 }).catch(() => {});
      const focused = await page.evaluate(() => document.activeElement.id);
      check(await page.locator('#welcome').isVisible() && focused === 'begin',
            `phone turned: the welcome is there, the cover's button has the focus (${focused})`);
    },
    own: async (page, op) => {
      if (op === 'keypad-hidden') check(!(await page.locator('#keypad').isVisible()), 'phone: no keypad on a rating page');
    },
  });
  check(data && data.equals(native.data), `phone: the server's data file ${JSON.stringify(String(data))} is the replay's ${JSON.stringify(String(native.data))}`);
  const replayed = recordingReplays(datadir, questions);
  check(replayed && replayed.equals(native.data), `phone: the recording replays to ${JSON.stringify(String(replayed))}`);
}

// The keyboard alone, on a questionnaire of numeric pages.
async function keyboardOnly(browser) {
  const numbers = path.join(scratch, 'numbers.txt');
  fs.writeFileSync(numbers, 'How many of the 7 workshops did you attend?|7\nAnd how many talks?|9\n');
  const steps = ['show n1', 'no-keypad', 'key 8', 'key Enter', 'key 4', 'key Enter', 'show n2', 'key 6', 'key Enter'];
  const native = replay('keys', steps, null, numbers);
  check(native.status === 0 && String(native.data) === '\r\n000004 000006 ', `keys: the native replay gives ${JSON.stringify(String(native.data))}`);
  for (const [key, name] of [['Enter', 'keys-enter'], ['Space', 'keys-space']]) {
    const datadir = path.join(scratch, `${name}-data`);
    fs.mkdirSync(datadir);
    const server = await startServer(datadir, { questionFile: numbers });
    const { context, page, play, status } = await support.openPage(browser, name, { screens: native.dir });
    try {
      await page.goto(server.url);
      await page.locator('#cover').waitFor({ state: 'visible' });
      const focused = await page.evaluate(() => document.activeElement.tagName + '#' + document.activeElement.id);
      check(focused === 'BUTTON#begin', `${name}: the cover's button has the focus (${focused})`);
      await page.keyboard.press(key);
      await play(steps, async (op) => {
        if (op === 'no-keypad') check(!(await page.locator('#keypad').isVisible()), `${name}: no keypad without a touchscreen`);
      });
      check(await status() === 0, `${name}: the run ends with 0`);
      await page.waitForTimeout(300);
      const data = datafileOf(datadir);
      check(data && data.equals(native.data), `${name}: the server's data file ${JSON.stringify(String(data))} is the replay's`);
    } finally {
      await stopServer(server);
      await context.close();
    }
  }
}

const kMouse = ['show p1', 'click', 'show p2', 'move -157 0', 'click', 'move 0 40', 'click', 'show p3',
                'move 180 0', 'click', 'move 0 40', 'click', 'show p4', 'key 5', 'key Enter', 'show p5', 'click'];

// The closing line beside or below the last screen, never on it.
async function closingLine(browser) {
  const native = replay('closing', kMouse);
  for (const [width, height] of [[1280, 960], [1920, 969]]) {
    const name = `closing at ${width}x${height}`;
    const { data, end } = await respondent(browser, name.replace(/ /g, '-'), kMouse,
                                           { native, page: { viewport: { width, height } } });
    check(data && data.equals(native.data), `${name}: the data file is the replay's`);
    check(end && end.text === kClosing && end.note.shown && !overlap(end.note, end.screen) &&
          end.note.left >= 0 && end.note.top >= 0 && end.note.right <= end.width && end.note.bottom <= end.height,
          `${name}: "${end && end.text}" in its place, off the screen`);
  }
}

// Every request answered after 3 s: the words while the page loads and while
// each sync waits, and impatient presses and keys made then not taken. Each of
// them would show on the next page (a mark, a digit) or skip it (NEXT).
async function slowNetwork(browser) {
  const native = replay('slow', kMouse);
  const waitsSaid = [];
  const impatient = async (page, after) => {
    if (after) await page.waitForTimeout(after);
    const said = await page.waitForFunction(() => document.getElementById('note').textContent, null, { timeout: 1500 })
      .then((h) => h.jsonValue(), () => '');
    waitsSaid.push(said);
    await page.mouse.down(), await page.waitForTimeout(30), await page.mouse.up();
    await page.keyboard.press('7');
  };
  // The press that begins waits for the run (3 s), then the first page for
  // the sync of the run line (3 s more): one impatient press in each.
  const steps = ['impatient', 'impatient 3500'].concat(kMouse.slice(0, 7), ['impatient'], kMouse.slice(7, 12),
                                                       ['impatient'], kMouse.slice(12, 15), ['impatient'], kMouse.slice(15));
  let loading = '';
  const started = Date.now();
  const { data, datadir } = await respondent(browser, 'slow', steps, {
    native,
    page: { route: async (route) => { await new Promise((r) => setTimeout(r, 3000)); await route.continue(); },
            showWithin: 10000 },
    loaded: async (page) => {
      loading = await page.waitForFunction(() => document.getElementById('note') && document.getElementById('note').textContent,
                                           null, { timeout: 5000 }).then((h) => h.jsonValue(), () => '');
      const cover = await page.locator('#cover').isVisible();
      check(/Loading/.test(loading) && !cover, `slow: while the page loads it says "${loading}"`);
    },
    own: async (page, op, a) => { if (op === 'impatient') await impatient(page, +a[0] || 0); },
  });
  check(waitsSaid.length === 5 && waitsSaid.every((w) => /Waiting for the server/.test(w)),
        `slow: each wait for the server is said: ${JSON.stringify(waitsSaid)}`);
  check(data && data.equals(native.data), `slow: the server's data file ${JSON.stringify(String(data))} is the replay's ${JSON.stringify(String(native.data))}`);
  const replayed = recordingReplays(datadir, questions);
  check(replayed && replayed.equals(native.data), `slow: the recording holds only what was taken (replays to ${JSON.stringify(String(replayed))})`);
  console.log(`slow: the run took ${((Date.now() - started) / 1000).toFixed(1)} s`);
}

async function main() {
  const browser = await support.launchBrowser();
  const only = process.env.QSURVEY_TEST_ONLY ? process.env.QSURVEY_TEST_ONLY.split(',') : null;
  try {
    for (const part of [scales, phone, keyboardOnly, closingLine, slowNetwork])
      if (!only || only.includes(part.name)) await part(browser);
  } finally {
    await browser.close();
  }
}

support.run(main);
