// qsurvey-serve started for a browser benchmark: the binary `serve` with its
// arguments on a free port of loopback (the caller gives `--listen
// 127.0.0.1:0`), and the address it says it listens on once it does. Shared
// by first_page.js, idle.js and resume.js.
'use strict';
const { spawn } = require('child_process');

// { server, url } once the server listens; rejected if it ends first.
function startServe(serve, args, options = {}) {
  const server = spawn(serve, args, { stdio: ['ignore', 'pipe', 'ignore'], ...options });
  return new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (d) => {
      const m = (text += d).match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) resolve({ server, url: m[0] });
    });
    server.on('exit', (code) => reject(new Error(`${serve} ended (status ${code}) before it listened`)));
  });
}

module.exports = { startServe };
