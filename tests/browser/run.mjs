// The settings site in Debian's Chromium against the real program and the
// device simulator. Usage: node tests/browser/run.mjs [BIN_DIR]
// (or ZOL_BIN_DIR=...); BIN_DIR holds zol-configurator, zol-sim and Web/ (the site).
// Screenshots of the main states go to tests/browser/artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { nextReply, openSite } from './lib/fixture.mjs';
import { WAIT_MS, waitForText as waitForTextOn } from './lib/page.mjs';
import { WRITE_LINE, stop } from './lib/processes.mjs';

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

let site;
let sim;
let program;
let browser;
let page;
let base;

function shot(name, fullPage = true) {
  return site.shot(name, fullPage);
}

function waitForText(selector, expected, timeout = WAIT_MS) {
  return site.waitForText(selector, expected, timeout);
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

// A mouse pick on a drop-down, or a value typed and Enter; `confirm` answers
// the question the page asks first.
async function change(key, value, confirm = false) {
  // A poll turn slowed by a busy machine may pause editing for a moment.
  await waitUntilEditable(key);
  const ctrl = page.locator(`#f-${key}`);
  if (await ctrl.evaluate((n) => n.tagName === 'SELECT')) {
    await ctrl.selectOption(value);
  } else {
    await ctrl.fill(value);
    await ctrl.press('Enter');
  }
  if (confirm) {
    await page.locator('#confirm').waitFor({ state: 'visible', timeout: WAIT_MS });
    await page.click('#confirm-ok');
  }
}

function setRegisterView(on) {
  return page.locator('#raw-view').setChecked(on);
}

// Counts the changes the page sends from now on.
function countChanges() {
  const seen = [];
  const listener = (r) => { if (/\/(setdata|setdisplay)\.cgi$/.test(r.url())) seen.push(r.postData()); };
  page.on('request', listener);
  return { seen, stop: () => page.off('request', listener) };
}

// The simulator's write lines after `from` up to the line `until`.
function writesBetween(from, until) {
  const lines = sim.writes.lines;
  return lines.slice(from, lines.indexOf(until, from)).filter((l) => WRITE_LINE.test(l));
}

// Resolves with the next write the simulator accepts after line `from`.
function writeTo(register, value, from) {
  return sim.writes.waitFor(
    new RegExp(`^write id=${SLAVE_ID} register=${register} value=${value}$`), WAIT_MS, from);
}

// A control is locked by its group's fieldset, which its own `disabled` does not tell.
function waitUntilEditable(key, editable = true) {
  return page.waitForFunction(([id, on]) => document.getElementById(id).matches(':disabled') !== on,
    [`f-${key}`, editable], { timeout: WAIT_MS });
}

async function settingsReply() {
  const res = await fetch(`${base}get_init_temp_data.cgi`);
  return res.json();
}

before(async () => {
  // sens2_id (register 121) is a value the device will not take.
  site = await openSite({
    program: 'zol-configurator',
    sim: { id: SLAVE_ID, version: `${FIRMWARE}\\r\\n${MODEL}`, keep: [KEPT_REGISTER] },
    viewport: { width: 1280, height: 900 },
  });
  ({ sim, program, browser, page, base } = site);
});

after(async () => {
  await site?.close();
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

    // The simulator's own values, through the program, on the page: tenths in
    // their unit (a relay's points by its function), connection as typed.
    for (const [key, value, unit] of [['relay1On', '24.0', '\u00b0C'], ['relay1Off', '23.0', '\u00b0C'],
      ['relay2On', '50.0', '% RH'], ['uplimit', '30.0', '\u00b0C'], ['lolimitHu', '30.0', '% RH'],
      ['offset', '0.0', '\u00b0C'], ['sens1_connect', '1', ''], ['rs485_parity', '2', ''], ['brmode', '1', ''],
      ['rele2_func', '1', '']]) {
      await waitForValue(key, value);
      assert.equal(await page.textContent(`#u-${key}`), unit, key);
    }
    assert.equal(await page.locator('#f-rele1_func option:checked').textContent(), 'Thermostat');
    assert.ok(await page.locator('#k-relay1On').isHidden(), 'keys show outside the register view');
    // In the register view every key has a labelled, locked control showing the program's value.
    await setRegisterView(true);
    await waitForValue('relay1On', '240');
    assert.ok(await page.locator('#k-relay1On').isVisible());
    const reply = await settingsReply();
    for (const key of KEYS) {
      const ctrl = page.locator(`#f-${key}`);
      assert.equal(await valueOf(key), String(reply[key]), key);
      assert.ok(await ctrl.isDisabled(), `${key} is editable before login`);
      const label = await ctrl.evaluate((n) => [...n.labels].map((l) => l.textContent).join(''));
      assert.ok(label.trim(), `${key} has no label`);
    }
    await setRegisterView(false);
    await waitForValue('relay1On', '24.0');
    await site.assertClean();
    // Every module the page announces is served as a script, which a module must be to run.
    const modules = await page.locator('link[rel=modulepreload]').evaluateAll((l) => l.map((n) => n.href));
    assert.ok(modules.length > 1);
    // Every module the page runs is announced, so none waits for the one importing it.
    const loaded = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name)
      .filter((url) => new URL(url).pathname.endsWith('.js')));
    assert.deepEqual([...new Set(loaded)].sort(), [...modules].sort());
    for (const url of modules) {
      const res = await fetch(url);
      assert.equal(res.status, 200, url);
      assert.equal(res.headers.get('content-type'), 'text/javascript; charset=utf-8', url);
    }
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
    // One row per conversion: tenths in their unit, negative tenths, parity
    // letter (the line the program may use: asked first), connect (1 is
    // stored as 3), relay 2's own code, the unit word.
    const cases = [
      { key: 'relay1On', input: '25.5', register: 103, written: 255, shown: '25.5' },
      { key: 'relay1On', input: '24.0', register: 103, written: 240, shown: '24.0' },
      { key: 'offset', input: '-0.5', register: 2000, written: 65531, shown: '-0.5' },
      { key: 'rs485_parity', input: '1', register: 1003, written: 79, shown: '1', confirm: true },
      { key: 'sens2_connect', input: '1', register: 120, written: 3, shown: '1' },
      { key: 'rele2_func', input: '3', register: 106, written: 3, shown: '3' },
      { key: 'tunit', input: '1', register: 1006, written: 70, shown: '1' },
    ];
    for (const c of cases) {
      const from = sim.writes.lines.length;
      await change(c.key, c.input, c.confirm);
      await writeTo(c.register, c.written, from);
      await waitForText(`#m-${c.key}`, 'Confirmed by the device');
      assert.equal(await valueOf(c.key), c.shown, c.key);
    }
    await waitForText('#temp-unit', '\u00b0F');
    await waitForText('#u-relay1On', '\u00b0F');
    // Relay 2 is manual now: its points are plain register values.
    assert.equal(await page.textContent('#u-relay2On'), '');
    assert.equal(await valueOf('relay2On'), '500');
    await shot('04-confirmed');
    // A confirmation goes after a few seconds.
    await waitForText('#m-tunit', /^$/, 10000);
  });

  test('a drop-down changed with the arrow keys writes nothing until Enter', async () => {
    const from = sim.writes.lines.length;
    const sent = countChanges();
    await waitUntilEditable('rele1_func');
    await page.focus('#f-rele1_func');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await valueOf('rele1_func'), '2');
    await waitForText('#m-rele1_func', 'press Enter');
    // Two settings reads later the device still has had nothing.
    for (let read = 0; read < 2; read++) {
      await nextReply(page, '/get_init_temp_data.cgi');
    }
    assert.deepEqual(sent.seen, []);
    assert.equal(await valueOf('rele1_func'), '2', 'the choice made by keys was undone');
    const replied = nextReply(page, '/setdata.cgi');
    await page.keyboard.press('Enter');
    await replied;
    const [line] = await writeTo(101, 2, from);
    sent.stop();
    assert.deepEqual(writesBetween(from, line), [], 'a step on the way reached the device');
    assert.deepEqual(sent.seen, ['rele1_func:Manual']);
    await waitForText('#m-rele1_func', 'Confirmed by the device');
    await change('rele1_func', '0');
    await writeTo(101, 0, from);
    await waitForText('#m-rele1_func', 'Confirmed by the device');
  });

  test('showing another display set writes nothing; its edits go to that set, the set in use stays', async () => {
    let from = sim.writes.lines.length;
    await page.selectOption('#set-view', '1');
    await waitForText('#g-tpage legend', 'display set 1');
    // The simulator's set 1: upper limit 280, offset -5; humidity upper limit 650.
    await waitForValue('uplimit', '28.0');
    assert.equal(await valueOf('offset'), '-0.5');
    assert.equal(await valueOf('uplimitHu'), '65.0');
    assert.equal(await valueOf('display_mode'), '0');
    await shot('05-display-set-1');

    // Writes arrive in order: the next one proves nothing went before it.
    await change('offset', '0.7');
    const [line] = await writeTo(2015, 7, from);
    assert.deepEqual(writesBetween(from, line), [], 'showing set 1 wrote to the device');
    await waitForText('#m-offset', 'Confirmed by the device');
    assert.equal((await settingsReply()).display_mode, 0);
    assert.equal((await settingsReply()).offset, -5, 'the set in use changed');

    from = sim.writes.lines.length;
    await change('display_mode', '2');
    await writeTo(125, 2, from);
    await waitForText('#m-display_mode', 'Confirmed by the device');
    // The set shown stays the one chosen for editing.
    await waitForText('#g-tpage legend', 'display set 1');
    await page.selectOption('#set-view', '2');
    await waitForText('#g-tpage legend', 'display set 2 (in use)');
    await waitForValue('uplimit', '35.0');
  });

  test('what cannot be kept as typed is refused before sending, in the setting\'s words', async () => {
    const sent = countChanges();
    const unit = await page.textContent('#temp-unit');
    const cases = [
      ['relay1Off', '7000', `Switch-off point: enter a temperature from \u22123276.8 to 3276.7 ${unit}`],
      ['relay1On', '24.05', `at most one decimal; the device keeps tenths of a ${unit}`],
      ['brlevel', '300', 'Brightness level: enter a whole number from 0 to 255'],
      // Set 2 holds 35.0 to 5.0 and 80.0 to 20.0 % RH.
      ['uplimit', '4.9', `Upper limit must be above the lower limit (5.0 ${unit})`],
      ['lolimitHu', '80.0', 'Lower limit must be below the upper limit (80.0 % RH)'],
    ];
    for (const [key, input, message] of cases) {
      const before = await valueOf(key);
      await change(key, input);
      await waitForText(`#m-${key}`, message);
      assert.equal(await valueOf(key), input, 'the refused value stays in the field');
      assert.ok(await page.locator(`[data-key="${key}"].is-out`).count(), key);
      if (key === 'uplimit') await shot('06-refused');
      await page.locator(`#f-${key}`).press('Escape');
      assert.equal(await valueOf(key), before, key);
    }
    assert.deepEqual(sent.seen, []);
    sent.stop();

    // A change is a POST with the login's token, which lives in the page's memory only.
    const from = sim.writes.lines.length;
    const replied = nextReply(page, '/setdata.cgi');
    await change('brlevel', '8');
    const reply = await replied;
    assert.equal(reply.status(), 200);
    assert.equal(reply.request().method(), 'POST');
    assert.match(reply.request().headers()['x-zol-token'] ?? '', /^[0-9a-f]{64}$/);
    assert.equal(await page.evaluate(() => localStorage.length + sessionStorage.length), 0);
    const [line] = await writeTo(3001, 8, from);
    assert.deepEqual(writesBetween(from, line), []);
  });

  test('a change of the device\'s address asks first; Cancel sends nothing', async () => {
    const sent = countChanges();
    await page.locator('#f-addr_rs485').selectOption('9');
    await page.locator('#confirm').waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.match(await page.textContent('#confirm-h'), /Modbus address to 9/);
    assert.match(await page.textContent('#confirm-text'), /program follows it to the new address/);
    await shot('06-confirm-address', false);
    await page.click('#confirm-cancel');
    await waitForText('#m-addr_rs485', 'Not sent');
    assert.equal(await valueOf('addr_rs485'), String(SLAVE_ID));
    sent.stop();
    assert.deepEqual(sent.seen, []);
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

  test('a stopped device: never Live, last values greyed with their time, a change refused and never written', async () => {
    const liveStatus = await (await fetch(`${base}status.cgi`)).json();
    assert.equal(liveStatus.link, 'live');
    // Every text the badge shows from here until the device runs again.
    await page.evaluate(() => {
      window.badgeTexts = [];
      new MutationObserver(() => window.badgeTexts.push(document.getElementById('link-badge').textContent))
        .observe(document.getElementById('link-badge'), { childList: true, characterData: true, subtree: true });
    });
    process.kill(sim.child.pid, 'SIGSTOP');
    const from = sim.writes.lines.length;
    try {
      await waitForText('#link-badge', /^Device not answering since \d\d:\d\d:\d\d$/, 40000);
      assert.ok(await page.locator('#live.is-stale').isVisible());
      assert.ok(await page.locator('#banner').isVisible());
      await waitForText('#live-age', /^Read at \d\d:\d\d:\d\d$/);
      assert.notEqual(await page.textContent('#temp-value'), '\u2013', 'the last reading is gone');
      // Editing waits for the device, and says so.
      await waitForText('#lock-note', 'Editing is paused: device not answering since');
      assert.ok(await page.locator('#f-brlevel').isDisabled());
      const error = await page.textContent('#dev-error');
      assert.match(error, /^(none|\d\d:\d\d:\d\d .+)$/);
      // Long enough for a poll turn of sixteen failed reads to end.
      await page.waitForFunction(() => {
        const age = document.getElementById('dev-age').textContent;
        return age.startsWith('at ') || parseFloat(age) >= 8;
      }, null, { timeout: 40000 });
      const outage = await page.evaluate(() => window.badgeTexts.slice());
      assert.ok(outage.length > 0 && !outage.includes('Live'), outage.join(', '));
      await page.evaluate(() => window.scrollTo(0, 0));
      await shot('09-device-gone');
      await page.setViewportSize({ width: 390, height: 844 });
      await shot('09-device-gone-phone', false);
      await page.setViewportSize({ width: 1280, height: 900 });

      // A page opened during the outage shows the values the program kept, greyed, with their time.
      const late = await site.openPage();
      try {
        await waitForTextOn(late, '#live-age', /^Read at \d\d:\d\d:\d\d$/);
        assert.equal(await late.textContent('#temp-value'), await page.textContent('#temp-value'));
        assert.ok(await late.locator('#live.is-stale').isVisible());
      } finally {
        await late.close();
      }

      // A page that has not seen the outage yet sends the change: the program refuses it.
      await page.route('**/status.cgi', (route) => route.fulfill({ json: { ...liveStatus, msSinceFresh: 0 } }));
      await waitUntilEditable('brlevel');
      const replied = nextReply(page, '/setdata.cgi');
      await change('brlevel', '11');
      assert.equal((await replied).status(), 503);
      await waitForText('#m-brlevel', 'The device is not answering; nothing was sent.');
      await page.unroute('**/status.cgi');
      await waitUntilEditable('brlevel', false);
      assert.equal((await fetch(`${base}status.cgi`).then((r) => r.json())).queuedWrites, 0);
    } finally {
      await page.unroute('**/status.cgi');
      process.kill(sim.child.pid, 'SIGCONT');
    }
    await waitForText('#link-badge', /^Live$/, 60000);
    assert.equal(await page.locator('#live.is-stale').count(), 0);
    assert.ok(await page.locator('#banner').isHidden());
    assert.ok(await page.locator('#dev-error').isHidden(), 'the last error stays while live');
    await waitForText('#con-log', 'The device answers again');
    // The refused change never reaches the device: the next one is the first write.
    await waitUntilEditable('brlevel');
    await change('brlevel', '12');
    const [line] = await writeTo(3001, 12, from);
    assert.deepEqual(writesBetween(from, line), []);
    await waitForText('#m-brlevel', 'Confirmed by the device');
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
