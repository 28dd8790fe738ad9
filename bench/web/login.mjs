// What password guessing costs zol-server, measured on loopback with a stored
// password (argon2id, 19 MiB, 2 passes):
//   - the peak resident memory (VmHWM) at start, after one check, and after
//     20 tries sent at once (goal: at most the start figure plus one check,
//     plus 1 MiB for the connections' buffers);
//   - how many wrong passwords one address gets checked in 15 s of guessing
//     as fast as it can, and what the other tries were answered.
// Usage: node bench/web/login.mjs [BIN_DIR]   (a release build: build/bin)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  freePort, startServer, startSimulator, stop, tempDir,
} from '../../tests/browser/lib/processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = path.resolve(process.argv[2] || process.env.ZOL_BIN_DIR || path.join(here, '../../build/bin'));
const CONCURRENT = 20;
const GUESS_SECONDS = 15;
const SLACK_KIB = 1024;

function peakKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/^VmHWM:\s+(\d+) kB/m)[1]);
}

const work = tempDir('zol-bench-login-');
const settingsFile = path.join(work, 'zol.INI');
let sim;
let server;
try {
  const set = spawnSync(path.join(binDir, 'zol-server'), ['--settings', settingsFile, '--set-password'],
    { input: 'Bench-Pass-1\n' });
  if (set.status !== 0) throw new Error(`--set-password failed: ${set.stderr}`);
  sim = await startSimulator(binDir, { id: 1 });
  const httpPort = await freePort();
  server = await startServer(binDir, { serialPort: sim.portPath, httpPort, settingsFile, id: 1 });
  await server.log.waitFor(/site at http:\/\/localhost:\d+\//, 60000);
  const url = `http://127.0.0.1:${httpPort}/password.cgi`;
  const guess = async (n) => {
    const reply = await fetch(url, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/x-www-form-urlencoded',
        Connection: 'close',
        Origin: `http://127.0.0.1:${httpPort}`,
      },
      body: `psw:wrong${n}`,
    });
    await reply.text();
    return reply.status;
  };
  const pid = server.child.pid;

  const atStart = peakKiB(pid);
  const started = performance.now();
  await guess(0);
  const checkMs = performance.now() - started;
  const afterOne = peakKiB(pid);
  await new Promise((resolve) => setTimeout(resolve, 1100));  // past the first wait
  const statuses = await Promise.all(Array.from({ length: CONCURRENT }, (_, i) => guess(i + 1)));
  const afterMany = peakKiB(pid);
  const count = (list) => Object.entries(list.reduce((m, s) => ({ ...m, [s]: (m[s] || 0) + 1 }), {}))
    .map(([s, n]) => `${n} x ${s}`).join(', ');

  console.log(`one check: ${checkMs.toFixed(0)} ms on the wire`);
  console.log(`peak memory: at start ${atStart} KiB, after one check ${afterOne} KiB (+${afterOne - atStart}),`
    + ` after ${CONCURRENT} tries at once ${afterMany} KiB (${count(statuses)})`);
  const goal = afterMany <= afterOne + SLACK_KIB;
  console.log(`goal: ${CONCURRENT} tries at once within the one check's peak + ${SLACK_KIB} KiB: ${goal ? 'met' : 'MISSED'}`);

  await new Promise((resolve) => setTimeout(resolve, 2100));
  const answers = [];
  const end = performance.now() + GUESS_SECONDS * 1000;
  while (performance.now() < end) answers.push(await guess(answers.length));
  console.log(`guessing for ${GUESS_SECONDS} s from one address: ${answers.length} tries, ${count(answers)}`
    + ` (200 = checked and wrong)`);
  process.exitCode = goal ? 0 : 2;
} finally {
  await stop(server?.child);
  await stop(sim?.child);
  fs.rmSync(work, { recursive: true, force: true });
}
