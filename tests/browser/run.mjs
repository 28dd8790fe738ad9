// The settings site in Debian's Chromium against the real program and the
// device simulator. Usage: node tests/browser/run.mjs [BIN_DIR]
// (or ZOL_BIN_DIR=...); BIN_DIR holds zol-configurator, zol-sim and Web/.
// Screenshots of the main states go to tests/browser/artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from './lib/browser.mjs';
import { WAIT_MS, openWatchedPage, screenshot, waitForText as waitForTextOn } from './lib/page.mjs';
import {
  WRITE_LINE, freePort, startProgram, startSimulator, stop, tempDir,
} from './lib/processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = path.resolve(process.argv[2] || process.env.ZOL_BIN_DIR || path.join(here, '../../build/bin'));
const artifacts = path.join(here, 'artifacts');

const SLAVE_ID = 7;
// Quotes and markup in the device's texts must arrive as text.
const FIRMWARE = 'FW "2.14" <i>x</i>';
const MODEL = 'ZOL-2R & co';
const KEPT_REGISTER = 121;

// Every key the settings write endpoint takes.
const KEYS = [
  'offset', 'tunit', 'dspcolor', 'uplimit', 'lolimit', 'colortemp', 'nuoflevelcoltemp',
  'blinkdisplay', 'rele1_func', 'relay1Off', 'relay1On', 'relay1_OnOff', 'offsetHu',
  'dspcolorHu', 'uplimitHu', 'lolimitHu', 'colortempHu', 'nuoflevelcolhum', 'blinkdisplayHu',
  'rele2_func', 'relay2Off', 'relay2On', 'relay2_OnOff', 'display_mode', 'brmode', 'brlevel',
  'addr_rs485', 'usb_bdrate', 'usb_parity', 'rs485_bdrate', 'rs485_parity', 'sens1_connect',
  'sens1_id', 'sens_bdrate', 'sens_parity', 'sens1_function', 'sens1_temp_addr',
  'sens1_hum_addr', 'sens2_connect', 'sens2_id', 'sens2_function', 'sens2_temp_addr',
  'sens2_hum_addr',
];

let work;
let sim;
let program;
let browser;
let page;
let base;
const badResponses = [];
const pageErrors = [];

function shot(name, fullPage = true) {
  return screenshot(page, artifacts, name, fullPage);
}

function waitForText(selector, expected, timeout = WAIT_MS) {
  return waitForTextOn(page, selector, expected, timeout);
}

function valueOf(key) {
  return page.locator(`#f-${key}`).inputValue();
}

// Waits until the control of `key` shows `value`; then the plain comparison
// reports what it shows if it never does.
async function waitForValue(key, value, timeout = WAIT_MS) {
  await page.waitForFunction(([id, v]) => {
    const node = document.getElementById(id);
    return node !== null && node.value === v;
  }, [`f-${key}`, value], { timeout }).catch(() => {});
  assert.equal(await valueOf(key), value, key);
}

async function change(key, value) {
  const ctrl = page.locator(`#f-${key}`);
  if (await ctrl.evaluate((n) => n.tagName === 'SELECT')) {
    await ctrl.selectOption(value);
  } else {
    await ctrl.fill(value);
    await ctrl.press('Enter');
  }
}

// Resolves with the next write the simulator accepts after line `from`.
function writeTo(register, value, from) {
  return sim.writes.waitFor(
    new RegExp(`^write id=${SLAVE_ID} register=${register} value=${value}$`), WAIT_MS, from);
}

async function settingsReply() {
  const res = await fetch(`${base}get_init_temp_data.cgi`);
  return res.json();
}

