// The site's "Save settings" and "Load settings" in Debian's Chromium against
// the program without a window (zol-server) and the device simulator, which
// keeps its value for one register as a device does with a value it will not
// take. Usage: node tests/browser/files.mjs [BIN_DIR] (or ZOL_BIN_DIR=...).
// Screenshots at desk and phone width go to tests/browser/artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { openSite } from './lib/fixture.mjs';
import { WAIT_MS, waitForText as waitForTextOn } from './lib/page.mjs';
import { WRITE_LINE } from './lib/processes.mjs';

const SLAVE_ID = 9;
const MODEL = 'ZOL-2R display';
// relay2On: the device keeps what it holds.
const KEPT_REGISTER = 108;

let site;
let work;
let sim;
let page;
let phone;
let base;

function waitForText(on, selector, expected, timeout = WAIT_MS) {
  return waitForTextOn(on, selector, expected, timeout);
}

async function logIn(on) {
  await site.logIn('quark', on);
  await on.locator('#file-save').waitFor({ state: 'visible', timeout: WAIT_MS });
}

async function loadFile(on, name, text) {
  await on.setInputFiles('#file-input', { name, mimeType: 'application/json', buffer: Buffer.from(text) });
  await on.locator('#xfer').waitFor({ state: 'visible', timeout: WAIT_MS });
}

async function closeDialog(on) {
  await on.click('#xfer-cancel');
  await on.locator('#xfer').waitFor({ state: 'hidden', timeout: WAIT_MS });
}

let saved;

before(async () => {
  site = await openSite({ program: 'zol-server', sim: { id: SLAVE_ID, keep: [KEPT_REGISTER] }, id: SLAVE_ID });
  ({ work, sim, page, base } = site);
});

after(async () => {
  await site?.close();
});

