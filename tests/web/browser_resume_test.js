#!/usr/bin/env node
// A respondent who comes back goes on where they were: the page reloaded at
// random moments of several runs of examples/course.txt (before a page's
// first input, in the middle of a page, right after its NEXT while the record
// may still be on its way), each time taken up again after "click to go on"
// and answered on to the end. Every run must leave one data file, equal byte
// for byte to the native replay of the respondent's inputs, whose recording
// (marked at every resume) replays natively to it, and whose qsurvey-times
// page times leave out the time away. Then: a run left longer than
// --resume-within starts afresh, the old one ended early; a second tab that
// takes a run up makes the first one say that it goes on there; and a server
// gone longer than the retries is waited for, with words saying so.
//
//   node tests/web/browser_resume_test.js --serve BUILD/tools/qsurvey-serve --web WEBDIR --qsurvey BUILD/qsurvey \
//        --times BUILD/tools/qsurvey-times [--runs N] [--reloads N]
//
// --runs and --reloads (4 and 5: 20 reloads in all) make a longer test of
// the same. The seed of the random moments is printed; QSURVEY_TEST_SEED
// repeats one.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const support = require('./browser_support');

const { questions, check, replay, startServer, stopServer, canvasShows } = support;
const argv = process.argv;
const count = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  if (i < 0) return fallback;
  const v = +argv[i + 1];
  argv.splice(i, 2);
  return v;
};
const runs = count('runs', 4), reloadsPerRun = count('reloads', 5);
const { args, scratch } = support.setUp('browser_resume_test', { required: ['serve', 'web', 'qsurvey', 'times'],
                                                                 prefix: 'qsurvey-resume-' });

let seed = +(process.env.QSURVEY_TEST_SEED || Date.now() % 100000);
console.log(`seed ${seed} (QSURVEY_TEST_SEED=${seed} repeats it)`);
const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
const pick = (list) => list[Math.floor(random() * list.length)];

// The course's pages for a respondent, each its steps from the page's own
// screen on: the rating pages marked at `a` and `s` (motion from where the
// pointer stands), the number `n`.
function pagesOf({ a, s, n }) {
  return [
    ['show p1', 'click'],
    ['show p2', `move ${a} 0`, 'click', 'move 0 40', 'click'],
    ['show p3', `move ${s} 0`, 'click', 'move 0 40', 'click'],
    ['show p4', `key ${n}`, 'key Enter'],
    ['show p5', 'click'],
  ];
}

function filesOf(datadir, ending) {
  return fs.readdirSync(datadir).filter((n) => n.endsWith(ending)).sort();
}

// Which of the screens `names` the canvas shows, waiting up to `limitMs`; null for none.
async function whichShows(page, screens, names, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    for (const name of names)
      if (await canvasShows(page, path.join(screens, `${name}.png`), 150, false)) return name;
  }
  return null;
}

