// What every browser scenario starts with: the device simulator, the real
// program on a free port, Debian's Chromium with a page on the site, and what
// the page did wrong (failed files, script errors, blocked content) collected
// for `assertClean`. Usage:
//   const site = await openSite({ program: 'zol-server', sim: { id: 9 } });
//   ... site.page, site.base, site.sim, site.program ...
//   await site.close();
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from './browser.mjs';
import { WAIT_MS, screenshot, waitForText } from './page.mjs';
import {
  freePort, startProgram, startServer, startSimulator, stop, tempDir,
} from './processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const binDir = path.resolve(process.argv[2] || process.env.ZOL_BIN_DIR || path.join(here, '../../../build/bin'));
export const artifacts = path.join(here, '..', 'artifacts');

// The policy every reply of the program carries; the fixture puts it on the
// page's document too, so a program without it still shows what it would block.
export const CONTENT_SECURITY_POLICY = "default-src 'self'; frame-ancestors 'none'";

// Starts the simulator (`sim`: startSimulator's options) and `program`
// ('zol-server' or the window 'zol-configurator'; `id` and `rescanMinutes` for the
// server's --id and --rescan-minutes),
// waits until it serves, and opens the site in a new browser. `beforeStart(work)`
// runs first with the scenario's own folder (the settings file is work/zol.ini).
export async function openSite({
  program = 'zol-server', sim: simOptions, id, rescanMinutes, viewport = { width: 1366, height: 900 }, beforeStart,
}) {
  const work = tempDir('zol-browser-');
  const settingsFile = path.join(work, 'zol.ini');
  const site = { work, settingsFile, badResponses: [], pageErrors: [], pages: [] };
  Object.assign(site, {
    openPage: (url = site.base) => openWatched(site, url),
    shot: (name, fullPage = true, page = site.page) => screenshot(page, artifacts, name, fullPage),
    waitForText: (selector, expected, timeout = WAIT_MS) => waitForText(site.page, selector, expected, timeout),
    logIn: (password, page = site.page) => logIn(page, password),
    assertClean: () => assertClean(site),
    close: () => closeSite(site),
  });
  try {
    if (beforeStart) await beforeStart(work);
    site.sim = await startSimulator(binDir, simOptions);
    const httpPort = await freePort();
    const options = { serialPort: site.sim.portPath, httpPort, settingsFile, id, rescanMinutes };
    if (program === 'zol-server') {
      site.program = await startServer(binDir, options);
      await site.program.log.waitFor(/site at http:\/\/localhost:\d+\//, 90000);
    } else {
      site.program = await startProgram(binDir, options);
      await site.program.log.waitFor(/^Start http:\/\/localhost:\d+\//, 90000);
    }
    site.base = `http://127.0.0.1:${httpPort}/`;
    site.browser = await launchBrowser(viewport);
    site.page = await site.openPage();
  } catch (e) {
    await closeSite(site);
    throw e;
  }
  return site;
}

// A new page of the site's browser at `url`, watched like the first.
async function openWatched(site, url) {
  const page = await site.browser.context.newPage();
  await page.addInitScript(() => {
    window.cspViolations = [];
    document.addEventListener('securitypolicyviolation',
      (e) => window.cspViolations.push(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'}`));
  });
  // The document only: files and requests go to the program untouched.
  await page.route((u) => u.origin === new URL(site.base).origin && (u.pathname === '/' || u.pathname.endsWith('.html')),
    async (route) => {
      const response = await route.fetch();
      const headers = { ...response.headers(), 'content-security-policy': CONTENT_SECURITY_POLICY };
      await route.fulfill({ response, headers });
    });
  page.on('response', (r) => { if (r.status() >= 400 && !r.url().includes('.cgi')) site.badResponses.push(r.url()); });
  page.on('requestfailed', (r) => { if (!r.url().includes('.cgi')) site.badResponses.push(r.url()); });
  page.on('pageerror', (e) => site.pageErrors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) site.pageErrors.push(m.text());
  });
  site.pages.push(page);
  await page.goto(url);
  return page;
}

// Logs in from the header's button; resolves once the page has unlocked.
async function logIn(page, password = 'quark') {
  await page.click('#lock-btn');
  await page.fill('#login-pw', password);
  const replied = page.waitForResponse((r) => r.url().endsWith('/password.cgi'), { timeout: WAIT_MS });
  await page.press('#login-pw', 'Enter');
  assert.equal((await replied).status(), 200);
  await waitForText(page, '#lock-btn', 'Lock editing');
}

async function assertClean(site) {
  const violations = [];
  for (const page of site.pages) {
    if (!page.isClosed()) violations.push(...await page.evaluate(() => window.cspViolations));
  }
  assert.deepEqual(violations, [], 'the content security policy blocked something');
  assert.deepEqual(site.badResponses, []);
  assert.deepEqual(site.pageErrors, []);
}

async function closeSite(site) {
  if (site.browser) await site.browser.close();
  await stop(site.program?.child);
  await stop(site.sim?.child);
  fs.rmSync(site.work, { recursive: true, force: true });
}

// Resolves with the page's next reply from `document` (such as '/setdata.cgi').
export function nextReply(page, document, timeout = WAIT_MS) {
  return page.waitForResponse((r) => new URL(r.url()).pathname === document, { timeout });
}
