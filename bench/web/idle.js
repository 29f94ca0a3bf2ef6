#!/usr/bin/env node
// What a page costs while it waits for its respondent, qsurvey's beside
// jsPsych 8.3's, in Debian's Chromium (headless) in one run: the CPU of the
// tab's renderer process over SECONDS (default 30) on each kind of page (a
// display page with its NEXT button, a rating page, a numeric page), the two
// programs and the three kinds taking turns for ROUNDS rounds (default 3), so
// that both see the same load of the machine. The renderer is the process whose
// CPU grows while the page runs a short busy loop; its utime+stime are read
// from /proc (the kernel's tick sampling, 10 ms a count here), and its threads'
// run time from schedstat beside them (nanoseconds), and the rest of the
// browser's processes (the browser itself, the GPU process) likewise.
// Then, printed without a goal: from the NEXT press (a quick click) to the next
// page painted, the median of ROUNDS * 5 loads each.
//   node bench/web/idle.js --serve qsurvey-serve --web DIR [--seconds S] [--rounds N] [--against DIR]
// --against names another web build (an older commit's scripts/build-web
// folder), measured in the same rounds as a third program, "before".
// jsPsych and its plugins come from npm (bench/web/package.json: npm ci there).
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const args = { seconds: '30', rounds: '3' };
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const { startServe } = require('./serve');
const playwright = require(path.join(__dirname, '../../tests/web/node_modules/playwright-core'));
const chromium = process.env.QSURVEY_TEST_CHROMIUM || '/usr/bin/chromium';
const modules = path.join(__dirname, 'node_modules');
const kTick = 10;  // ms a count of utime and stime (USER_HZ 100)

// The three kinds of page, as each program writes them. Each qsurvey question
// file has a second page, so that NEXT leads somewhere (measured on the
// display page alone).
const kinds = [
  { name: 'display', qsurvey: 'Read this.|D\nThen this, please, and more of it.|D\n' },
  { name: 'rating', qsurvey: 'The course was useful.|A\n' },
  { name: 'numeric', qsurvey: 'How many?|9\n' },
];

function jsPsychPage(kind) {
  const trials = {
    display: `[{ type: jsPsychHtmlButtonResponse, stimulus: '<p>Read this.</p>', choices: ['Next'] },
               { type: jsPsychHtmlButtonResponse, stimulus: '<p>Then this, please, and more of it.</p>', choices: ['Next'],
                 on_load: () => { window.benchShown = performance.now();
                                  requestAnimationFrame(() => { window.benchPainted = performance.now(); }); } }]`,
    rating: `[{ type: jsPsychHtmlSliderResponse, stimulus: '<p>The course was useful.</p>',
                labels: ['AGREE', 'DISAGREE'], require_movement: true }]`,
    numeric: `[{ type: jsPsychSurveyText, questions: [{ prompt: 'How many?', name: 'n' }] }]`,
  }[kind];
  return `<!doctype html><html><head><meta charset="utf-8"><title>jsPsych</title>
<script src="m/jspsych/dist/index.browser.min.js"></script>
<script src="m/@jspsych/plugin-html-button-response/dist/index.browser.min.js"></script>
<script src="m/@jspsych/plugin-html-slider-response/dist/index.browser.min.js"></script>
<script src="m/@jspsych/plugin-survey-text/dist/index.browser.min.js"></script>
<link rel="stylesheet" href="m/jspsych/css/jspsych.css"></head><body></body>
<script>
addEventListener('mousedown', (e) => { window.benchPress = e.timeStamp; }, true);
const jsPsych = initJsPsych();
jsPsych.run(${trials}).then(() => {});
requestAnimationFrame(() => { window.benchReady = true; });
</script></html>`;
}

// jsPsych's pages and its files, on loopback.
function startJsPsych() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/m/')) {
      const file = path.join(modules, path.normalize(url.pathname.slice(3)));
      if (!file.startsWith(modules) || !fs.existsSync(file)) return res.writeHead(404).end();
      const type = file.endsWith('.css') ? 'text/css' : 'text/javascript';
      return res.writeHead(200, { 'Content-Type': type }).end(fs.readFileSync(file));
    }
    const kind = url.pathname.slice(1);
    if (!kinds.some((k) => k.name === kind)) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(jsPsychPage(kind));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    server, url: (kind) => `http://127.0.0.1:${server.address().port}/${kind}`,
  })));
}

