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
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const support = require('./browser_support');

const { questions, check, replay, startServer, stopServer } = support;
const { args, scratch } = support.setUp('browser_test', { required: ['serve', 'web', 'qsurvey', 'times'],
                                                          prefix: 'qsurvey-browser-' });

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
  const r = support.replayRecording(name, recording, questions);
  const replayed = r.data;
  check(r.status === status && data && replayed.equals(data),
        `${name}: the recording replays to status ${r.status} (${status} wanted) and ${JSON.stringify(String(replayed))}` +
        `${r.stderr ? ` (${r.stderr.trim()})` : ''}`);
  const times = spawnSync(args.times, [recording, '--questions', questions], { encoding: 'latin1' });
  const [header, ...rows] = times.stdout.trim().split('\n').map((line) => line.split(','));
  const value = header.indexOf('value');
  const values = rows.filter((row) => row[value] !== '').map((row) => +row[value]);
  const records = String(data).split(/\s+/).filter((w) => w !== '').map((w) => +w);
  check(times.status === 0 && rows.length > 0 && values.join(' ') === records.join(' '),
        `${name}: qsurvey-times reads it: status ${times.status}, values ${values.join(' ')}` +
        `${times.stderr ? ` (${times.stderr.trim()})` : ''}`);
}

// Runs one respondent in the browser against a fresh server, its screens
// those of the native replay `native`; its steps may stop the server
// (`stop-server`) and start it again at the same address (`start-server`).
// Returns its data file and its data folder.
async function respondent(browser, name, steps, { touch = false, expectStatus = 0, native, options = [] } = {}) {
  const datadir = path.join(scratch, `${name}-data`);
  fs.mkdirSync(datadir);
  let server = await startServer(datadir, { options });
  const { context, page, begin, play, status } = await support.openPage(browser, name, { touch, screens: native.dir });
  let refused = false;
  const laps = [];  // `lap` steps: when they came, for the figures printed
  page.on('console', (m) => { if (m.text().includes('refused the recording')) refused = true; });
  try {
    await begin(server.url);
    await play(steps, async (op) => {
      if (op === 'stop-server') await stopServer(server);
      if (op === 'start-server') server = await startServer(datadir, { port: new URL(server.url).port, options });
      if (op === 'lap') laps.push(Date.now());
    });
    const ended = await status();
    check(ended === expectStatus, `${name}: the run's status is ${ended}, ${expectStatus} wanted`);
    // The run's end is told once the recording's last lines are in: nothing refused.
    await page.waitForTimeout(500);
    check(!refused, `${name}: the server took every part of the recording`);
    if (laps.length === 2) console.log(`${name}: the failure screen came within ${laps[1] - laps[0]} ms of the press`);
  } finally {
    await stopServer(server);
    await context.close();
  }
  return { data: await datafileOf(datadir), datadir };
}

async function main() {
  const browser = await support.launchBrowser();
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

    // The server gone after the second page, on a server that does not wait
    // for it (--resume-within 0; browser_resume_test.js has the run that
    // waits): the third page's record cannot be
    // sent, the write-failure screen comes (as with a full disk, /dev/full
    // natively), a key ends the run with 16, and the file keeps pages 1 and 2.
    // The server is back for that key: the recording's rest, the failure
    // included, reaches it as the program ends, and replays to the same end.
    const lost = mouse.slice(0, 7);
    const kept = replay('lost', lost);
    const failing = replay('lost-native', ['screen fail', 'key Enter'], '/dev/full');
    fs.copyFileSync(path.join(failing.dir, 'fail.png'), path.join(mouseNative.dir, 'fail.png'));
    ({ data, datadir } = await respondent(browser, 'lost', lost.concat(['show p3', 'stop-server', 'move 180 0', 'click',
                                                                         'move 0 40', 'lap', 'click', 'screen fail', 'lap',
                                                                         'start-server', 'key Enter']),
                                          { native: mouseNative, expectStatus: 16, options: ['--resume-within', '0'] }));
    check(data && data.equals(kept.data), `lost: the server keeps ${JSON.stringify(String(data))}, the first two pages ${JSON.stringify(String(kept.data))}`);
    checkRecording('lost', datadir, data, 16);
  } finally {
    await browser.close();
  }
}

support.run(main);