describe('parameter files on the site', () => {
  test('need a login: no buttons and no file without a session', async () => {
    await waitForText(page, '#link-badge', /^Live$/, 60000);
    assert.ok(await page.locator('#file-save').isHidden());
    assert.equal((await fetch(`${base}settings_file.cgi`)).status, 403);
    const apply = await fetch(`${base}settings_apply.cgi`, { method: 'POST', body: '{}' });
    assert.equal(apply.status, 403);
  });

  test('"Save settings" downloads the device\'s file, named after model, id and date', async () => {
    await logIn(page);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#file-save')]);
    assert.match(download.suggestedFilename(), new RegExp(`^ZOL-2R-display-id${SLAVE_ID}-\\d{4}-\\d\\d-\\d\\d\\.json$`));
    const file = path.join(work, 'saved.json');
    await download.saveAs(file);
    saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(saved.format, 'zol-settings');
    assert.equal(saved.version, 1);
    assert.equal(saved.model, MODEL);
    assert.equal(Object.keys(saved.settings).length, 43);
    assert.equal(saved.settings.addr_rs485, SLAVE_ID);
    assert.deepEqual(saved.displaySets.map((s) => s.offset), [0, -5, 10]);
    await waitForText(page, '#file-msg', 'Saved the device\'s settings as ');
    await site.shot('files-saved', true, page);
  });

  test('a refused file names each bad key and writes nothing', async () => {
    const bad = structuredClone(saved);
    bad.settings.brlevel = 300;
    bad.settings.tunit = 'F';
    delete bad.displaySets[2].offsetHu;
    const writesBefore = sim.writes.lines.length;
    await loadFile(page, 'bad.json', JSON.stringify(bad));
    await waitForText(page, '#xfer-problems', 'The file was refused; nothing was written.');
    const problems = await page.locator('#xfer-problem-list li').allTextContents();
    assert.deepEqual(problems, [
      'settings.tunit: must be a whole number, not a text',
      'settings.brlevel: 300 is out of range (0..255)',
      'displaySets[2]: missing key "offsetHu"',
    ]);
    assert.ok(await page.locator('#xfer-apply').isHidden());
    await site.shot('files-refused', false, page);
    await closeDialog(page);
    assert.equal(sim.writes.lines.length, writesBefore);
  });

  test('"Load settings" shows the differences and the model warning, writes them and tells each result', async () => {
    const other = structuredClone(saved);
    other.model = 'ZOL-1R display';
    other.settings.brlevel = 3;
    other.settings.relay2On = 444;  // the device keeps its 500
    other.displaySets[2].uplimit = 333;  // a set not in use
    other.settings.display_mode = 2;
    for (const [key, value] of Object.entries(other.displaySets[2])) other.settings[key] = value;
    await loadFile(page, 'other.json', JSON.stringify(other, null, 2));
    await waitForText(page, '#xfer-intro', '4 settings differ from the device.');
    await waitForText(page, '#xfer-model', 'This file was saved from a \u201cZOL-1R display\u201d; the device is a \u201cZOL-2R display\u201d.');
    const rows = await page.locator('#xfer-rows tr').evaluateAll((trs) => trs.map((tr) => tr.dataset.key));
    // The display set in use goes last.
    assert.deepEqual(rows, ['relay2On', 'brlevel', 'uplimit:2', 'display_mode']);
    await site.shot('files-differences', false, page);

    const from = sim.writes.lines.length;
    await page.click('#xfer-apply');
    await waitForText(page, '#xfer-summary', '4 keys written: 3 confirmed, 1 kept another value, 0 failed.', 30000);
    const writes = sim.writes.lines.slice(from).map((l) => l.match(WRITE_LINE)).map((m) => [Number(m[2]), Number(m[3])]);
    assert.deepEqual(writes, [[108, 444], [3001, 3], [2031, 333], [125, 2]]);
    const results = await page.locator('#xfer-rows tr td.result').allTextContents();
    // Relay 2 is a hygrostat: its points are humidities.
    assert.deepEqual(results, ['Kept 50.0 % RH (500)', 'Confirmed', 'Confirmed', 'Confirmed']);
    await site.shot('files-applied', false, page);
    await closeDialog(page);
    // The page shows what the device now holds; the set shown follows the set in use.
    await page.waitForFunction(() => document.getElementById('f-display_mode').value === '2', null, { timeout: WAIT_MS });
    await page.waitForFunction(() => document.getElementById('f-uplimit').value === '33.3', null, { timeout: WAIT_MS });
  });

  test('at phone width the dialog and its table fit', async () => {
    phone = await site.openPage();
    await phone.setViewportSize({ width: 390, height: 844 });
    await waitForText(phone, '#link-badge', /^Live$/, 60000);
    await logIn(phone);
    await phone.locator('#settings-h').evaluate((n) => n.scrollIntoView());
    await site.shot('files-phone-buttons', false, phone);
    const back = structuredClone(saved);
    back.model = 'ZOL-1R display';
    await loadFile(phone, 'back.json', JSON.stringify(back));
    await waitForText(phone, '#xfer-intro', '3 settings differ from the device.');
    const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the phone`);
    await site.shot('files-phone-differences', false, phone);
    await closeDialog(phone);
  });

  test('a file from another device leaves the address and serial speed out unless ticked', async () => {
    // On the phone, whose login is the newest. The device as it is now, with
    // another address and parity, and one more change.
    const page = phone;
    const current = await page.evaluate(() => fetch('/settings_file.cgi', { credentials: 'same-origin' }).then((r) => r.json()));
    const moved = structuredClone(current);
    moved.settings.addr_rs485 = SLAVE_ID + 1;
    moved.settings.rs485_parity = current.settings.rs485_parity === 0 ? 1 : 0;
    moved.settings.brlevel = current.settings.brlevel === 4 ? 5 : 4;
    const boxes = () => page.locator('#xfer-line-keys label').evaluateAll((labels) =>
      labels.map((l) => [l.textContent, l.querySelector('input').checked]));

    await loadFile(page, 'moved.json', JSON.stringify(moved));
    await waitForText(page, '#xfer-intro', '3 settings differ from the device.');
    assert.deepEqual(await boxes(), [
      [' Also write the device\'s address (addr_rs485)', false],
      [' Also write the RS-485 parity (rs485_parity)', false],
    ]);
    await waitForText(page, '#xfer-apply', 'Write 1 setting');
    await site.shot('files-line-keys', false, page);
    let from = sim.writes.lines.length;
    await page.click('#xfer-apply');
    await waitForText(page, '#xfer-summary', '1 key written: 1 confirmed, 0 kept another value, 0 failed; 2 left out.', 30000);
    let writes = sim.writes.lines.slice(from).map((l) => l.match(WRITE_LINE)).map((m) => Number(m[2]));
    assert.deepEqual(writes, [3001]);
    assert.deepEqual(await page.locator('#xfer-rows tr td.result').allTextContents(), [
      'Confirmed',
      'Left out: belongs to the device\'s place on the line',
      'Left out: belongs to the device\'s place on the line',
    ]);
    assert.ok(await page.locator('#xfer-line').isHidden());
    await closeDialog(page);

    // Only the line keys differ now: nothing is written until one is ticked, and only it.
    await loadFile(page, 'moved.json', JSON.stringify(moved));
    await waitForText(page, '#xfer-intro', '2 settings differ from the device.');
    assert.ok(await page.locator('#xfer-apply').isDisabled());
    await page.check('#xfer-line-rs485_parity');
    await waitForText(page, '#xfer-apply', 'Write 1 setting');
    from = sim.writes.lines.length;
    await page.click('#xfer-apply');
    await waitForText(page, '#xfer-summary', '1 key written: 1 confirmed, 0 kept another value, 0 failed; 1 left out.', 30000);
    writes = sim.writes.lines.slice(from).map((l) => l.match(WRITE_LINE)).map((m) => [Number(m[1]), Number(m[2])]);
    assert.deepEqual(writes, [[SLAVE_ID, 1003]]);
    await closeDialog(page);
  });

  test('no failed requests, script errors or blocked content', async () => {
    await site.assertClean();
  });
});