before(async () => {
  work = tempDir('zol-browser-');
  // sens2_id (register 121) is a value the device will not take.
  sim = await startSimulator(binDir, {
    id: SLAVE_ID, version: `${FIRMWARE}\\r\\n${MODEL}`, keep: [KEPT_REGISTER],
  });
  const httpPort = await freePort();
  program = await startProgram(binDir, {
    serialPort: sim.portPath, httpPort, settingsFile: path.join(work, 'zol.ini'),
  });
  await program.log.waitFor(/^Start http:\/\/localhost:\d+\//, 90000);
  base = `http://127.0.0.1:${httpPort}/`;
  browser = await launchBrowser();
  page = await openWatchedPage(browser, base, badResponses, pageErrors);
});

after(async () => {
  if (browser) await browser.close();
  await stop(program?.child);
  await stop(sim?.child);
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

describe('settings site', () => {
  test('shows the device\'s readings, relays, texts and every setting', async () => {
    await waitForText('#link-badge', /^Live$/, 60000);
    await waitForText('#temp-value', /^23\.1$/);
    assert.equal(await page.textContent('#hum-value'), '52.3');
    assert.equal(await page.textContent('#temp-unit'), '\u00b0C');
    assert.equal(await page.textContent('#relay1-state'), 'OFF');
    assert.equal(await page.textContent('#relay2-state'), 'ON');

    await waitForText('#dev-firmware', FIRMWARE);
    assert.equal(await page.textContent('#dev-firmware'), FIRMWARE);
    assert.equal(await page.locator('#dev-firmware i').count(), 0, 'markup in a device text was rendered');
    assert.equal(await page.textContent('#dev-model'), MODEL);
    assert.equal(await page.textContent('#dev-port'), sim.portPath);
    assert.equal(await page.textContent('#dev-id'), String(SLAVE_ID));

    // The simulator's own values, through the program, on the page.
    for (const [key, value] of [['relay1On', '240'], ['relay1Off', '230'], ['uplimit', '300'],
      ['sens1_connect', '3'], ['rs485_parity', '2'], ['brmode', '1'], ['rele2_func', '1']]) {
      await waitForValue(key, value);
    }
    // Every key has a labelled, locked control showing the program's value.
    const reply = await settingsReply();
    for (const key of KEYS) {
      const ctrl = page.locator(`#f-${key}`);
      assert.equal(await valueOf(key), String(reply[key]), key);
      assert.ok(await ctrl.isDisabled(), `${key} is editable before login`);
      const label = await ctrl.evaluate((n) => [...n.labels].map((l) => l.textContent).join(''));
      assert.ok(label.trim(), `${key} has no label`);
    }
    assert.deepEqual(badResponses, []);
    assert.deepEqual(pageErrors, []);
    // The program serves the script as ISO-8859-1 text: any non-ASCII byte would be misread.
    const script = new Uint8Array(await (await fetch(`${base}app.js`)).arrayBuffer());
    assert.ok(script.length > 0 && script.every((b) => b < 0x80), 'app.js holds non-ASCII bytes');
    await shot('01-live');
  });

  test('a wrong password is refused; the right one, from the keyboard, unlocks editing', async () => {
    await page.click('#lock-btn');
    await page.fill('#login-pw', 'quartz');
    await page.press('#login-pw', 'Enter');
    await waitForText('#login-error', 'Wrong password');
    await shot('02-wrong-password', false);
    assert.ok(await page.locator('#f-relay1On').isDisabled());
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#login').evaluate((d) => d.open), false);

    await page.focus('#lock-btn');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'login-pw');
    await page.keyboard.type('quark');
    await page.keyboard.press('Enter');
    await waitForText('#lock-btn', 'Lock editing');
    assert.equal(await page.locator('#login').evaluate((d) => d.open), false);
    for (const key of KEYS) assert.ok(await page.locator(`#f-${key}`).isEnabled(), key);
    // The window's program serves the same Connection console.
    await page.waitForFunction((p) => document.getElementById('con-port').value === p, sim.portPath,
      { timeout: WAIT_MS });
    await waitForText('#con-log', '1 device(s) found');
    await shot('03-unlocked');
  });

  test('each kind of change reaches its register and is confirmed', async () => {
    // One row per conversion: integer, negative integer, parity letter,
    // connect (1 is stored as 3), relay 2's own code, the unit word.
    const cases = [
      { key: 'relay1On', input: '255', register: 103, written: 255, shown: '255' },
      { key: 'offset', input: '-5', register: 2000, written: 65531, shown: '-5' },
      { key: 'rs485_parity', input: '1', register: 1003, written: 79, shown: '1' },
      { key: 'sens2_connect', input: '1', register: 120, written: 3, shown: '3' },
      { key: 'rele2_func', input: '3', register: 106, written: 3, shown: '3' },
      { key: 'tunit', input: '1', register: 1006, written: 70, shown: '1' },
    ];
    for (const c of cases) {
      const from = sim.writes.lines.length;
      await change(c.key, c.input);
      await writeTo(c.register, c.written, from);
      await waitForText(`#m-${c.key}`, 'Confirmed by the device');
      assert.equal(await valueOf(c.key), c.shown, c.key);
    }
    await waitForText('#temp-unit', '\u00b0F');
    await shot('04-confirmed');
  });

  test('choosing display set 2 loads its values and sends its page keys to set 2', async () => {
    let from = sim.writes.lines.length;
    await change('display_mode', '2');
    await writeTo(125, 2, from);
    await waitForText('#m-display_mode', 'Confirmed by the device');
    await waitForText('#g-tpage legend', 'display set 2');
    // The simulator's set 2: offset 10, upper limit 350; humidity offset 20.
    assert.equal(await valueOf('offset'), '10');
    assert.equal(await valueOf('uplimit'), '350');
    assert.equal(await valueOf('offsetHu'), '20');

    from = sim.writes.lines.length;
    await change('offset', '7');
    await writeTo(2030, 7, from);
    await waitForText('#m-offset', 'Confirmed by the device');
    await shot('05-display-set-2');
  });

  test('a value the program refuses shows its message and writes nothing', async () => {
    const from = sim.writes.lines.length;
    const replied = page.waitForResponse((r) => r.url().endsWith('/setdata.cgi'));
    await change('relay1Off', '70000');
    const reply = await replied;
    assert.notEqual(reply.status(), 200);
    // A change is a POST with the login's token, which lives in the page's memory only.
    assert.equal(reply.request().method(), 'POST');
    assert.match(reply.request().headers()['x-zol-token'] ?? '', /^[0-9a-f]{64}$/);
    assert.equal(await page.evaluate(() => localStorage.length + sessionStorage.length), 0);
    const message = (await reply.text()).trim();
    assert.ok(message, 'the refusal carries no message');
    await waitForText('#m-relay1Off', message);
    assert.equal(await valueOf('relay1Off'), '230', 'the refused value stays in the field');
    await shot('06-refused');

    // Writes arrive in order: one sent after the refusal proves none went before it.
    await change('brlevel', '8');
    const [line] = await writeTo(3001, 8, from);
    const between = sim.writes.lines.slice(from, sim.writes.lines.indexOf(line, from));
    assert.deepEqual(between.filter((l) => WRITE_LINE.test(l)), []);
  });

  test('an ended session asks for the password again, then sends the change', async () => {
    // The console's reads would meet the ended session first; held back here,
    // the change is the first request to meet it.
    const consoleReads = /\/(console|log)\.cgi/;
    await page.route(consoleReads, (route) => route.abort());
    await browser.context.clearCookies();
    const from = sim.writes.lines.length;
    await change('brlevel', '9');
    await waitForText('#login-reason', 'session has ended');
    await waitForText('#m-brlevel', 'Not sent');
    await page.unroute(consoleReads);
    assert.ok(await page.locator('#f-brlevel').isDisabled());
    await shot('07-session-ended', false);
    await page.fill('#login-pw', 'quark');
    await page.press('#login-pw', 'Enter');
    await writeTo(3001, 9, from);
    await waitForText('#m-brlevel', 'Confirmed by the device');
  });

  test('a value the device does not keep is reported, not confirmed', async () => {
    // The simulator takes the write but holds the register's value.
    const kept = await valueOf('sens2_id');
    const sent = String((Number(kept) + 1) % 256);
    const from = sim.writes.lines.length;
    await change('sens2_id', sent);
    await writeTo(KEPT_REGISTER, sent, from);
    await waitForText('#m-sens2_id', `The device kept ${kept} (sent ${sent})`);
    assert.equal(await valueOf('sens2_id'), kept);
  });

  test('fits a phone screen', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction(() => document.documentElement.scrollWidth <= window.innerWidth, null,
      { timeout: WAIT_MS });
    assert.ok(await page.locator('#temp-value').isVisible());
    await shot('08-phone', false);
    await shot('08-phone-full');
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  test('a silent device shows the device-gone state, greys the values and confirms nothing, until it answers again', async () => {
    process.kill(sim.child.pid, 'SIGSTOP');
    const from = sim.writes.lines.length;
    let before;
    try {
      await waitForText('#link-badge', /^Device (not answering|error)$/, 40000);
      assert.ok(await page.locator('#live.is-stale').isVisible());
      assert.ok(await page.locator('body.stale').count());
      assert.ok(await page.locator('#banner').isVisible());

      // The program shows a written value at once; only the device's next
      // reading may confirm it, and a stopped device gives none.
      before = await valueOf('brlevel');
      await change('brlevel', '11');
      await waitForText('#m-brlevel', 'Sent 11');
      await page.waitForFunction(() => parseFloat(document.getElementById('dev-age').textContent) >= 8,
        null, { timeout: 40000 });
      assert.equal((await settingsReply()).brlevel, 11);
      assert.doesNotMatch(await page.textContent('#m-brlevel'), /Confirmed/);
      await page.evaluate(() => window.scrollTo(0, 0));
      await shot('09-device-gone');
      await page.setViewportSize({ width: 390, height: 844 });
      await shot('09-device-gone-phone', false);
      await page.setViewportSize({ width: 1280, height: 900 });
    } finally {
      process.kill(sim.child.pid, 'SIGCONT');
    }
    await waitForText('#link-badge', /^Live$/, 60000);
    assert.equal(await page.locator('#live.is-stale').count(), 0);
    assert.ok(await page.locator('#banner').isHidden());
    // The frame may still reach the device once it runs again; the page must tell which.
    await waitForText('#m-brlevel', new RegExp(`Confirmed by the device|The device kept ${before} `));
    const written = sim.writes.lines.slice(from).includes(`write id=${SLAVE_ID} register=3001 value=11`);
    assert.equal(written, (await page.textContent('#m-brlevel')).includes('Confirmed'));
  });

  test('when the program ends, the page says so', async () => {
    await stop(program.child);
    await waitForText('#link-badge', /^Program not answering$/, 30000);
    assert.ok(await page.locator('#banner').isVisible());
    await waitForText('#con-label', 'The program does not answer');
    for (const id of ['con-rescan', 'con-apply', 'con-search', 'con-start', 'con-stop']) {
      assert.ok(await page.locator(`#${id}`).isDisabled(), id);
    }
    await shot('10-program-gone', false);
  });
});
