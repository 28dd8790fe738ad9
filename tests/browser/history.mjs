// The stored history and the line's health in Debian's Chromium against the
// program without a window (zol-server), a simulated device that refuses one
// register, and a month of synthetic history made by zol-history-fill.
// Usage: node tests/browser/history.mjs [BIN_DIR] (or ZOL_BIN_DIR=...); BIN_DIR
// holds zol-server, zol-sim and zol-history-fill. Screenshots, at desk and at
// phone width, go to tests/browser/artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { binDir, openSite } from './lib/fixture.mjs';
import { WAIT_MS } from './lib/page.mjs';

const SLAVE_ID = 11;
const REFUSED_REGISTER = 3001;  // in the poll's last block, SET_3000_3002
const DAY = 86400000;

let site;
let page;
let base;

function shot(name, fullPage = true) {
  return site.shot(name, fullPage);
}

function waitForText(selector, expected, timeout = WAIT_MS) {
  return site.waitForText(selector, expected, timeout);
}

async function chooseRange(label) {
  await page.click(`.range:text-is("${label}")`);
  await page.waitForFunction(() => /stored temperature/.test(document.getElementById('chart').getAttribute('aria-label')),
    null, { timeout: WAIT_MS });
}

before(async () => {
  site = await openSite({
    program: 'zol-server',
    sim: { id: SLAVE_ID, demo: true, refuse: REFUSED_REGISTER },
    id: SLAVE_ID,
    // A month, the last day with a reading a second: where the program keeps its history.
    beforeStart(work) {
      const fill = spawnSync(path.join(binDir, 'zol-history-fill'), [`${path.join(work, 'zol.ini')}.history.sqlite`, '31', '1'],
        { encoding: 'utf8', timeout: 240000 });
      assert.equal(fill.status, 0, `zol-history-fill: ${fill.stderr}`);
    },
  });
  ({ page, base } = site);
});

after(async () => {
  await site?.close();
});

describe('history and line health against zol-server', () => {
  test('the line health panel lists every block and marks the refused one', async () => {
    // The refused block makes every poll report an error: the badge is not a steady "Live".
    await page.locator('#health').waitFor({ state: 'visible', timeout: 60000 });
    await page.waitForFunction(() => document.querySelectorAll('#health-rows tr').length === 18, null,
      { timeout: WAIT_MS });
    await waitForText('#health-rows tr.worst', 'SET_3000_3002');
    const worst = await page.locator('#health-rows tr.worst td').allTextContents();
    assert.ok(Number(worst[5]) > 0, `exceptions of the worst row: ${worst}`);
    assert.equal(Number(worst[2]), 0, 'the refused block never reads well');
    const first = await page.locator('#health-rows tr').first().locator('td').allTextContents();
    assert.equal(first[0], "0 register (input 0)");
    assert.equal(Number(first[1]), Number(first[2]), 'a healthy block: every request good');
    assert.match(first[8], /^\d+(\.\d)? ms$/);
    assert.equal(await page.locator('#health-rows tr.worst').count(), 1);
    await page.locator('#health').scrollIntoViewIfNeeded();
    await shot('31-line-health', false);
  });

  test('with one device on the line the page is that device\'s alone: no line panel', async () => {
    // The line's one row is there once the page has read the line; the panel stays hidden.
    await page.waitForFunction(() => document.querySelectorAll('#line tbody tr').length === 1, null, { timeout: WAIT_MS });
    assert.equal(await page.isHidden('#line'), true);
    assert.equal(await page.isHidden('#line-back'), true);
    assert.equal(await page.title(), 'ZOL Configurator');
  });

  test('the frame trace downloads as one frame a line, both directions', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#trace-link')]);
    const text = fs.readFileSync(await download.path(), 'utf8');
    const lines = text.trim().split('\r\n');
    assert.ok(lines.length >= 20 && lines.length <= 256, `${lines.length} frames`);
    for (const line of lines) assert.match(line, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (tx|rx)( [0-9a-f]{2})+$/);
    assert.ok(lines.some((l) => l.includes(' tx ')) && lines.some((l) => l.includes(' rx ')));
    // The refusal is on the line: function 3 with the exception flag.
    assert.ok(lines.some((l) => / rx 0b 83 02 /.test(l)), "an exception reply");
  });

  test('the chart shows the stored ranges with the band, and gaps as gaps', async () => {
    // The month's gaps, as the program reports them for 7 days: buckets further apart than "gap".
    const now = Date.now();
    const week = await (await fetch(`${base}history.cgi?from=${now - 7 * DAY}&to=${now}&points=1000`)).json();
    assert.equal(week.resolution, 'minute');
    const gaps = week.buckets.filter((b, i) => i > 0 && b.t - week.buckets[i - 1].t > week.gap);
    assert.ok(gaps.length >= 1, 'the synthetic week has a gap');

    await chooseRange('7 days');
    assert.ok(await page.locator('#chart-band').isVisible());
    await page.locator('#live').scrollIntoViewIfNeeded();
    await shot('32-history-7-days', false);
    await chooseRange('30 days');
    await shot('33-history-30-days', false);
    await chooseRange('24 hours');
    await shot('34-history-24-hours', false);

    // The download covers the range shown.
    const href = await page.locator('#csv-link').getAttribute('href');
    const m = href.match(/^\/history\.cgi\?from=(\d+)&to=(\d+)&format=csv$/);
    assert.ok(m, href);
    assert.ok(Math.abs(Number(m[2]) - Number(m[1]) - DAY) < 5000, href);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#csv-link')]);
    const lines = fs.readFileSync(await download.path(), 'utf8').trim().split('\r\n');
    assert.equal(lines[0], 'time,temperature,humidity,relay1,relay2');
    assert.ok(lines.length > 40000, `${lines.length} lines for a day of readings a second`);
    assert.match(lines[1], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,-?\d+\.\d,\d+\.\d,(ON|OFF),(ON|OFF)$/);

    await page.click('.range:text-is("Since opened")');
    await page.waitForFunction(() => !/stored/.test(document.getElementById('chart').getAttribute('aria-label')),
      null, { timeout: WAIT_MS });
    assert.ok(await page.locator('#chart-band').isHidden());
  });

  test('at phone width the ranges and the table fit', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await chooseRange('7 days');
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the phone`);
    await page.locator('#live').scrollIntoViewIfNeeded();
    await shot('35-history-phone', false);
    await page.locator('#health').scrollIntoViewIfNeeded();
    await shot('36-line-health-phone', false);
    await page.setViewportSize({ width: 1366, height: 900 });
  });

  test('resetting the counters takes a login', async () => {
    await page.click('#health-reset');
    await page.locator('#login').waitFor({ state: 'visible', timeout: WAIT_MS });
    await waitForText('#login-reason', 'reset the line');
    await page.fill('#login-pw', 'quark');
    await page.press('#login-pw', 'Enter');
    await page.locator('#login').waitFor({ state: 'hidden', timeout: WAIT_MS });
    const before = Number((await page.locator('#health-rows tr').first().locator('td').allTextContents())[1]);
    await page.click('#health-reset');
    await waitForText('#health-msg', 'Counters reset.');
    await page.waitForFunction((n) => {
      const cell = document.querySelector('#health-rows tr td:nth-child(2)');
      return cell && Number(cell.textContent) < n;
    }, before, { timeout: WAIT_MS });
  });

  test('no file failed to load, no script error and nothing blocked', async () => {
    await site.assertClean();
  });
});
