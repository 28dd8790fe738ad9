// The request module's device and Latin-1 forms, in Node alone: a device's
// page must name its device on every request about it, and a name must reach
// the program as the Latin-1 bytes it keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

// The page's own module, loaded as the browser loads it (see units.mjs).
const source = fs.readFileSync(new URL('../../site/js/api.js', import.meta.url), 'utf8');
const api = await import(`data:text/javascript,${encodeURIComponent(source)}`);

test('the page\'s address names its device, or none', () => {
  const cases = [['', ''], ['?id=3', '3'], ['?x=1&id=12', '12'], ['?id=', ''], ['?id=abc', 'abc'], ['?idx=3', '']];
  for (const [search, device] of cases) assert.equal(api.pageDevice(search), device, search);
});

test('requests carry the device in their query, joined to what is there', () => {
  const cases = [
    ['/status.cgi', '', '/status.cgi'],
    ['/status.cgi', '5', '/status.cgi?id=5'],
    ['/history.cgi?from=1&to=2', '247', '/history.cgi?from=1&to=2&id=247'],
    // A typed id that is no number goes as it is, so the program refuses it.
    ['/status.cgi', '1&x=2', '/status.cgi?id=1%26x%3D2'],
  ];
  for (const [url, device, sent] of cases) assert.equal(api.withDevice(url, device), sent, `${url} ${device}`);
});

test('requests of a device\'s page name it; line-wide ones do not', async () => {
  const sent = [];
  globalThis.window = { setTimeout, clearTimeout };
  globalThis.fetch = (url, init) => {
    sent.push(`${init.method} ${url}`);
    return Promise.resolve(new Response('{}', { status: 200, headers: { 'Content-Type': 'text/html; charset=ISO-8859-1' } }));
  };
  const a = api.createApi('3');
  await Promise.all([a.readings(), a.status(), a.settings(), a.displaySets(), a.setData('brlevel', '4'),
    a.setDisplay(1, 'uplimit', '30.0'), a.history(1, 2, 3), a.setDeviceName('n', 'l'), a.devices(), a.writes(),
    a.traffic(), a.fields(), a.checkSettings('{}'), a.applySettings('{}', ['addr_rs485'])]);
  assert.equal(a.historyCsvUrl(1, 2), '/history.cgi?from=1&to=2&format=csv&id=3');
  assert.deepEqual(sent, [
    'GET /get_temp_hum.cgi?id=3', 'GET /status.cgi?id=3', 'GET /get_init_temp_data.cgi?id=3',
    'GET /display_sets.cgi?id=3', 'POST /setdata.cgi?id=3', 'POST /setdisplay.cgi?id=3',
    'GET /history.cgi?from=1&to=2&points=3&id=3', 'POST /device_name.cgi?id=3', 'GET /devices.cgi',
    'GET /writes.cgi', 'GET /traffic.cgi', 'GET /fields.cgi', 'POST /settings_check.cgi?id=3',
    'POST /settings_apply.cgi?line_keys=addr_rs485&id=3',
  ]);
});

test('names go as Latin-1 bytes; a character beyond Latin-1 sends nothing', () => {
  assert.equal(api.latin1Form({ name: 'K\u00fcche 2', location: 'a&b=c%' }),
    'name=K%FCche%202&location=a%26b%3Dc%25');
  assert.equal(api.latin1Form({ name: '', location: '\u00ff' }), 'name=&location=%FF');
  assert.equal(api.latin1Form({ name: 'Euro \u20ac', location: '' }), null);
  assert.equal(api.latin1Form({ name: 'x', location: '\u{1f600}' }), null);
});

test('replies are read in the charset they name', async () => {
  globalThis.window = { setTimeout, clearTimeout };
  const body = Uint8Array.from([0x7b, 0x22, 0x6e, 0x22, 0x3a, 0x22, 0x4b, 0xfc, 0x63, 0x68, 0x65, 0x22, 0x7d]);  // {"n":"K\xfcche"}
  for (const [type, name] of [['text/html; charset=ISO-8859-1', 'K\u00fcche'], ['application/json', 'K\ufffdche']]) {
    globalThis.fetch = () => Promise.resolve(new Response(body, { status: 200, headers: { 'Content-Type': type } }));
    assert.equal((await api.createApi('').devices()).n, name, type);
  }
});
