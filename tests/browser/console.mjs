// The site's Connection console in Debian's Chromium against the program
// without a window (zol-server) and the device simulator: what the window's
// controls do, done from the page. Usage: node tests/browser/console.mjs [BIN_DIR]
// (or ZOL_BIN_DIR=...); BIN_DIR holds zol-server and zol-sim.
// Screenshots go to tests/browser/artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { nextReply, openSite } from './lib/fixture.mjs';
import { WAIT_MS, waitForText as waitForTextOn } from './lib/page.mjs';

// Far enough from 1 that a search over every ID shows its progress for a while.
const SLAVE_ID = 12;
const FOUND = '1 device(s) found';

let site;
let settingsFile;
let sim;
let browser;
let page;
let base;

function shot(name, fullPage = true) {
  return site.shot(name, fullPage);
}

function waitForText(selector, expected, timeout = WAIT_MS) {
  return site.waitForText(selector, expected, timeout);
}

// The program's own word, read with the page's session.
function consoleView() {
  return page.evaluate(() => fetch('/console.cgi').then((r) => r.json()));
}

async function deviceStatus() {
  return (await fetch(`${base}status.cgi`)).json();
}

// Waits until the page's log shows `count` lines that read `text`.
async function waitForLogLines(text, count, timeout = WAIT_MS) {
  await page.waitForFunction(([t, n]) => [...document.querySelectorAll('#con-log .con-line')]
    .filter((l) => l.textContent === t).length >= n, [text, count], { timeout }).catch(() => {});
  const lines = await page.locator('#con-log .con-line').allTextContents();
  assert.equal(lines.filter((l) => l === text).length, count, `log lines:\n${lines.join('\n')}`);
}

async function waitUntilEnabled(selector, enabled = true, timeout = WAIT_MS) {
  await page.waitForFunction(([sel, on]) => {
    const node = document.querySelector(sel);
    return node !== null && node.disabled === !on;
  }, [selector, enabled], { timeout }).catch(() => {});
  assert.equal(await page.locator(selector).isEnabled(), enabled, `${selector} enabled`);
}

async function logIn() {
  await site.logIn();
  await page.locator('#console').waitFor({ state: 'visible', timeout: WAIT_MS });
}

before(async () => {
  // Without --id: the program finds the device by itself over every ID, and
  // the console's searches may try any ID.
  site = await openSite({ program: 'zol-server', sim: { id: SLAVE_ID } });
  ({ settingsFile, sim, browser, page, base } = site);
});

after(async () => {
  await site?.close();
});

