#!/usr/bin/env node
// Runs the WebAssembly build of qsurvey (scripts/build-web) under Node, as the
// native binary runs: the session-script device, the files of the current
// folder, standard output and error byte for byte, the exit status.
//
//   QSURVEY_SCRIPT=FILE node tests/web/wasm_run.js build-web/qsurvey.js QUESTIONS DATAFILE [s_index]
//   node tests/web/wasm_run.js build-web/qsurvey.js --batch JOBS.json
//
// The module runs on its own in-memory file system: the files its arguments and
// settings name are copied in before the run, with the folders of those and of
// the pictures its script writes, and every file the run made or changed in
// those folders is written back after it. Files are not read from the disk directly: emscripten's direct
// file system does not survive ASYNCIFY's data-file sync. A batch is a JSON list
// of runs {cwd, args, env, argv0, results}; each run's status, output and errors
// go to results + ".status", ".out", ".err", so that a thousand runs cost one
// Node and one compilation.
'use strict';
const fs = require('fs');
const path = require('path');

const kSettings = ['QSURVEY_SCRIPT', 'QSURVEY_RECORD', 'QSURVEY_FULLSCREEN'];
const kLargestCopied = 64 << 20;

function usage() {
  process.stderr.write('usage: wasm_run.js MODULE.js ARG... | wasm_run.js MODULE.js --batch JOBS.json\n');
  process.exit(2);
}

// The folders a script's pictures go to (snap, shot, last), relative to `cwd`.
function pictureFolders(script, cwd) {
  const folders = [];
  let text = '';
  try { text = fs.readFileSync(path.resolve(cwd, script), 'latin1'); } catch (e) { return folders; }
  for (const m of text.matchAll(/^\s*(?:snap|shot|last)\s+(\S+)/gm)) folders.push(path.dirname(path.resolve(cwd, m[1])));
  return folders;
}

// The regular files in the folder, in the module's file system.
function filesInMemory(FS, dir, files) {
  let names = [];
  try { names = FS.readdir(dir); } catch (e) { return; }
  for (const name of names) {
    const p = path.join(dir, name);
    if (name !== '.' && name !== '..' && FS.isFile(FS.stat(p).mode) && !files.includes(p)) files.push(p);
  }
}

function runJob(createQsurvey, compiled, job) {
  const cwd = path.resolve(job.cwd);
  const copied = new Map();  // path -> bytes as copied in
  const files = [], dirs = [cwd];
  for (const a of job.args.concat(Object.values(job.env || {}))) {
    const p = path.resolve(cwd, a);
    dirs.push(path.dirname(p));
    try { if (fs.statSync(p).isFile() && !files.includes(p)) files.push(p); } catch (e) {}
  }
  if (job.env && job.env.QSURVEY_SCRIPT) dirs.push(...pictureFolders(job.env.QSURVEY_SCRIPT, cwd));
  const out = [], err = [];
  return new Promise((resolve) => {
    let finished = false;
    const finish = (status, FS) => {
      if (finished) return;
      finished = true;
      if (FS) {
        const now = [];
        for (const d of new Set(dirs)) filesInMemory(FS, d, now);
        for (const p of now) {
          let bytes;
          try { bytes = FS.readFile(p); } catch (e) { continue; }
          const before = copied.get(p);
          if (before && Buffer.compare(Buffer.from(before), Buffer.from(bytes)) === 0) continue;
          fs.mkdirSync(path.dirname(p), { recursive: true });
          fs.writeFileSync(p, bytes);
        }
      }
      resolve({ status, out: Buffer.from(out), err: Buffer.from(err) });
    };
    let FSref = null;
    createQsurvey({
      arguments: job.args,
      thisProgram: job.argv0 || 'qsurvey',
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
        return {};
      },
      preRun: [(Module) => {
        const FS = Module.FS;
        FSref = FS;
        FS.init(null, (c) => { if (c !== null) out.push(c & 255); }, (c) => { if (c !== null) err.push(c & 255); });
        for (const d of dirs) FS.mkdirTree(d);
        for (const f of files) {
          if (fs.statSync(f).size > kLargestCopied) continue;
          const bytes = fs.readFileSync(f);
          FS.writeFile(f, bytes);
          copied.set(f, bytes);
        }
        FS.chdir(cwd);
        for (const [k, v] of Object.entries(job.env || {})) Module.ENV[k] = v;
      }],
      quit: (status, toThrow) => { finish(status, FSref); throw toThrow; },
      onAbort: (what) => { err.push(...Buffer.from(`wasm_run: aborted: ${what}\n`)); finish(134, FSref); },
    }).catch((e) => { err.push(...Buffer.from(`wasm_run: ${e}\n`)); finish(134, FSref); });
  });
}

async function main() {
  const argv = process.argv.slice(2);
  if (argv.length < 1) usage();
  const modulePath = path.resolve(argv[0]);
  const createQsurvey = require(modulePath);
  const wasm = fs.readFileSync(modulePath.replace(/\.js$/, '.wasm'));
  const compiled = await WebAssembly.compile(wasm);
  if (argv[1] === '--batch') {
    if (argv.length !== 3) usage();
    const jobs = JSON.parse(fs.readFileSync(argv[2], 'utf8'));
    for (const job of jobs) {
      const r = await runJob(createQsurvey, compiled, job);
      fs.writeFileSync(job.results + '.status', `${r.status}\n`);
      fs.writeFileSync(job.results + '.out', r.out);
      fs.writeFileSync(job.results + '.err', r.err);
    }
    return 0;
  }
  const env = {};
  for (const k of kSettings) if (process.env[k]) env[k] = process.env[k];
  const r = await runJob(createQsurvey, compiled, { cwd: process.cwd(), args: argv.slice(1), env });
  fs.writeSync(1, r.out);
  fs.writeSync(2, r.err);
  return r.status;
}

main().then((status) => { process.exitCode = status; }, (e) => { console.error(`wasm_run: ${e.stack || e}`); process.exitCode = 2; });
