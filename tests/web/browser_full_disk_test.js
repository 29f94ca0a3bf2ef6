#!/usr/bin/env node
// A full disk under the page, in a real browser: one qsurvey-serve on loopback
// with a disk that fills up on request (serve/tests/full_disk.c, preloaded),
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
//        --qsurvey BUILD/qsurvey --full-disk BUILD/serve/tests/libqtest_full_disk.so
//
// The browser is `chromium` on PATH, or QSURVEY_TEST_CHROMIUM. Exits 0 when all
// passed, 1 on a failure, 77 (skipped) with a message when no Chromium or no
// playwright-core is there.
'use strict';
const fs = require('fs');
const path = require('path');
const support = require('./browser_support');

const { logs, check, replay, stopServer } = support;
const { args, scratch } = support.setUp('browser_full_disk_test', { required: ['serve', 'web', 'qsurvey', 'full-disk'],
                                                                    prefix: 'qsurvey-full-disk-' });
const diskFull = path.join(scratch, 'disk-full');  // while it exists, the server's data files take no byte

// The server, with the disk that fills up while `diskFull` exists.
function startServer(datadir) {
  const asan = [process.env.ASAN_OPTIONS, 'verify_asan_link_order=0'].filter(Boolean).join(':');
  const env = { ...process.env, LD_PRELOAD: args['full-disk'], QTEST_DISK_FULL: diskFull, ASAN_OPTIONS: asan };
  return support.startServer(datadir, { env });
}

// One respondent in a browser context of its own, against the running server,
// its screens the PNGs in `screens`; its step `fill-disk` fills the server's
// disk. Returns the run's name, its status and the server's answers to its
// appends ({ status, body } in order).
async function respondent(browser, server, name, steps, screens) {
  const { context, page, begin, play, status } = await support.openPage(browser, name, { screens });
  const appends = [];
  let runName = null;
  page.on('response', async (r) => {
    const url = new URL(r.url());
    if (r.request().method() !== 'POST') return;
    if (url.pathname === '/runs' && r.status() === 201) runName = (await r.text()).split('\n')[0];
    else if (/^\/runs\/[^/]+$/.test(url.pathname)) appends.push({ status: r.status(), body: (await r.text()).trim() });
  });
  try {
    await begin(server.url);
    await play(steps, async (op) => {
      if (op === 'fill-disk') fs.writeFileSync(diskFull, '');
    });
    const ended = await status();
    // The end reaches the server after the status is shown: wait for its line in the log.
    const line = new RegExp(`run ${runName} ended, status ${ended}\\b`);
    for (let i = 0; i < 100 && !line.test(logs.server); i++) await page.waitForTimeout(50);
    return { runName, status: ended, appends };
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
  const browser = await support.launchBrowser();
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
    check(/run \S+: cannot write its data file: No space left on device/.test(logs.server),
          'full: the server logged the full disk');
    check(new RegExp(`run ${first.runName} ended, status 16, ${kept.data.length} bytes`).test(logs.server),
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
}

support.run(main);
