// Child processes for the browser tests: the device simulator and the real
// program, followed line by line, waited on with deadlines, stopped by pid.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

// Collects the lines of one stream and lets callers wait for a line.
export class LineLog {
  constructor(stream, name) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.closed = false;
    let partial = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      const parts = (partial + chunk).split('\n');
      partial = parts.pop();
      for (const line of parts) this.push(line.replace(/\r$/, ''));
    });
    stream.on('end', () => {
      if (partial) this.push(partial);
      this.closed = true;
      for (const w of this.waiters.splice(0)) w.fail(new Error(`${name} closed before: ${w.pattern}`));
    });
  }

  push(line) {
    this.lines.push(line);
    for (const w of [...this.waiters]) {
      const m = line.match(w.pattern);
      if (m) {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        w.done(m);
      }
    }
  }

  // Resolves with the match of the first line (from index `from` on) that
  // matches `pattern`; rejects after `ms` or when the stream ends.
  waitFor(pattern, ms, from = 0) {
    for (let k = from; k < this.lines.length; k++) {
      const m = this.lines[k].match(pattern);
      if (m) return Promise.resolve(m);
    }
    if (this.closed) return Promise.reject(new Error(`${this.name} closed before: ${pattern}`));
    return new Promise((resolve, reject) => {
      const w = { pattern };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`no line ${pattern} from ${this.name} within ${ms} ms; last lines:\n` +
          this.lines.slice(-15).join('\n')));
      }, ms);
      w.done = (m) => { clearTimeout(timer); resolve(m); };
      w.fail = (e) => { clearTimeout(timer); reject(e); };
      this.waiters.push(w);
    });
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', () => resolve());
  });
}

// Stops a child by its pid: SIGTERM, then SIGKILL if it has not ended in `ms`.
export async function stop(child, ms = 8000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try { process.kill(child.pid, 'SIGCONT'); } catch { /* already gone */ }
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), ms);
  await exited(child);
  clearTimeout(timer);
}

// A write the simulator accepted, parsed from its --log-writes line.
export const WRITE_LINE = /^write id=(\d+) register=(\d+) value=(\d+)$/;

// `ids` ('1-3'): a line of devices, one at each id, instead of the one at `id`;
// `factory`: one more, new, at that factory address.
export async function startSimulator(binDir, { id, ids, factory, version, keep = [], demo = false, refuse }) {
  const args = ids !== undefined ? ['--ids', ids, '--log-writes'] : ['--id', String(id), '--log-writes'];
  if (factory !== undefined) args.push('--factory', String(factory));
  if (demo) args.push('--demo');
  if (refuse !== undefined) args.push('--refuse', String(refuse));
  if (version !== undefined) args.push('--version', version);
  for (const register of keep) args.push('--keep', String(register));
  const child = spawn(path.join(binDir, 'zol-sim'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const out = new LineLog(child.stdout, 'zol-sim stdout');
  const writes = new LineLog(child.stderr, 'zol-sim stderr');
  const [portPath] = await out.waitFor(/^\S+$/, 10000);
  return { child, portPath, writes };
}

export async function startProgram(binDir, { serialPort, httpPort, settingsFile }) {
  const child = spawn(path.join(binDir, 'zol-configurator'), [
    '--port', serialPort, '--auto-start', '--no-browser',
    '--http-port', String(httpPort), '--settings', settingsFile,
  ], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' },
  });
  const log = new LineLog(child.stdout, 'zol-configurator stdout');
  const errors = new LineLog(child.stderr, 'zol-configurator stderr');
  return { child, log, errors };
}

// The program without a window: it scans, finds and polls the device by itself.
// `rescanMinutes`: its sweep for devices added later (0: none).
export async function startServer(binDir, { serialPort, httpPort, settingsFile, id, rescanMinutes }) {
  const args = ['--port', serialPort, '--no-browser', '--http-port', String(httpPort),
    '--https-port', '0', '--settings', settingsFile];
  if (id !== undefined) args.push('--id', String(id));
  if (rescanMinutes !== undefined) args.push('--rescan-minutes', String(rescanMinutes));
  const child = spawn(path.join(binDir, 'zol-server'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = new LineLog(child.stdout, 'zol-server stdout');
  const errors = new LineLog(child.stderr, 'zol-server stderr');
  return { child, log, errors };
}
