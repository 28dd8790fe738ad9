// The line's tools in the console: zol-server polling device 5 alone (no
// sweep of the line), the simulator with devices 5 and 6 and a new one at its
// factory address 1. A scan finds all three, "Add a new device" moves the new
// one to the next free id, and the address field offers only free ids.
// Usage: node tests/browser/line-tools.mjs [BIN_DIR]. Screenshots go to
// tests/browser/artifacts/line-tools-*.png.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { artifacts, nextReply, openSite } from './lib/fixture.mjs';
import { WAIT_MS } from './lib/page.mjs';

const DEFAULT_ID = 5;
const FACTORY_ID = 1;
// The address register's writes in the simulator's log.
const ADDRESS_WRITE = /^write id=(\d+) register=1000 value=(\d+)$/;

let site;
let page;
let base;

async function lineIds() {
  const res = await fetch(`${base}devices.cgi`);
  assert.equal(res.status, 200);
  return (await res.json()).devices.map((d) => d.id).sort((a, b) => a - b);
}

function offeredAddresses() {
  return page.$$eval('#f-addr_rs485 option:not([data-other])', (options) => options.map((o) => Number(o.value)));
}

function shotOf(selector, name) {
  return page.locator(selector).screenshot({ path: path.join(artifacts, `${name}.png`) });
}

// Waits until the scan's outcome line shows, then returns its text.
async function outcome(selector) {
  await page.waitForFunction((sel) => {
    const node = document.querySelector(sel);
    return node && /msg-(ok|bad|warn)/.test(node.className);
  }, selector, { timeout: 60000 });
  return page.textContent(selector);
}

before(async () => {
  site = await openSite({
    program: 'zol-server', sim: { ids: '5-6', factory: FACTORY_ID }, id: DEFAULT_ID, rescanMinutes: 0,
  });
  ({ page, base } = site);
  await site.logIn();
  await page.locator('#lt-scan-btn').waitFor({ state: 'visible', timeout: WAIT_MS });
});

after(async () => {
  await site?.close();
});

