// The settings site's cost, measured against the real program without a
// window and the simulator (demo readings): the page's first load in new
// Chromium profiles, from the program and from nginx serving the same files
// (its replies to the page's requests passed to the program), in alternating
// rounds (goal: the program's median at most 1.0x nginx's); and the
// program's CPU time while one page refreshes for 30 s (goal: at most 2% of
// one core).
// Usage: node bench/site/run.mjs [BIN_DIR] [SITE_DIR]   (a release build: build/bin;
// SITE_DIR, default BIN_DIR/Web, is the site to serve, such as an older one to compare)
import { execSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from '../../tests/browser/lib/browser.mjs';
import {
  freePort, startServer, startSimulator, stop, tempDir,
} from '../../tests/browser/lib/processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = path.resolve(process.argv[2] || process.env.ZOL_BIN_DIR || path.join(here, '../../build/bin'));
const siteDir = path.resolve(process.argv[3] || path.join(binDir, 'Web'));
const LOAD_ROUNDS = 15;
const CPU_SECONDS = 30;
const LOAD_GOAL_RATIO = 1.0;
const CPU_GOAL_PERCENT = 2;

function cpuTicks(pid) {
  // utime and stime are fields 14 and 15; the name in field 2 may hold spaces.
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

const ticksPerSecond = Number(execSync('getconf CLK_TCK').toString().trim());

async function cpuPercentOver(pid, seconds) {
  const t0 = process.hrtime.bigint();
  const c0 = cpuTicks(pid);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const c1 = cpuTicks(pid);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return ((c1 - c0) / ticksPerSecond) / wall * 100;
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// One first load in a new profile (empty cache), timed from navigation start:
// when the last of the page's files has arrived, and when the load event ended
// (which adds the browser's own parsing, script and layout work).
async function firstLoad(base) {
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    // Start the renderer first, so its start-up is not counted as the page's.
    await page.goto('about:blank');
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.goto(base, { waitUntil: 'load' });
    const { metrics } = await cdp.send('Performance.getMetrics');
    const browserMs = (name) => metrics.find((m) => m.name === name).value * 1000;
    const timing = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const files = new Map();
      for (const e of performance.getEntriesByType('resource')) {
        if (!e.name.includes('.cgi') && !files.has(e.name)) files.set(e.name, e);
      }
      const all = [...files.values()];
      return {
        filesMs: Math.max(nav.responseEnd, ...all.map((e) => e.responseEnd)),
        loadMs: nav.loadEventEnd,
        files: all.length + 1,
        bytes: nav.transferSize + all.reduce((n, e) => n + e.transferSize, 0),
      };
    });
    return { ...timing, scriptMs: browserMs('ScriptDuration'), layoutMs: browserMs('LayoutDuration') };
  } finally {
    await browser.close();
  }
}

// The program's part of a first load without a browser: the page, then its
// files at once, each on a new connection as the program closes every one.
async function filesOnly(base) {
  const t0 = performance.now();
  const html = await (await fetch(base, { cache: 'no-store' })).text();
  const refs = [...html.matchAll(/(?:href|src)="(\/[^"]+)"/g)].map((m) => m[1]).filter((r) => !r.includes('.cgi'));
  await Promise.all([...new Set(refs)].map(async (ref) => {
    const res = await fetch(new URL(ref, base), { cache: 'no-store' });
    if (res.status !== 200) throw new Error(`${ref} answered ${res.status}`);
    await res.arrayBuffer();
  }));
  return performance.now() - t0;
}