// The recording replayed natively gives the data file and status 0; it marks
// resumes (up to `resumes`); qsurvey-times reads it, with the records' values, and
// `quick` (a page answered quickly after a long time away) under `awayMs`.
function checkRecording(name, recording, data, resumes, quick) {
  const r = support.replayRecording(name, recording, questions);
  const replayed = r.data;
  check(r.status === 0 && data && replayed.equals(data),
        `${name}: the recording replays to status ${r.status} and ${JSON.stringify(String(replayed))}` +
        `${r.stderr ? ` (${r.stderr.trim()})` : ''}`);
  const text = fs.readFileSync(recording, 'latin1');
  const marks = (text.match(/^# resumed: \d{4}-\d\d-\d\dT[0-9:.]+Z$/gm) || []).length;
  // A resume reloaded again before its next sync leaves no mark: its lines never reached the server.
  check(marks >= Math.min(resumes, 1) && marks <= resumes, `${name}: the recording marks ${marks} resumes, of ${resumes} reloads`);
  const times = spawnSync(args.times, [recording, '--questions', questions], { encoding: 'latin1' });
  const [header, ...rows] = times.stdout.trim().split('\n').map((line) => line.split(','));
  const column = (name) => header.indexOf(name);
  const values = rows.filter((row) => row[column('value')] !== '').map((row) => +row[column('value')]);
  const records = String(data).split(/\s+/).filter((w) => w !== '').map((w) => +w);
  check(times.status === 0 && values.join(' ') === records.join(' '),
        `${name}: qsurvey-times reads it: status ${times.status}, values ${values.join(' ')}` +
        `${times.stderr ? ` (${times.stderr.trim()})` : ''}`);
  if (quick) {
    const row = rows.find((r) => +r[column('page')] === quick.page);
    const response = row ? +row[column('response_ms')] : NaN;
    check(response >= 0 && response < quick.awayMs,
          `${name}: page ${quick.page}'s response time ${response} ms leaves out the ${quick.awayMs} ms away`);
  }
}

// One respondent's run with reloads at random moments; the first one, before
// a page's first input, after a long time away.
async function reloadedRun(browser, k) {
  const name = `run${k + 1}`;
  const answers = { a: pick([-157, -90, 60, 140]), s: pick([180, -60, 100]), n: pick([1, 3, 5, 7]) };
  const pages = pagesOf(answers);
  const native = replay(name, pages.flat());
  check(native.status === 0, `${name}: the native replay ends with ${native.status}`);
  // Where the page is reloaded: before step j of page i (j = its length: after
  // its NEXT, while its record may still be on the way).
  const moments = [];
  for (let r = 0; r < reloadsPerRun; r++) {
    const i = Math.floor(random() * pages.length);
    // Not after the last NEXT: the run has ended there, and a reload begins a new one.
    moments.push({ i, j: 1 + Math.floor(random() * (pages[i].length - (i + 1 === pages.length ? 1 : 0))) });
  }
  moments.sort((p, q) => p.i - q.i || p.j - q.j);
  const away = { i: moments[0].i, j: 1, ms: 3000 };
  moments[0] = away;
  const datadir = path.join(scratch, `${name}-data`);
  fs.mkdirSync(datadir);
  const server = await startServer(datadir);
  const respondent = await support.openPage(browser, name, { screens: native.dir });
  let resumes = 0;
  try {
    await respondent.begin(server.url);
    let i = 0, from = 0;  // the page on the screen, and the step to go on from
    while (i < pages.length) {
      const steps = pages[i];
      const due = moments.filter((m) => m.i === i && m.j >= Math.max(from, 1));
      const reloadAt = due.length ? due[0].j : steps.length + 1;
      await respondent.play(steps.slice(from, Math.min(reloadAt, steps.length)));
      if (reloadAt > steps.length) {
        i++, from = 0;
        continue;
      }
      moments.splice(moments.indexOf(due[0]), 1);
      if (due[0] === away) await respondent.page.waitForTimeout(away.ms);
      await respondent.reload();
      resumes++;
      // Back on the page the server's copy stands on: the one after the last
      // record it has (a display page records nothing, so it may be an earlier
      // one), or the next when this page's record got there; it is answered
      // from its start.
      const after = [];
      for (let k = Math.min(i + 1, pages.length - 1); k >= 0; k--) after.push(`p${k + 1}`);
      const seen = await whichShows(respondent.page, native.dir, after, 15000);
      const shot = path.join(scratch, `${name}-resume${resumes}-seen.png`);
      if (seen === null) await respondent.page.locator('#screen').screenshot({ path: shot });
      check(seen !== null, `${name}: taken up again before step ${reloadAt} of page ${i + 1}: ${seen || `no page of the run (${shot})`} shown`);
      if (seen === null) return;
      i = +seen.slice(1) - 1, from = 1;
      if (i >= pages.length) break;
    }
    const ended = await respondent.status();
    check(ended === 0, `${name}: the run's status is ${ended} after ${resumes} reloads`);
    await respondent.page.waitForTimeout(300);  // the run's end told
  } finally {
    await stopServer(server);
    await respondent.context.close();
  }
  const txt = filesOf(datadir, '.txt'), sessions = filesOf(datadir, '.session');
  check(txt.length === 1 && sessions.length === 1, `${name}: one run on the server (${txt.join(' ')})`);
  if (txt.length !== 1 || sessions.length !== 1) return;
  const data = fs.readFileSync(path.join(datadir, txt[0]));
  check(data.equals(native.data), `${name}: the server's data file ${JSON.stringify(String(data))} is the native replay's ` +
                                  `${JSON.stringify(String(native.data))}`);
  checkRecording(name, path.join(datadir, sessions[0]), data, resumes,
                 { page: away.i + 1, awayMs: away.ms });
}

// Left longer than --resume-within: the return starts a new run from the
// first page; the old run has ended early.
async function tooLate(browser) {
  const pages = pagesOf({ a: -157, s: 180, n: 5 });
  const native = replay('late', pages.flat());
  const datadir = path.join(scratch, 'late-data');
  fs.mkdirSync(datadir);
  const server = await startServer(datadir, { options: ['--resume-within', '1'] });
  const respondent = await support.openPage(browser, 'late', { screens: native.dir });
  try {
    await respondent.begin(server.url);
    await respondent.play(pages[0].concat(pages[1], ['show p3']));
    await respondent.page.waitForTimeout(3000);
    await respondent.page.reload();
    await respondent.page.locator('#cover').waitFor({ state: 'visible' });
    const cover = await respondent.page.locator('#cover').textContent();
    check(cover === 'click to begin', `late: a return after --resume-within begins a new run ("${cover}")`);
    await respondent.page.mouse.down(), await respondent.page.mouse.up();
    await respondent.play(['show p1']);
  } finally {
    await stopServer(server);
    await respondent.context.close();
  }
  const txt = filesOf(datadir, '.txt');
  const ends = filesOf(datadir, '.end');
  check(txt.length === 2 && ends.length === 1 && ends[0] === txt[0].replace(/\.txt$/, '.end') &&
        fs.readFileSync(path.join(datadir, ends[0]), 'latin1') === 'ended=early\n',
        `late: two runs, the first ended early (${txt.join(' ')}; ${ends.join(' ')})`);
}

// Two tabs: the second takes the run up, the first one's next append is
// refused and it says where the run went on; the second finishes it.
async function secondTab(browser) {
  const pages = pagesOf({ a: -157, s: 180, n: 5 });
  const native = replay('tabs', pages.flat());
  const datadir = path.join(scratch, 'tabs-data');
  fs.mkdirSync(datadir);
  const server = await startServer(datadir);
  const first = await support.openPage(browser, 'tab1', { screens: native.dir });
  try {
    await first.begin(server.url);
    await first.play(pages[0].concat(pages[1], ['show p3']));
    const second = await support.openPage(browser, 'tab2', { screens: native.dir, context: first.context });
    await second.begin(server.url);
    await second.play(['show p3']);
    // Back to the first tab: it gave the pointer back, and its cover's press takes it again.
    await first.page.bringToFront();
    if (await first.page.locator('#cover').isVisible()) await first.page.mouse.down(), await first.page.mouse.up();
    await first.play(pages[2].slice(1));
    const moved = await first.page.waitForFunction(() => window.qsurveyMoved === true, null, { timeout: 5000 })
      .then(() => first.page.locator('#note').textContent(), () => null);
    check(moved !== null && /another window/.test(moved), `tabs: the first tab says "${moved}"`);
    await second.page.bringToFront();
    if (await second.page.locator('#cover').isVisible()) await second.page.mouse.down(), await second.page.mouse.up();
    await second.play(pages[2].slice(1).concat(pages[3], pages[4]));
    check(await second.status() === 0, 'tabs: the second tab ends the run');
    await second.page.waitForTimeout(300);
  } finally {
    await stopServer(server);
    await first.context.close();
  }
  const txt = filesOf(datadir, '.txt');
  const data = txt.length === 1 ? fs.readFileSync(path.join(datadir, txt[0])) : null;
  check(data && data.equals(native.data), `tabs: one run, its data file ${JSON.stringify(String(data))} the native replay's`);
}

// The server gone longer than the page's retries: the page says the answers
// are kept and that it goes on once the server is back, keeps trying, and
// goes on by itself when it is; the run ends as one without the gap.
async function serverGone(browser) {
  const pages = pagesOf({ a: 60, s: -60, n: 3 });
  const native = replay('gone', pages.flat());
  const datadir = path.join(scratch, 'gone-data');
  fs.mkdirSync(datadir);
  let server = await startServer(datadir);
  const respondent = await support.openPage(browser, 'gone', { screens: native.dir });
  try {
    await respondent.begin(server.url);
    await respondent.play(pages[0].concat(pages[1], ['show p3']));
    await stopServer(server);
    await respondent.play(pages[2].slice(1));
    const words = await respondent.page.waitForFunction(() => window.qsurveyWaiting === true, null, { timeout: 15000 })
      .then(() => respondent.page.locator('#note').textContent(), () => null);
    check(words !== null && /answers so far are kept/.test(words), `gone: the page says "${words}"`);
    await respondent.page.waitForTimeout(2000);
    server = await startServer(datadir, { port: new URL(server.url).port });
    await respondent.play(pages[3].concat(pages[4]));
    check(await respondent.status() === 0, 'gone: the run goes on once the server is back, and ends');
    check(await respondent.page.locator('#note').textContent() !== words, 'gone: the words are gone');
    await respondent.page.waitForTimeout(300);
  } finally {
    await stopServer(server);
    await respondent.context.close();
  }
  const txt = filesOf(datadir, '.txt');
  const data = txt.length === 1 ? fs.readFileSync(path.join(datadir, txt[0])) : null;
  check(data && data.equals(native.data), `gone: one run, its data file ${JSON.stringify(String(data))} the native replay's`);
  if (data) checkRecording('gone', path.join(datadir, txt[0].replace(/\.txt$/, '.session')), data, 0, null);
}

// A recording on the server that does not reach its data (a part of it was
// refused): the run cannot go on, and the page says so rather than write the
// next answers where the server's records are; the run is ended as failed,
// and the next load begins a new one.
async function recordingBehind(browser) {
  const pages = pagesOf({ a: -157, s: 180, n: 5 });
  const native = replay('behind', pages.flat());
  const datadir = path.join(scratch, 'behind-data');
  fs.mkdirSync(datadir);
  const server = await startServer(datadir);
  const respondent = await support.openPage(browser, 'behind', { screens: native.dir });
  try {
    await respondent.begin(server.url);
    await respondent.play(pages[0].concat(pages[1], pages[2], ['show p4']));
    await respondent.page.waitForTimeout(300);
    const session = path.join(datadir, filesOf(datadir, '.session')[0]);
    const text = fs.readFileSync(session, 'latin1');
    // The recording cut back to before the third page's mark on its line: the
    // data has that page's record, the recording not the inputs that made it.
    const mark = text.lastIndexOf('\npress left', text.lastIndexOf('\npress left') - 1);
    fs.writeFileSync(session, text.slice(0, mark + 1), 'latin1');
    await respondent.reload();
    await respondent.play(['move -300 0', 'click', 'move 0 40', 'click']);  // another answer there
    const said = await respondent.page.waitForFunction(() => window.qsurveyCannotGoOn === true, null, { timeout: 10000 })
      .then(() => respondent.page.locator('#note').textContent(), () => null);
    check(said !== null && /cannot go on/.test(said), `behind: the page says "${said}"`);
    await respondent.page.waitForTimeout(500);
    await respondent.page.reload();
    await respondent.page.locator('#cover').waitFor({ state: 'visible' });
    const cover = await respondent.page.locator('#cover').textContent();
    check(cover === 'click to begin', `behind: the next load begins a new run ("${cover}")`);
  } finally {
    await stopServer(server);
    await respondent.context.close();
  }
  const ends = filesOf(datadir, '.end');
  const end = ends.length === 1 ? fs.readFileSync(path.join(datadir, ends[0]), 'latin1') : '';
  check(/ended=failed/.test(end), `behind: the run ended as failed (${JSON.stringify(end)})`);
  check(filesOf(datadir, '.txt').length === 1, 'behind: no answer written beyond the server\'s');
}

async function main() {
  const browser = await support.launchBrowser();
  try {
    for (let k = 0; k < runs; k++) await reloadedRun(browser, k);
    await tooLate(browser);
    await secondTab(browser);
    await serverGone(browser);
    await recordingBehind(browser);
  } finally {
    await browser.close();
  }
}

support.run(main);