describe('the line\'s tools in the console', () => {
  test('an address someone answers but the line does not list is refused, and the page says why', async () => {
    // Device 1 answers but is polled by nobody: the field offers it, the program refuses it.
    assert.deepEqual(await lineIds(), [DEFAULT_ID]);
    await page.waitForFunction(() => {
      const ctrl = document.getElementById('f-addr_rs485');
      return ctrl && !ctrl.matches(':disabled') && ctrl.value === '5';
    }, null, { timeout: 60000 });
    const from = site.sim.writes.lines.length;
    await page.locator('#f-addr_rs485').selectOption(String(FACTORY_ID));
    await page.locator('#confirm').waitFor({ state: 'visible', timeout: WAIT_MS });
    await page.click('#confirm-ok');
    await site.waitForText('#m-addr_rs485', `Not written: Address ${FACTORY_ID} is another device's on the line; nothing was written.`);
    // The program's record shows a change from its acceptance until the device is read again.
    await page.waitForFunction(() => document.getElementById('f-addr_rs485').value === '5', null, { timeout: WAIT_MS });
    assert.equal(site.sim.writes.lines.slice(from).filter((l) => ADDRESS_WRITE.test(l)).length, 0);
  });

  test('a scan shows each device as it comes, and Cancel ends it', async () => {
    await page.fill('#lt-first', '1');
    // Below 129: ids N and N+128 share one version request, asked when the scan passes both.
    await page.fill('#lt-last', '100');
    await page.fill('#lt-timeout', '1000');
    await page.click('#lt-scan-btn');
    // Device 1 answers first while the scan goes on through 100 ids of a second each.
    await site.waitForText('#lt-lines', `id ${FACTORY_ID}:`, 60000);
    assert.equal(await page.isVisible('#lt-cancel'), true);
    assert.equal(await page.isDisabled('#lt-scan-btn'), true);
    assert.equal(await page.isDisabled('#lt-add-btn'), true);
    assert.match(await page.textContent('#lt-progress-text'), /^Asked \d+ of 100 IDs/);
    await page.click('#lt-cancel');
    assert.match(await outcome('#lt-scan-msg'), /device\(s\) found before the scan was cancelled\.$/);
    assert.equal(await page.isHidden('#lt-cancel'), true);
    assert.equal(await page.isEnabled('#lt-scan-btn'), true);
  });

  test('a scan of ids 1 to 10 finds 1, 5 and 6, with its progress and outcome', async () => {
    await page.fill('#lt-last', '10');
    await page.fill('#lt-timeout', '100');
    const polls = [];
    const listener = (r) => { if (r.url().endsWith('/line_job.cgi')) polls.push(r); };
    page.on('request', listener);
    const started = nextReply(page, '/line_scan.cgi');
    await page.click('#lt-scan-btn');
    const reply = await started;
    assert.equal(reply.status(), 200);
    assert.equal(reply.request().postData(), 'first=1&last=10&timeout=100');
    assert.equal(await outcome('#lt-scan-msg'), 'Scan: 3 device(s) found.');
    page.off('request', listener);
    assert.ok(polls.length >= 1);
    const lines = await page.$$eval('#lt-lines li', (items) => items.map((li) => li.textContent));
    assert.deepEqual(lines.map((l) => l.replace(/:.*/, '')), ['id 1', 'id 5', 'id 6']);
    for (const line of lines) assert.match(line, /^id \d+: ZOL-2R display /);
    assert.deepEqual(await page.$eval('#lt-progress', (p) => [p.value, p.max]), [10, 10]);
    assert.equal(await page.textContent('#lt-progress-text'), 'Asked 10 of 10 IDs');
    // The devices found join the line, and its panel shows them.
    assert.deepEqual(await lineIds(), [1, 5, 6]);
    await page.waitForFunction(() => document.querySelectorAll('#line tbody tr').length === 3, null, { timeout: WAIT_MS });
    await shotOf('#console', 'line-tools-scan');
  });

  test('a new device at its factory address gets the next free id; the form is ready for the next', async () => {
    const from = site.sim.writes.lines.length;
    assert.equal(await page.inputValue('#lt-factory'), String(FACTORY_ID));
    assert.equal(await page.inputValue('#lt-new-id'), '');
    const started = nextReply(page, '/commission.cgi');
    await page.click('#lt-add-btn');
    assert.equal((await started).request().postData(), 'factory=1&id=');
    assert.equal(await outcome('#lt-add-msg'), 'The device at 1 answers at 2 now; ready for the next.');
    const [write] = await site.sim.writes.waitFor(ADDRESS_WRITE, WAIT_MS, from);
    assert.equal(write, 'write id=1 register=1000 value=2');
    assert.deepEqual(await lineIds(), [2, 5, 6]);
    assert.equal(await page.inputValue('#lt-factory'), String(FACTORY_ID));
    assert.equal(await page.inputValue('#lt-new-id'), '');
    await shotOf('#lt-add', 'line-tools-added');

    // The next one: nobody is left at the factory address, and nothing is written.
    await page.click('#lt-add-btn');
    await page.waitForFunction(() => /No device answers/.test(document.getElementById('lt-add-msg').textContent), null, { timeout: 60000 });
    assert.match(await page.getAttribute('#lt-add-msg', 'class'), /msg-bad/);
    assert.equal(site.sim.writes.lines.slice(from + 1).filter((l) => ADDRESS_WRITE.test(l)).length, 0);

    // A new id out of range is refused on the page, before anything is sent.
    const sent = [];
    const listener = (r) => { if (r.url().endsWith('/commission.cgi')) sent.push(r); };
    page.on('request', listener);
    await page.fill('#lt-new-id', '248');
    await page.click('#lt-add-btn');
    await site.waitForText('#lt-add-msg', 'Enter a new ID from 1 to 247');
    page.off('request', listener);
    assert.equal(sent.length, 0);
    await page.fill('#lt-new-id', '');
  });

  test('device 5\'s address offers only ids no other device of the line has', async () => {
    // The line now: 2 (the device just added), 5 (this page's) and 6.
    await page.waitForFunction(() => {
      const values = [...document.querySelectorAll('#f-addr_rs485 option')].map((o) => o.value);
      return !values.includes('6') && !values.includes('2');
    }, null, { timeout: WAIT_MS });
    const offered = await offeredAddresses();
    assert.ok(offered.includes(DEFAULT_ID), 'its own id is offered');
    for (const id of [1, 3, 4, 7, 247]) assert.ok(offered.includes(id), `free id ${id} is not offered`);
    assert.equal(offered.length, 247 - 2);
    assert.equal(await page.inputValue('#f-addr_rs485'), String(DEFAULT_ID));
    await page.locator('#f-addr_rs485').scrollIntoViewIfNeeded();
    await shotOf('#g-rs485', 'line-tools-address');
    await site.assertClean();
  });
});