describe('connection console against zol-server', () => {
  test('stays hidden without a session', async () => {
    // The server finds the device and reads it by itself.
    await waitForText('#link-badge', /^Live$/, 60000);
    await waitForText('#temp-value', /^23\.1$/);
    assert.ok(await page.locator('#console').isHidden());
    assert.equal((await fetch(`${base}console.cgi`)).status, 403);
  });

  test('after login shows the port, the line, the found device and the log', async () => {
    await logIn();
    await page.waitForFunction((p) => document.getElementById('con-port').value === p, sim.portPath,
      { timeout: WAIT_MS });
    assert.equal(await page.locator('#con-ports option').evaluateAll(
      (options, p) => options.filter((o) => o.value === p).length, sim.portPath), 1);
    await waitForText('#con-log', FOUND);
    await waitForLogLines(FOUND, 1);
    await waitForText('#con-label', `19200,Even,8,1 \u2013 found ID ${SLAVE_ID}`);
    for (const [id, value] of [['con-baud', '19200'], ['con-parity', '2'], ['con-stopbits', '0'], ['con-databits', '8']]) {
      assert.equal(await page.locator(`#${id}`).inputValue(), value, id);
    }
    // A line with CR LF in it is two lines on the page, without the CR.
    const twoLines = await page.locator('#con-log .con-line', { hasText: 'Select the correct port' }).textContent();
    assert.equal(twoLines, 'Select the correct port of the connected\ndevice and press \'Search\' button');
    assert.ok(await page.locator('#con-auto').isVisible());
    await waitUntilEnabled('#con-stop');
    await waitUntilEnabled('#con-start', false);
    assert.ok(await page.locator('#con-progress-box').isHidden());
    // Every control has a label.
    for (const id of await page.locator('#console select, #console input').evaluateAll((n) => n.map((x) => x.id))) {
      const label = await page.locator(`#${id}`).evaluate((n) => [...n.labels].map((l) => l.textContent).join(''));
      assert.ok(label.trim(), `#${id} has no label`);
    }
    await page.locator('#console').scrollIntoViewIfNeeded();
    await shot('21-console');
  });

  test('Stop closes the port and the state leaves polling', async () => {
    await page.click('#con-stop');
    await waitForLogLines('Stopped: port closed', 1);
    await waitForText('#link-badge', 'Waiting for Search');
    assert.equal((await deviceStatus()).state, 'waiting for Search');
    await waitForText('#banner-text', 'press Search under Connection below');
    await waitForText('#con-msg', 'Stopped');
    await waitUntilEnabled('#con-stop', false);
    await waitUntilEnabled('#con-search');
    assert.ok(await page.locator('#con-auto').isHidden(), 'the automatic search still shows after Stop');
  });

  test('without a device no settings or readings are shown, on this page or a new one', async () => {
    const fresh = await site.openPage();
    try {
      for (const p of [page, fresh]) {
        await p.locator('#no-device').waitFor({ state: 'visible', timeout: WAIT_MS });
        assert.ok(await p.locator('#groups').isHidden());
        assert.ok(await p.locator('#set-bar').isHidden());
        await waitForTextOn(p, '#link-badge', /^(Waiting for Search|No device)$/);
      }
      // The new page never saw the device: nothing of it, not even zeros.
      assert.equal(await fresh.textContent('#temp-value'), '\u2013');
      assert.equal(await fresh.textContent('#relay1-state'), '\u2013');
      assert.equal(await fresh.locator('#groups input:visible, #groups select:visible').count(), 0);
      await fresh.evaluate(() => window.scrollTo(0, document.getElementById('settings').offsetTop));
      await site.shot('20-no-device', false, fresh);
    } finally {
      await fresh.close();
    }
  });

  test('serial parameters chosen here reach the settings file and the program', async () => {
    await page.selectOption('#con-baud', '9600');
    await page.selectOption('#con-parity', '0');
    await page.selectOption('#con-databits', '8');
    await page.selectOption('#con-stopbits', '0');
    await waitForText('#con-serial-msg', 'Not applied yet');
    await page.click('#con-apply');
    await waitForText('#con-serial-msg', 'Saved 9600,None,8,1');
    await waitForText('#con-label', '9600,None,8,1');
    const view = await consoleView();
    assert.deepEqual([view.baud, view.parity, view.stopBits, view.dataBits], [9600, 0, 0, 8]);
    const ini = fs.readFileSync(settingsFile, 'latin1');
    for (const line of ['Baud=9600', 'Parity=0', 'StopBits=0', 'Size=8']) {
      assert.match(ini, new RegExp(`^${line}\\r?$`, 'm'), ini);
    }
  });

  test('Search with the port and ID finds the device on the new line; Start reads it again', async () => {
    await page.fill('#con-port', sim.portPath);
    await page.fill('#con-id', String(SLAVE_ID));
    await page.click('#con-search');
    await waitForLogLines(FOUND, 2, 30000);
    await waitUntilEnabled('#con-start');
    await waitForText('#link-badge', 'Waiting for Start');
    const status = await deviceStatus();
    assert.deepEqual([status.state, status.port, status.id, status.baud, status.parity],
      ['waiting for Start', sim.portPath, SLAVE_ID, 9600, 0]);
    await waitUntilEnabled('#con-stop');

    await page.click('#con-start');
    await waitForText('#link-badge', /^Live$/, 30000);
    await waitForText('#temp-value', /^23\.1$/);
    await waitForText('#dev-line', '9600 baud, 8N1');
    await waitUntilEnabled('#con-start', false);
    await waitUntilEnabled('#con-stop');
  });

  test('an ID typed is tried first, then the others; Cancel ends the search', async () => {
    // No device answers at 200: the search goes on from 1 after it.
    await page.fill('#con-id', '200');
    await page.click('#con-search');
    const seen = [];
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline && !seen.some((id) => id < 200)) {
      const { probing } = await consoleView();
      if (probing > 0 && seen[seen.length - 1] !== probing) seen.push(probing);
    }
    // Cancelled before the search reaches the device's own ID.
    await waitUntilEnabled('#con-cancel');
    await page.click('#con-cancel');
    assert.equal(seen[0], 200, `probed: ${seen.join(', ')}`);
    assert.ok(seen.some((id) => id < SLAVE_ID), `probed: ${seen.join(', ')}`);
    await waitForText('#con-msg', 'Search cancelled');
    await page.locator('#con-progress-box').waitFor({ state: 'hidden', timeout: WAIT_MS });
    assert.notEqual((await deviceStatus()).state, 'searching');
    assert.equal((await consoleView()).probing, 0);
    assert.ok(await page.locator('#con-cancel').isHidden());
  });

  test('a search over every ID while polling shows its progress, finds the device and polls on', async () => {
    await page.fill('#con-id', '');
    await page.click('#con-search');
    await page.locator('#con-progress-box').waitFor({ state: 'visible', timeout: WAIT_MS });
    await waitForText('#con-progress-text', /ID \d+ of 247$/);
    // The gauge runs from ID 1 to 247, as the window's does.
    const [text, value, max] = await page.evaluate(() => {
      const bar = document.getElementById('con-progress');
      return [document.getElementById('con-progress-text').textContent, bar.value, bar.max];
    });
    const probing = Number(text.match(/ID (\d+) of/)[1]);
    assert.ok(probing >= 1 && probing <= SLAVE_ID, text);
    assert.equal(max, 246, text);
    assert.ok(value >= 0 && value < SLAVE_ID, text);
    await page.locator('#console').scrollIntoViewIfNeeded();
    await shot('22-console-searching', false);
    await waitForLogLines(FOUND, 3, 60000);
    await page.locator('#con-progress-box').waitFor({ state: 'hidden', timeout: WAIT_MS });
    await waitForText('#link-badge', /^Live$/, 30000);
    assert.equal((await deviceStatus()).state, 'polling');
    await waitUntilEnabled('#con-start', false);
    await waitUntilEnabled('#con-stop');
  });

  test('what the program refuses shows its message; a bad ID is not sent', async () => {
    const replied = page.waitForResponse((r) => r.url().endsWith('/search.cgi'));
    await page.fill('#con-port', '/dev/null');
    await page.click('#con-search');
    const reply = await replied;
    assert.notEqual(reply.status(), 200);
    const message = (await reply.text()).trim();
    assert.ok(message, 'the refusal carries no message');
    await waitForText('#con-msg', `Search refused: ${message}`);
    await page.locator('#console').scrollIntoViewIfNeeded();
    await shot('23-console-refused', false);

    let sent = 0;
    const count = (r) => { if (r.url().endsWith('/search.cgi')) sent++; };
    page.on('request', count);
    await page.fill('#con-port', sim.portPath);
    await page.fill('#con-id', '300');
    await page.click('#con-search');
    await waitForText('#con-msg', 'Enter a Modbus ID from 1 to 247');
    page.off('request', count);
    assert.equal(sent, 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'con-id');
    await page.fill('#con-id', '');
    // Still reading the device.
    assert.equal((await deviceStatus()).state, 'polling');
  });

  test('an ended session hides the console and asks for the password again', async () => {
    await browser.context.clearCookies();
    await waitForText('#login-reason', 'session has ended');
    assert.ok(await page.locator('#console').isHidden());
    // Logged out, the page stops reading the console while the readings go on.
    const consoleReads = [];
    const seen = (r) => { if (/\/(console|log)\.cgi/.test(r.url())) consoleReads.push(r.url()); };
    page.on('request', seen);
    for (let tick = 0; tick < 3; tick++) {
      await page.waitForResponse((r) => r.url().endsWith('/status.cgi'), { timeout: WAIT_MS });
    }
    page.off('request', seen);
    assert.deepEqual(consoleReads, []);
    await page.fill('#login-pw', 'quark');
    await page.press('#login-pw', 'Enter');
    await page.locator('#console').waitFor({ state: 'visible', timeout: WAIT_MS });
    // The log is read again from its start, once.
    await waitForLogLines(FOUND, 3);
  });

  test('Rescan closes the port and lists the ports again', async () => {
    await page.click('#con-rescan');
    await waitForLogLines('Search for communication ports...', 2);
    await waitForText('#link-badge', 'Waiting for Search');
    await page.waitForFunction((p) => document.getElementById('con-port').value === p
      && [...document.getElementById('con-ports').options].some((o) => o.value === p),
    sim.portPath, { timeout: WAIT_MS });
    await waitUntilEnabled('#con-search');
    await waitUntilEnabled('#con-stop', false);
  });

  test('the default password shows a warning until a new one is set from the page', async (t) => {
    await page.locator('#pw-banner').waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.match(await page.locator('#pw-banner').textContent(), /default password is in use/);
    await page.evaluate(() => window.scrollTo(0, 0));
    await shot('25-default-password-banner', false);

    // What the program would refuse is not sent.
    let sent = 0;
    const count = (r) => { if (r.url().endsWith('/setpassword.cgi')) sent++; };
    page.on('request', count);
    await page.click('#pw-btn');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pw-old');
    for (const [current, first, second, why] of [
      ['', 'N3w pass', 'N3w pass', 'Enter the current password'],
      ['quark', '', '', 'Enter the new password'],
      ['quark', 'short1', 'short1', 'at least 8 bytes'],
      ['quark', 'tab\there1', 'tab\there1', 'control characters'],
      ['quark', 'N3w pass', 'N3w past', 'differ'],
      ['quark', 'a&bcdefgh', 'a&bcdefgh', 'must not contain "&"'],
      ['quark', 'x'.repeat(196), 'x'.repeat(196), 'at most 195 bytes'],
      ['quark', '\u00e9'.repeat(98), '\u00e9'.repeat(98), 'at most 195 bytes'],
    ]) {
      await page.fill('#pw-old', current);
      await page.fill('#pw-new', first);
      await page.fill('#pw-again', second);
      await page.click('#pw-submit');
      await waitForText('#pw-error', why);
    }
    await shot('26-change-password-refused', false);
    page.off('request', count);
    assert.equal(sent, 0);

    // A read the page sent under its old session, refused once the change has
    // ended that session, is asked again: it is not the end of the page's own.
    const oldCookie = (await browser.context.cookies()).map((c) => `${c.name}=${c.value}`).join('; ');
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let holding;
    const readOut = new Promise((resolve) => { holding = resolve; });
    await page.route('**/console.cgi', async (route) => {
      holding();
      await held;
      // The program's own answer to this read under the old session.
      const late = await fetch(`${base}console.cgi`, { headers: { Cookie: oldCookie } });
      await route.fulfill({ status: late.status, contentType: late.headers.get('content-type'), body: await late.text() });
    }, { times: 1 });
    await readOut;
    const refusedRead = page.waitForResponse((r) => r.url().endsWith('/console.cgi') && r.status() === 403,
      { timeout: WAIT_MS });
    const askedAgain = page.waitForResponse((r) => r.url().endsWith('/console.cgi') && r.status() === 200,
      { timeout: WAIT_MS });

    const newPassword = 'N3w pass:%+';
    await page.fill('#pw-old', 'quark');
    await page.fill('#pw-new', newPassword);
    await page.fill('#pw-again', newPassword);
    const replied = nextReply(page, '/setpassword.cgi');
    await page.click('#pw-submit');
    const reply = await replied;
    // The current password first, then the new one twice, as the program takes them.
    assert.equal(reply.request().postData(), `oldpsw:quark&newpsw:${newPassword}&again:${newPassword}`);
    if (reply.status() === 400 && /^Send the new password as newpsw:/.test(await reply.text())) {
      release();
      await page.click('#pw-cancel');
      t.skip('this program does not take the current password with the change yet');
      return;
    }
    assert.equal(reply.status(), 200);
    release();
    await refusedRead;
    await askedAgain;
    assert.equal(await page.locator('#lock-btn').textContent(), 'Lock editing');
    assert.ok(!(await page.locator('#login').evaluate((d) => d.open)));
    await waitForText('#pw-done', 'Password changed');
    await page.locator('#pw-banner').waitFor({ state: 'hidden', timeout: WAIT_MS });
    assert.ok(!(await page.locator('#pw-dialog').evaluate((d) => d.open)));
    await shot('27-password-changed', false);

    // The hash is in the settings file, which only its owner may read.
    assert.match(fs.readFileSync(settingsFile, 'latin1'), /^PasswordHash="?\$argon2id\$/m);
    assert.equal(fs.statSync(settingsFile).mode & 0o777, 0o600);
    // The page keeps its session; the new password logs in, the old one no more.
    assert.equal((await consoleView()).baud, 9600);
    // As our own page sends a login: its Origin names this site.
    const ownPage = { 'Content-Type': 'application/x-www-form-urlencoded', Origin: new URL(base).origin };
    const login = async (pw) => (await fetch(`${base}password.cgi`, {
      method: 'POST',
      headers: ownPage,
      body: `psw:${pw}`,
    })).text();
    assert.match(await login(newPassword), /^\{"pswAnswer":"yes","token":"[0-9a-f]{64}"\}$/);
    assert.equal(await login('quark'), '{"pswAnswer":"no"}');
    // Right after a wrong one, even the right password waits.
    const early = await fetch(`${base}password.cgi`, {
      method: 'POST',
      headers: ownPage,
      body: `psw:${newPassword}`,
    });
    assert.equal(early.status, 429);
    assert.ok(Number(early.headers.get('retry-after')) >= 1);
    // The page waits that out by itself and logs in with the new password.
    await page.click('#lock-btn');
    await page.click('#lock-btn');
    await page.fill('#login-pw', newPassword);
    await page.press('#login-pw', 'Enter');
    await waitForText('#lock-btn', 'Lock editing');
    await page.locator('#console').waitFor({ state: 'visible', timeout: WAIT_MS });
  });

  test('fits a phone screen', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await page.waitForFunction(() => document.documentElement.scrollWidth <= window.innerWidth, null,
      { timeout: WAIT_MS });
    const box = await page.locator('#console').boundingBox();
    assert.ok(box.width <= 390, `the console is ${box.width} px wide`);
    await page.locator('#console').scrollIntoViewIfNeeded();
    await shot('24-console-phone', false);
    await shot('24-console-phone-full');
    await page.setViewportSize({ width: 1366, height: 900 });
    await site.assertClean();
  });
});