// One qsurvey-serve for each kind of page.
async function startQsurvey(kind, web) {
  const datadir = fs.mkdtempSync(path.join(os.tmpdir(), 'qsurvey-bench-idle-'));
  const questions = path.join(datadir, 'questions.txt');
  fs.writeFileSync(questions, kind.qsurvey);
  const runs = path.join(datadir, 'runs');
  fs.mkdirSync(runs);
  const { server, url } = await startServe(args.serve, [questions, runs, '--listen', '127.0.0.1:0', '--web', web,
                                                        '--runs-per-minute', '1000', '--runs-burst', '1000']);
  return { server, datadir, url };
}

// The processes of this benchmark's browser: every process below this one.
function ourProcesses() {
  const parent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(+name, +stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch (e) {}
  }
  const ours = [];
  for (const pid of parent.keys()) {
    for (let p = parent.get(pid), depth = 0; p && depth < 8; p = parent.get(p), depth++)
      if (p === process.pid) { ours.push(pid); break; }
  }
  return ours;
}

// utime+stime in ms, and the threads' run time in ms from schedstat.
function cpu(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').slice(0);
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    let run = 0;
    for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
      try { run += +fs.readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ')[0]; } catch (e) {}
    }
    return { ticks: (+f[11] + +f[12]) * kTick, run: run / 1e6 };
  } catch (e) {
    return { ticks: 0, run: 0 };
  }
}

// A page's renderer; the browser's own pages (its web UI) have renderers too.
const isRenderer = (pid) => {
  try {
    const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    return command.includes('--type=renderer') && !command.includes('webui');
  } catch (e) {
    return false;
  }
};

// The tab's renderer: the one of ours that a busy loop in the page moves most.
async function findRenderer(page) {
  const renderers = ourProcesses().filter(isRenderer);
  const before = new Map(renderers.map((p) => [p, cpu(p).run]));
  await page.evaluate(() => { const end = performance.now() + 300; while (performance.now() < end) {} });
  let best = null, most = -1;
  for (const p of renderers) {
    const grew = cpu(p).run - before.get(p);
    if (grew > most) best = p, most = grew;
  }
  return best;
}

async function openQsurvey(context, server) {
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => performance.getEntriesByName('qsurvey-ready').length > 0);
  await page.mouse.click(640, 480);
  await page.waitForFunction(() => performance.getEntriesByName('qsurvey-first-page').length > 0);
  return page;
}

async function openJsPsych(context, jspsych, kind) {
  const page = await context.newPage();
  await page.goto(jspsych.url(kind));
  await page.waitForFunction(() => window.benchReady === true);
  return page;
}

// The CPU of the page's renderer, and of the rest of the browser, over the
// seconds while the page waits, in per cent of one core.
async function idleCpu(browser, open) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 960 } });
  const page = await open(context);
  await page.waitForTimeout(1000);
  const renderer = await findRenderer(page);
  await page.waitForTimeout(1000);  // the busy loop's aftermath
  const others = ourProcesses().filter((p) => p !== renderer);
  const r0 = cpu(renderer), o0 = others.map(cpu), t0 = performance.now();
  await new Promise((done) => setTimeout(done, +args.seconds * 1000));
  const r1 = cpu(renderer), o1 = others.map(cpu), elapsed = performance.now() - t0;
  await context.close();
  const share = (ms) => ms / elapsed * 100;
  let rest = 0;
  others.forEach((p, i) => { rest += o1[i].run - o0[i].run; });
  return { ticks: share(r1.ticks - r0.ticks), run: share(r1.run - r0.run), rest: share(rest) };
}

// From the NEXT press to the next page painted: a quick click on the display
// page, timed from the press's event to the frame after the next page's first
// drawing.
async function nextPress(browser, open, program) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 960 } });
  const page = await open(context);
  if (program === 'qsurvey') {
    // The second page's text reaches further left than the first's: the
    // canvas's paint that first shows ink there is the next page's.
    await page.evaluate(() => {
      addEventListener('mousedown', (e) => { window.benchPress = e.timeStamp; }, true);
      const web = window.qsurveyWeb, show = web.show;
      const canvas = document.getElementById('screen'), context = canvas.getContext('2d');
      web.show = function (...a) {
        show.apply(this, a);
        if (window.benchPress === undefined || window.benchShown !== undefined) return;
        const ink = context.getImageData(200, 8, 60, 8).data.some((v, i) => i % 4 !== 3 && v !== 0);
        if (!ink) return;
        window.benchShown = performance.now();
        requestAnimationFrame(() => { window.benchPainted = performance.now(); });
      };
    });
  }
  // At a moment of the program's 50 ms polling that changes from load to load.
  await page.waitForTimeout(500 + Math.random() * 50);
  if (program === 'qsurvey') await page.mouse.click(640, 480);
  else await page.click('button');
  await page.waitForFunction(() => window.benchPainted !== undefined, null, { timeout: 5000 });
  const t = await page.evaluate(() => window.benchPainted - window.benchPress);
  await context.close();
  return t;
}

