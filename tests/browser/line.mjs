// The line of devices on the site: zol-server polling three simulated
// devices (ids 1 to 3, readings drifting). The first page lists them, a row
// opens that device's page, whose readings, changes and name are its own.
// Usage: node tests/browser/line.mjs [BIN_DIR]. The line page's screenshot
// goes to tests/browser/artifacts/line.png (line-phone.png at a phone's width).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { nextReply, openSite } from './lib/fixture.mjs';
import { WAIT_MS } from './lib/page.mjs';

// Latin-1 beyond ASCII, and markup that must arrive as text.
const NAME = 'K\u00fchlraum <b>2</b>';
const LOCATION = 'Keller & Hof';

let site;
let page;
let base;

async function readings(id) {
  const res = await fetch(`${base}get_temp_hum.cgi?id=${id}`);
  assert.equal(res.status, 200);
  return res.json();
}

function tenthsText(raw) {
  return (raw / 10).toFixed(1).replace('-', '\u2212');
}

before(async () => {
  site = await openSite({ program: 'zol-server', sim: { ids: '1-3', demo: true } });
  ({ page, base } = site);
});

after(async () => {
  await site?.close();
});

describe('the line on the site', () => {
  test('the first page lists every device with its state, readings and link', async () => {
    const rows = page.locator('#line tbody tr');
    // The program finds devices 2 and 3 after the first.
    await page.waitForFunction(() => document.querySelectorAll('#line tbody tr').length === 3 &&
      !document.getElementById('line').hidden, null, { timeout: 60000 });
    await site.waitForText('#line tbody tr:nth-child(3) .badge', 'Live');
    for (const id of [1, 2, 3]) {
      const row = rows.nth(id - 1);
      assert.equal(await row.locator('a').getAttribute('href'), `?id=${id}`);
      assert.equal(await row.locator('a').textContent(), `Device ${id}`);
      assert.match(await row.locator('td').nth(0).textContent(), new RegExp(`^${id}`));
      assert.equal(await row.locator('td').nth(1).textContent(), 'ZOL-2R display');
      assert.match(await row.locator('td').nth(3).textContent(), /^\u2212?\d+\.\d \u00b0C$/);
      assert.match(await row.locator('td').nth(4).textContent(), /^\d+\.\d %$/);
      assert.match(await row.locator('td').nth(5).textContent(), /^R1 (ON|OFF)R2 (ON|OFF)$/);
      assert.match(await row.locator('td').nth(7).textContent(), /^\d+\.\d s$/);
    }
    assert.match(await rows.nth(0).locator('td').nth(0).textContent(), /default/);
    // While shown, the line is asked for about once a second.
    await nextReply(page, '/devices.cgi', 5000);
    await nextReply(page, '/devices.cgi', 5000);
    await site.shot('line', false);
    await page.setViewportSize({ width: 390, height: 844 });
    await site.shot('line-phone', false);
    await page.setViewportSize({ width: 1366, height: 900 });
  });

  test('with the adapter pulled every row says so and keeps its last readings, greyed', async () => {
    const rows = page.locator('#line tbody tr');
    process.kill(site.sim.child.pid, 'SIGUSR1');
    for (let k = 1; k <= 3; k++) await site.waitForText(`#line tbody tr:nth-child(${k}) .badge`, 'Port lost');
    for (let k = 0; k < 3; k++) {
      assert.match(await rows.nth(k).getAttribute('class'), /is-stale/);
      assert.match(await rows.nth(k).locator('td').nth(3).textContent(), /^\d+\.\d \u00b0C$/);
    }
    await site.waitForText('#line tbody tr:nth-child(1) .line-error', 'Port lost');
    await site.shot('line-port-lost', false);
    process.kill(site.sim.child.pid, 'SIGUSR2');
    for (let k = 1; k <= 3; k++) await site.waitForText(`#line tbody tr:nth-child(${k}) .badge`, 'Live', 60000);
    assert.doesNotMatch(await rows.nth(0).getAttribute('class'), /is-stale/);
  });

  test('a row opens that device\'s page, which asks about that device alone', async () => {
    const asked = [];
    const listener = (r) => {
      const url = new URL(r.url());
      if (url.pathname.endsWith('.cgi')) asked.push(url.pathname + url.search);
    };
    await page.click('#line tbody tr:nth-child(3) a');
    await page.waitForURL(/\?id=3$/);
    // From here on the first page is gone: every request is the device page's.
    page.on('request', listener);
    await site.waitForText('#dev-id', /^3$/);
    await site.waitForText('#link-badge', /^Live$/);
    assert.equal(await page.isHidden('#line'), true);
    assert.equal(await page.isVisible('#line-back'), true);

    // The readings drift apart: the page's temperature is device 3's, not another's.
    const deadline = Date.now() + WAIT_MS;
    let seen;
    for (;;) {
      const shown = await page.textContent('#temp-value');
      const [one, two, three] = await Promise.all([1, 2, 3].map(readings));
      seen = { shown, one: one.temperature, two: two.temperature, three: three.temperature };
      if (shown === tenthsText(three.temperature) && shown !== tenthsText(one.temperature) &&
          shown !== tenthsText(two.temperature)) break;
      assert.ok(Date.now() < deadline, `the page never showed device 3's temperature alone: ${JSON.stringify(seen)}`);
      await nextReply(page, '/get_temp_hum.cgi');
    }
    await nextReply(page, '/status.cgi');
    await nextReply(page, '/get_temp_hum.cgi');
    page.off('request', listener);
    const perDevice = asked.filter((u) => /^\/(get_temp_hum|status|get_init_temp_data|display_sets|history|setdata|setdisplay)\.cgi/.test(u));
    for (const document of ['/get_temp_hum.cgi', '/status.cgi']) {
      assert.ok(perDevice.some((u) => u.startsWith(document)), `${document} never asked:\n${asked.join('\n')}`);
    }
    assert.deepEqual(perDevice.filter((u) => !/[?&]id=3(&|$)/.test(u)), [], 'a request about the device did not name it');
  });

  test('a change made on the device\'s page is written to that device and confirmed', async () => {
    await site.logIn();
    await page.waitForFunction(() => !document.getElementById('f-relay1On').matches(':disabled'), null, { timeout: WAIT_MS });
    const from = site.sim.writes.lines.length;
    await page.fill('#f-relay1On', '25.5');
    await page.press('#f-relay1On', 'Enter');
    const [line] = await site.sim.writes.waitFor(/^write id=(\d+) register=103 value=255$/, WAIT_MS, from);
    assert.equal(line, 'write id=3 register=103 value=255');
    await site.waitForText('#m-relay1On', 'Confirmed by the device');
    const res = await fetch(`${base}get_init_temp_data.cgi?id=1`);
    assert.notEqual((await res.json()).relay1On, 25.5, 'device 1 took device 3\'s change');
  });

  test('a name set on the device\'s page shows in its header, title and the line\'s row', async () => {
    assert.equal(await page.isVisible('#name-form'), true);
    await page.fill('#name-input', NAME);
    await page.fill('#location-input', LOCATION);
    const replied = nextReply(page, '/device_name.cgi');
    await page.click('#name-save');
    const reply = await replied;
    assert.equal(reply.status(), 200);
    assert.match(reply.request().url(), /\/device_name\.cgi\?id=3$/);
    await site.waitForText('#name-msg', 'Saved.');
    assert.equal(await page.textContent('#hdr-name-text'), NAME);
    assert.equal(await page.textContent('#hdr-location'), LOCATION);
    assert.equal(await page.title(), `${NAME} \u2013 ZOL Configurator`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await site.shot('line-device-named', false);
    // Kept as the program keeps names: in the settings file, UTF-8 there.
    const settings = fs.readFileSync(site.settingsFile, 'utf8');
    assert.match(settings, /\[Device\.3\.[^\]]+\]/);
    assert.ok(settings.includes(`Name=${NAME}`), settings);

    // A text beyond Latin-1 is refused before it is sent.
    await page.fill('#name-input', 'Caf\u00e9 \u20ac');
    await page.click('#name-save');
    await site.waitForText('#name-msg', 'Latin-1');
    assert.equal(await page.textContent('#hdr-name-text'), NAME);

    await page.click('#line-back');
    await page.waitForURL((u) => u.search === '');
    const row = page.locator('#line tbody tr:nth-child(3)');
    await site.waitForText('#line tbody tr:nth-child(3) a', NAME);
    assert.equal(await row.locator('.line-location').textContent(), LOCATION);
    assert.equal(await row.locator('b').count(), 0, 'markup in a name was rendered');
    // The first page is the default device's: its own header has no name.
    assert.equal(await page.isHidden('#hdr-name'), true);
    assert.equal(await page.title(), 'ZOL Configurator');
    await site.shot('line-named', false);
  });

  test('a device page of an id not polled says so and offers the line', async () => {
    await page.goto(`${base}?id=9`);
    await site.waitForText('#line .line-note', 'no device with ID 9');
    assert.equal(await page.locator('#line tbody tr').count(), 3);
    await site.assertClean();
  });
});
