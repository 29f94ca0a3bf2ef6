#!/usr/bin/env node
// A study on a recruitment panel, in a real browser: qsurvey-serve keeps the
// link's ids (--link-fields), one run per participant (--once-per), sends a
// complete run to the panel's completion address (--done-url, served here by a
// tiny HTTP server of the test's own) and closes once full (--max-complete);
// the cover shows the study's welcome (--welcome), made safe. Debian's Chromium
// driven by Playwright; the screens compared with the native replay's.
//
//   node tests/web/browser_panel_test.js --serve BUILD/tools/qsurvey-serve --web WEBDIR --qsurvey BUILD/qsurvey \
//        --times BUILD/tools/qsurvey-times
//
// The browser is `chromium` on PATH, or QSURVEY_TEST_CHROMIUM. Exits 0 when all
// passed, 1 on a failure, 77 (skipped) with a message when no Chromium is there.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const support = require('./browser_support');

const { check, replay, startServer, stopServer } = support;
const { args, scratch } = support.setUp('browser_panel_test', { required: ['serve', 'web', 'qsurvey', 'times'],
                                                          prefix: 'qsurvey-panel-' });

// The panel's completion page: every request answered with a page that names its address.
function startPanel() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>panel</title><p id="done">submission complete</p>');
    });
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` }));
  });
}

const runFiles = (datadir, ext) => fs.readdirSync(datadir).filter((n) => n.endsWith(ext)).sort();

async function main() {
  const mouse = ['show p1', 'click', 'show p2', 'move -157 0', 'click', 'move 0 40', 'click', 'show p3',
                 'move 180 0', 'click', 'move 0 40', 'click', 'show p4', 'key 5', 'key Enter', 'show p5', 'click'];
  const native = replay('mouse', mouse);
  check(native.status === 0, `the native replay ends with ${native.status}`);
  const panel = await startPanel();
  const datadir = path.join(scratch, 'data');
  fs.mkdirSync(datadir);
  const welcomeFile = path.join(scratch, 'welcome.html');
  fs.writeFileSync(welcomeFile, '<h2 onclick="window.pwned = 1">About this study</h2><p>Your answers are kept ' +
                   'without your name. <a href="mailto:lab@example.org">Ask us</a>.</p><img src=x onerror="window.pwned = 2">' +
                   '<script>window.pwned = 3</script><a href="javascript:window.pwned = 4" id="bad">x</a>');
  const server = await startServer(datadir, { options: [
    '--link-fields', 'PROLIFIC_PID,STUDY_ID,SESSION_ID', '--once-per', 'PROLIFIC_PID',
    '--done-url', `${panel.url}/submissions/complete?cc=C0DE&pid={PROLIFIC_PID}`,
    '--max-complete', '2', '--welcome', welcomeFile] });
  const browser = await support.launchBrowser();
  const link = (pid, more = '&STUDY_ID=st-1&SESSION_ID=se-1') => `${server.url}?PROLIFIC_PID=${pid}${more}`;
  const pages = [];
  const open = async (name) => {
    const p = await support.openPage(browser, name, { screens: native.dir });
    pages.push(p);
    return p;
  };
  const refusal = (p) => p.page.waitForFunction(() => window.qsurveyRefused, null, { timeout: 15000 })
    .then((h) => h.jsonValue(), () => null);
  try {
    // A page opened and left makes no run: no file, no open run.
    const left = await open('left');
    await left.page.goto(link('pid-left'));
    await left.page.locator('#cover').waitFor({ state: 'visible' });
    const welcome = await left.page.locator('#welcome').innerText().catch(() => '');
    check(welcome.includes('About this study') && welcome.includes('Ask us'), `the cover shows the welcome: ${JSON.stringify(welcome)}`);
    const html = await left.page.locator('#welcome').innerHTML();
    check(!/onclick|onerror|<img|<script|javascript:/i.test(html), `the welcome holds nothing active: ${html}`);
    await left.page.locator('#welcome h2').click();
    check(await left.page.evaluate(() => window.pwned === undefined), 'nothing of the welcome ran');
    check(await left.page.locator('#cover').isVisible(), 'a press on the welcome text does not begin');
    await left.context.close();
    check(runFiles(datadir, '.txt').length === 0, 'a page opened and left made no file');

    // The participant, by the panel's link (an id with markup in it, kept as
    // text). A busy server meets the start (429, then 503, each with
    // Retry-After) and the first appends (408, 429, 500): each is asked again,
    // and the run goes on.
    const pid = '%3Cb%3Epid-1%26';
    const first = await open('first');
    const busy = [[429, '1'], [503, '1']], appendsBusy = [408, 429, 500];
    let startsAnswered = 0, appendsAnswered = 0;
    await first.page.route(/\/runs(\?|$)/, (route) => {
      const b = busy.shift();
      if (!b) return route.continue();
      startsAnswered++;
      return route.fulfill({ status: b[0], headers: { 'Retry-After': b[1] }, body: 'busy\n' });
    });
    await first.page.route(/\/runs\/[^/]+\?offset=/, (route) => {
      const status = appendsBusy.shift();
      if (!status) return route.continue();
      appendsAnswered++;
      return route.fulfill({ status, body: 'not now\n' });
    });
    await first.begin(link(pid));
    for (let i = 0; i < 100 && runFiles(datadir, '.txt').length === 0; i++) await first.page.waitForTimeout(50);
    check(runFiles(datadir, '.txt').length === 1, 'the press that begins starts the run');
    // The same id in another tab while the first is open: refused.
    const twin = await open('twin');
    await twin.begin(link(pid));
    const twinSaid = await refusal(twin);
    check(twinSaid && twinSaid.includes('already open in another tab or window'), `a second tab is refused: ${twinSaid}`);
    check(runFiles(datadir, '.txt').length === 1, 'the second tab started no run');
    await first.play(mouse);
    await first.page.waitForURL(/\/submissions\/complete/, { timeout: 15000 }).catch(() => {});
    const landed = new URL(first.page.url());
    check(landed.origin === panel.url && landed.searchParams.get('cc') === 'C0DE' &&
          landed.searchParams.get('pid') === '<b>pid-1&',
          `a complete run lands on the completion address with its id: ${first.page.url()}`);
    check(await first.page.locator('#done').isVisible().catch(() => false), 'the panel\'s page is shown');
    check(startsAnswered === 2 && appendsAnswered === 3, `busy answers were retried: ${startsAnswered} starts, ${appendsAnswered} appends`);
    const [name] = runFiles(datadir, '.txt');
    const base = path.join(datadir, name.replace(/\.txt$/, ''));
    check(fs.readFileSync(`${base}.txt`).equals(native.data), 'the data file is the native replay\'s');
    check(fs.readFileSync(`${base}.fields`, 'utf8') === 'PROLIFIC_PID=<b>pid-1&\nSTUDY_ID=st-1\nSESSION_ID=se-1\n',
          `NAME.fields keeps the ids: ${JSON.stringify(fs.readFileSync(`${base}.fields`, 'utf8'))}`);
    check((fs.statSync(`${base}.fields`).mode & 0o777) === 0o600, 'NAME.fields is the owner\'s alone');
    // The server's replay of the recording adds its verdict when it is done.
    check(/^status=0\nended=complete\n(recording=matches\n)?$/.test(fs.readFileSync(`${base}.end`, 'utf8')),
          `NAME.end: ${JSON.stringify(fs.readFileSync(`${base}.end`, 'utf8'))}`);

    // The same participant again, once the run has ended.
    const again = await open('again');
    await again.begin(link(pid));
    const againSaid = await refusal(again);
    check(againSaid && againSaid.includes('already taken part'), `the participant cannot take part twice: ${againSaid}`);
    // A link without the id, and one with a value too long.
    const bare = await open('bare');
    await bare.begin(`${server.url}?STUDY_ID=st-1`);
    const bareSaid = await refusal(bare);
    check(bareSaid && bareSaid.includes('incomplete'), `a link without the id is refused: ${bareSaid}`);
    const long = await open('long');
    await long.begin(link('x'.repeat(300)));
    const longSaid = await refusal(long);
    check(longSaid && longSaid.includes('longer than 256 bytes'), `a value too long is refused: ${longSaid}`);
    const coverHtml = await long.page.locator('#cover').innerHTML();
    check(!coverHtml.includes('<'), 'a refusal is shown as text');

    // A second participant fills the study; the next finds it full. This one
    // reads the cover for two seconds first: no part of page 1's time.
    const second = await open('second');
    await second.page.goto(link('pid-2'));
    await second.page.locator('#cover').waitFor({ state: 'visible' });
    await second.page.waitForTimeout(2000);
    await second.page.mouse.click(640, 480);
    await second.play(mouse);
    await second.page.waitForURL(/pid=pid-2/, { timeout: 15000 }).catch(() => {});
    check(second.page.url().endsWith('/submissions/complete?cc=C0DE&pid=pid-2'), `the second lands: ${second.page.url()}`);
    const late = await open('late');
    await late.begin(link('pid-3'));
    const lateSaid = await refusal(late);
    check(lateSaid && lateSaid.includes('This study is full'), `a full study says so: ${lateSaid}`);
    check(runFiles(datadir, '.txt').length === 2 && runFiles(datadir, '.end').length === 2,
          `two runs in the folder, both ended: ${fs.readdirSync(datadir).join(' ')}`);

    // The recording says when each page appeared (the first after the cover,
    // each later one after the sync before it), and qsurvey-times times the
    // page from there.
    const recording = path.join(datadir, runFiles(datadir, '.session')[1]);
    const shownLines = fs.readFileSync(recording, 'latin1').split('\n').filter((l) => /^# shown \d+ \d{4}-/.test(l));
    check(shownLines.length >= 5, `the recording says when each page appeared: ${shownLines.length} lines`);
    const times = spawnSync(args.times, [recording, '--questions', support.questions], { encoding: 'latin1' });
    const rows = times.stdout.trim().split('\n').map((l) => l.split(','));
    const column = rows[0].indexOf('response_ms');
    const firstPage = rows.length > 1 ? +rows[1][column] : NaN;
    check(times.status === 0 && firstPage >= 0 && firstPage < 2000,
          `page 1's response time leaves out the cover: ${firstPage} ms (${times.stderr.trim()})`);
  } finally {
    for (const p of pages) await p.context.close().catch(() => {});
    await browser.close();
    await stopServer(server);
    panel.server.close();
  }
}

support.run(main);