const median = (a) => {
  const s = [...a].sort((x, y) => x - y), m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fixed = (v) => v.toFixed(3).padStart(6);

async function main() {
  if (!args.serve || !args.web) throw new Error('usage: idle.js --serve qsurvey-serve --web DIR [--seconds S] [--rounds N]');
  if (!fs.existsSync(path.join(modules, 'jspsych'))) throw new Error(`jsPsych is not installed: npm ci in ${__dirname}`);
  const jspsych = await startJsPsych();
  const servers = {}, before = {};
  for (const kind of kinds) servers[kind.name] = await startQsurvey(kind, args.web);
  if (args.against) for (const kind of kinds) before[kind.name] = await startQsurvey(kind, args.against);
  const browser = await playwright.chromium.launch({
    executablePath: chromium,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-quic'].concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
  const openers = {
    qsurvey: (kind) => (context) => openQsurvey(context, servers[kind]),
    jsPsych: (kind) => (context) => openJsPsych(context, jspsych, kind),
  };
  if (args.against) openers.before = (kind) => (context) => openQsurvey(context, before[kind]);
  const programs = Object.keys(openers);
  const figures = {};
  for (const p of programs) for (const k of kinds) figures[`${p} ${k.name}`] = [];
  console.log(`load average before: ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
  for (let round = 0; round < +args.rounds; round++)
    for (const kind of kinds)
      for (const p of round % 2 ? [...programs].reverse() : programs) {
        const f = await idleCpu(browser, openers[p](kind.name));
        figures[`${p} ${kind.name}`].push(f);
        console.log(`  round ${round + 1}: ${p.padEnd(8)} ${kind.name.padEnd(8)} renderer utime+stime ${fixed(f.ticks)}%,`
                    + ` threads' run time ${fixed(f.run)}%; the rest of the browser ${fixed(f.rest)}%`);
      }
  console.log(`load average after: ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
  console.log(`\nwhile a page waits, the tab's renderer in % of one core, medians of ${args.rounds} rounds of ${args.seconds} s`);
  console.log('(utime+stime; the threads\' run time from schedstat; the rest of the browser\'s processes)');
  let met = true;
  for (const kind of kinds) {
    const q = figures[`qsurvey ${kind.name}`], j = figures[`jsPsych ${kind.name}`];
    const qt = median(q.map((f) => f.ticks)), jt = median(j.map((f) => f.ticks));
    const qr = median(q.map((f) => f.run)), jr = median(j.map((f) => f.run));
    const ok = qr <= jr;
    met = met && ok;
    console.log(`  ${kind.name.padEnd(8)} qsurvey ${fixed(qt)}% (${fixed(qr)}%; rest ${fixed(median(q.map((f) => f.rest)))}%)`
                + `   jsPsych ${fixed(jt)}% (${fixed(jr)}%; rest ${fixed(median(j.map((f) => f.rest)))}%)`
                + `   (goal: qsurvey at most jsPsych's: ${ok ? 'met' : 'NOT met'})`);
    if (args.against) {
      const b = figures[`before ${kind.name}`];
      console.log(`  ${''.padEnd(8)} before  ${fixed(median(b.map((f) => f.ticks)))}% (${fixed(median(b.map((f) => f.run)))}%;`
                  + ` rest ${fixed(median(b.map((f) => f.rest)))}%)`);
    }
  }
  const presses = Object.fromEntries(programs.map((p) => [p, []]));
  for (let i = 0; i < +args.rounds * 5; i++)
    for (const p of i % 2 ? [...programs].reverse() : programs)
      presses[p].push(await nextPress(browser, openers[p]('display'), p === 'before' ? 'qsurvey' : p));
  console.log(`\nNEXT press to the next page painted, median (best) of ${presses.qsurvey.length} loads (no goal):`);
  for (const p of programs)
    console.log(`  ${p.padEnd(8)} ${median(presses[p]).toFixed(1)} ms (${Math.min(...presses[p]).toFixed(1)} ms)`);
  await browser.close();
  jspsych.server.close();
  for (const s of [...Object.values(servers), ...Object.values(before)]) {
    s.server.kill('SIGTERM');
    fs.rmSync(s.datadir, { recursive: true, force: true });
  }
  return met ? 0 : 1;
}
main().then((code) => process.exit(code), (e) => { console.error(`idle: ${e.stack || e}`); process.exit(2); });