// nginx on `port` serving `root`, with every .cgi passed to the program;
// `keepAlive` false: one request per connection, as the program serves them.
async function startNginx(root, port, programPort, work, keepAlive = true) {
  fs.mkdirSync(work, { recursive: true });
  const conf = path.join(work, 'nginx.conf');
  fs.writeFileSync(conf, `user root;
worker_processes 1;
pid ${work}/nginx.pid;
error_log ${work}/nginx-error.log;
daemon off;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  ${keepAlive ? '' : 'keepalive_timeout 0;'}
  client_body_temp_path ${work}/nginx-body;
  proxy_temp_path ${work}/nginx-proxy;
  fastcgi_temp_path ${work}/nginx-fastcgi;
  uwsgi_temp_path ${work}/nginx-uwsgi;
  scgi_temp_path ${work}/nginx-scgi;
  server {
    listen 127.0.0.1:${port};
    root ${root};
    location ~ \\.cgi$ { proxy_pass http://127.0.0.1:${programPort}; }
  }
}
`);
  const child = spawn('nginx', ['-c', conf, '-p', work], { stdio: ['ignore', 'ignore', 'pipe'] });
  // Ready once it answers.
  for (let k = 0; k < 100; k++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/`)).status === 200) return child;
    } catch { /* not listening yet */ }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await stop(child);
  throw new Error(`nginx did not answer on ${port}: ${fs.readFileSync(path.join(work, 'nginx-error.log'), 'utf8')}`);
}

function summary(name, loads) {
  const filesMs = loads.map((l) => l.filesMs);
  const loadMs = loads.map((l) => l.loadMs);
  console.log(`${name}: ${loads[0].files} files, ${loads[0].bytes} bytes; all files arrived after median ` +
    `${median(filesMs).toFixed(0)} ms (max ${Math.max(...filesMs).toFixed(0)}), load event ended after median ` +
    `${median(loadMs).toFixed(0)} ms (max ${Math.max(...loadMs).toFixed(0)}); script median ` +
    `${median(loads.map((l) => l.scriptMs)).toFixed(0)} ms, layout median ${median(loads.map((l) => l.layoutMs)).toFixed(0)} ms`);
}

// The program runs from a folder of its own so that the site beside it is `siteDir`.
const work = tempDir('zol-bench-site-');
const programDir = path.join(work, 'bin');
fs.mkdirSync(programDir);
try {
  fs.linkSync(path.join(binDir, 'zol-server'), path.join(programDir, 'zol-server'));
} catch {
  fs.copyFileSync(path.join(binDir, 'zol-server'), path.join(programDir, 'zol-server'));
  fs.chmodSync(path.join(programDir, 'zol-server'), 0o755);
}
fs.cpSync(siteDir, path.join(programDir, 'Web'), { recursive: true });

const sim = await startSimulator(binDir, { id: 1, demo: true });
const httpPort = await freePort();
const nginxPort = await freePort();
const program = await startServer(programDir, {
  serialPort: sim.portPath, httpPort, settingsFile: path.join(work, 'zol.ini'), id: 1,
});
let nginx;
let nginxClosing;
try {
  await program.log.waitFor(/site at http:\/\/localhost:\d+\//, 90000);
  nginx = await startNginx(path.join(programDir, 'Web'), nginxPort, httpPort, work);
  const closingPort = await freePort();
  nginxClosing = await startNginx(path.join(programDir, 'Web'), closingPort, httpPort,
    path.join(work, 'closing'), false);
  const base = `http://127.0.0.1:${httpPort}/`;
  const nginxBase = `http://127.0.0.1:${nginxPort}/`;
  const closingBase = `http://127.0.0.1:${closingPort}/`;

  // Alternating rounds, so both meet the same moments of a busy machine.
  const ours = [];
  const theirs = [];
  const closing = [];
  for (let k = 0; k < LOAD_ROUNDS; k++) {
    ours.push(await firstLoad(base));
    theirs.push(await firstLoad(nginxBase));
    closing.push(await firstLoad(closingBase));
  }
  console.log(`site ${siteDir}`);
  console.log(`machine load average ${os.loadavg().map((v) => v.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  summary(`first load from the program over ${LOAD_ROUNDS} new profiles`, ours);
  summary(`first load from nginx over ${LOAD_ROUNDS} new profiles`, theirs);
  summary(`first load from nginx with one request per connection over ${LOAD_ROUNDS} new profiles`, closing);
  const ratio = median(ours.map((l) => l.loadMs)) / median(theirs.map((l) => l.loadMs));
  const filesRatio = median(ours.map((l) => l.filesMs)) / median(theirs.map((l) => l.filesMs));
  console.log(`program / nginx, medians: load event ${ratio.toFixed(2)}x, all files ${filesRatio.toFixed(2)}x ` +
    `(goal: load event at most ${LOAD_GOAL_RATIO.toFixed(1)}x)`);
  const closingRatio = median(ours.map((l) => l.loadMs)) / median(closing.map((l) => l.loadMs));
  console.log(`program / nginx with one request per connection, medians: load event ${closingRatio.toFixed(2)}x`);
  const served = [];
  for (let k = 0; k < 50; k++) served.push(await filesOnly(base));
  console.log(`the same files fetched from the program without a browser: median ${median(served).toFixed(1)} ms, ` +
    `max ${Math.max(...served).toFixed(1)} ms over 50 rounds`);

  const idle = await cpuPercentOver(program.child.pid, CPU_SECONDS);
  const browser = await launchBrowser();
  let withPage;
  try {
    const page = await browser.context.newPage();
    await page.goto(base);
    await page.waitForFunction(() => document.getElementById('link-badge').textContent === 'Live',
      null, { timeout: 30000 });
    withPage = await cpuPercentOver(program.child.pid, CPU_SECONDS);
  } finally {
    await browser.close();
  }
  console.log(`program CPU over ${CPU_SECONDS} s: ${idle.toFixed(2)}% of one core polling the device ` +
    `without a page, ${withPage.toFixed(2)}% with the page refreshing; the page's share ` +
    `${(withPage - idle).toFixed(2)}% (goal: at most ${CPU_GOAL_PERCENT}%)`);
} finally {
  await stop(nginx);
  await stop(nginxClosing);
  await stop(program.child);
  await stop(sim.child);
  fs.rmSync(work, { recursive: true, force: true });
}
