// The line panel: every device the program polls on the serial line, a row
// each, each row a link to that device's own page ('?id=N'). The first page
// shows it when the line has more than one device; a device's page shows it
// only when the program polls no device of that id. On every page it hands
// the line's reply to the other panels (state.line, event 'line').
import { $, DASH, DEG, clock, el } from './dom.js';
import { tenths } from './fields.js';

const SHOWN_MS = 1000;   // while the rows are on screen
const HIDDEN_MS = 5000;  // otherwise: a device found later, a name set elsewhere
const STALE_MS = 5000;   // live, but no fresh reading for this long: not answering
const ERROR_MARK = 9999; // the program's reading while the device is in error

// The link's state in a word and its tone, as the header's badge tells it.
function linkOf(status) {
  if (!status) return ['off', 'Unknown'];
  if (status.link === 'live') {
    const ms = status.msSinceFresh;
    if (ms === null || ms === undefined) return ['wait', 'Waiting for data'];
    return ms > STALE_MS ? ['gone', 'Not answering'] : ['live', 'Live'];
  }
  if (status.link === 'not answering') return ['gone', 'Not answering'];
  if (status.link === 'port lost') return ['off', 'Port lost'];
  return ['off', 'No device'];
}

// The age of the last readings: '0.4 s', '12 s', 'at 12:03:41', or 'never'.
function freshnessOf(status, now) {
  const ms = status ? status.msSinceFresh : null;
  if (ms === null || ms === undefined) return 'never';
  if (ms < 10000) return (ms / 1000).toFixed(1) + ' s';
  if (ms < 60000) return Math.round(ms / 1000) + ' s';
  return 'at ' + clock(now - ms, true);
}

function readingTexts(readings) {
  if (!readings) return [DASH, DASH];
  const unit = readings.tunit === 1 ? DEG + 'F' : DEG + 'C';
  const t = readings.temperature;
  const h = readings.humidity;
  return [t === ERROR_MARK || typeof t !== 'number' ? DASH : tenths(t) + ' ' + unit,
    h === ERROR_MARK || typeof h !== 'number' ? DASH : tenths(h) + ' %'];
}

// The device's own page: the first page's address with its id in the query.
function devicePage(id) {
  return '?id=' + id;
}

export function mount(section, state, api) {
  const body = section.querySelector('tbody');
  const note = section.querySelector('.line-note');
  const back = $('line-back');
  const rows = new Map();  // id -> {tr, cells}
  let timer = 0;

  function put(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function newRow(id) {
    const link = el('a', { href: devicePage(id), className: 'line-name' });
    const cells = {
      link,
      location: el('span', { className: 'line-location muted' }),
      // The labels head the cells on a phone, where each row is a card.
      id: el('td', { className: 'num', 'data-label': 'ID' }),
      model: el('td'),
      state: el('span', { className: 'badge' }),
      temp: el('td', { className: 'num' }),
      hum: el('td', { className: 'num' }),
      relay1: el('span', { className: 'pill' }),
      relay2: el('span', { className: 'pill' }),
      error: el('td', { className: 'line-error', 'data-label': 'Last error' }),
      age: el('td', { className: 'num', 'data-label': 'Read' }),
    };
    const tr = el('tr', {}, [
      el('th', { scope: 'row' }, [link, cells.location]),
      cells.id, cells.model, el('td', {}, [cells.state]), cells.temp, cells.hum,
      el('td', { className: 'line-relays' }, [cells.relay1, cells.relay2]),
      cells.error, cells.age,
    ]);
    return { tr, cells };
  }

  function renderRelay(node, label, value, known) {
    const on = known && value === 'ON';
    const off = known && value === 'OFF';
    put(node, label + ' ' + (on || off ? value : DASH));
    node.className = 'pill' + (on ? ' pill-on' : off ? ' pill-off' : '');
  }

  function renderRow(row, device, now) {
    const c = row.cells;
    const status = device.status;
    put(c.link, device.name || 'Device ' + device.id);
    put(c.location, device.location);
    c.location.hidden = !device.location;
    put(c.id, String(device.id) + (device.default ? ' (default)' : ''));
    put(c.model, device.model || DASH);
    const [tone, word] = linkOf(status);
    put(c.state, word);
    c.state.className = 'badge badge-' + tone;
    // Readings the program still keeps are shown, greyed, during an outage.
    const readings = status ? status.readings : null;
    const [temp, hum] = readingTexts(readings);
    put(c.temp, temp);
    put(c.hum, hum);
    renderRelay(c.relay1, 'R1', readings && readings.stateRe1, !!readings);
    renderRelay(c.relay2, 'R2', readings && readings.stateRe2, !!readings);
    row.tr.classList.toggle('is-stale', tone !== 'live');
    const error = status && status.lastError
      ? (status.lastErrorAt ? clock(status.lastErrorAt, true) + ' ' : '') + status.lastError : DASH;
    put(c.error, error);
    put(c.age, freshnessOf(status, now));
  }

  function render(line) {
    const now = Date.now();
    const devices = line.devices || [];
    const onPage = api.device === '' || devices.some((d) => String(d.id) === api.device);
    const shown = api.device === '' ? devices.length > 1 : !onPage;
    section.hidden = !shown;
    back.hidden = api.device === '';
    note.hidden = onPage;
    if (!onPage) {
      put(note, 'The program polls no device with ID ' + api.device + ' on this line. Pick one of the devices below.');
    }
    // The rows follow the line while hidden too, ready when a second device comes.
    put($('line-port'), line.port ? 'on ' + line.port : '');
    const seen = new Set();
    devices.forEach((device, k) => {
      seen.add(device.id);
      let row = rows.get(device.id);
      if (!row) {
        row = newRow(device.id);
        rows.set(device.id, row);
      }
      renderRow(row, device, now);
      // In the program's order (the default device first), moving only what moved.
      if (body.children[k] !== row.tr) body.insertBefore(row.tr, body.children[k] || null);
    });
    for (const [id, row] of rows) {
      if (!seen.has(id)) {
        row.tr.remove();
        rows.delete(id);
      }
    }
    return shown;
  }

  // One request at a time: a poll asked for meanwhile follows it at once.
  let asking = false;
  let askAgain = false;

  function poll() {
    if (asking) {
      askAgain = true;
      return;
    }
    asking = true;
    window.clearTimeout(timer);
    let shown = !section.hidden;
    api.devices().then((line) => {
      state.line = line;
      state.emit('line', line);
      shown = render(line);
    }).catch(() => {
      // A program without the line's list: the page is the one device's, as before.
    }).then(() => {
      asking = false;
      if (askAgain) {
        askAgain = false;
        poll();
      } else {
        timer = window.setTimeout(poll, shown ? SHOWN_MS : HIDDEN_MS);
      }
    });
  }

  // A panel that changed the line (a name set) asks for it at once.
  state.on('line-changed', poll);
  poll();
}
