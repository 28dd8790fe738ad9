// The settings site's cost, measured against the real program and the
// simulator (demo readings): the page's first load with all its files on
// loopback (goal: within 300 ms), and the program's CPU time while one page
// refreshes for 30 s (goal: at most 2% of one core).
// Usage: node bench/site/run.mjs [BIN_DIR]   (a release build: build/bin)
import { execSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from '../../tests/browser/lib/browser.mjs';
import {
  freePort, startProgram, startSimulator, stop, tempDir,
} from '../../tests/browser/lib/processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = path.resolve(process.argv[2] || process.env.ZOL_BIN_DIR || path.join(here, '../../build/bin'));
const LOAD_ROUNDS = 15;
const CPU_SECONDS = 30;
const LOAD_GOAL_MS = 300;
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
  const refs = [...html.matchAll(/(?:href|src)="(\/[^"]+)"/g)].map((m) => m[1]);
  await Promise.all([...new Set(refs)].map(async (ref) => {
    const res = await fetch(new URL(ref, base), { cache: 'no-store' });
    if (res.status !== 200) throw new Error(`${ref} answered ${res.status}`);
    await res.arrayBuffer();
  }));
  return performance.now() - t0;
}

const work = tempDir('zol-bench-site-');
const sim = await startSimulator(binDir, { id: 1 });
const httpPort = await freePort();
const program = await startProgram(binDir, {
  serialPort: sim.portPath, httpPort, settingsFile: path.join(work, 'zol.ini'),
});
try {
  await program.log.waitFor(/^Start http:\/\/localhost:\d+\//, 90000);
  const base = `http://127.0.0.1:${httpPort}/`;

  const loads = [];
  for (let k = 0; k < LOAD_ROUNDS; k++) loads.push(await firstLoad(base));
  const filesMs = loads.map((l) => l.filesMs);
  const loadMs = loads.map((l) => l.loadMs);
  console.log(`machine load average ${os.loadavg().map((v) => v.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  console.log(`first load, ${loads[0].files} files, ${loads[0].bytes} bytes, over ${LOAD_ROUNDS} new profiles: ` +
    `all files arrived after median ${median(filesMs).toFixed(0)} ms (max ${Math.max(...filesMs).toFixed(0)}), ` +
    `load event ended after median ${median(loadMs).toFixed(0)} ms (max ${Math.max(...loadMs).toFixed(0)}) ` +
    `(goal: within ${LOAD_GOAL_MS} ms)`);
  console.log(`the browser's own work in it: script median ${median(loads.map((l) => l.scriptMs)).toFixed(0)} ms, ` +
    `layout median ${median(loads.map((l) => l.layoutMs)).toFixed(0)} ms`);
  const served = [];
  for (let k = 0; k < 50; k++) served.push(await filesOnly(base));
  console.log(`the same files fetched without a browser: median ${median(served).toFixed(1)} ms, ` +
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
  await stop(program.child);
  await stop(sim.child);
  fs.rmSync(work, { recursive: true, force: true });
}
