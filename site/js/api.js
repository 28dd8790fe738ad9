// Every request the page makes to the program: the time-out, the login's
// token on each change, the replies as {status, text, writeId}, and a request
// refused under a session the page has just replaced asked again.
const REQUEST_TIMEOUT_MS = 4000;

function form(fields) {
  return Object.entries(fields).map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');
}

// The device a page is about: the `id` of its own address ('?id=5'), as
// typed, or '' for the default device (no id, or an empty one). The program
// judges the id: a bad one is refused on every request, never taken for the
// default device.
export function pageDevice(search) {
  const id = new URLSearchParams(search).get('id');
  return id === null ? '' : id;
}

// `url` with the page's device in its query (none for the default device).
export function withDevice(url, device) {
  if (device === '') return url;
  return url + (url.includes('?') ? '&' : '?') + 'id=' + encodeURIComponent(device);
}

// A form of texts the program keeps in Latin-1: each character one byte,
// percent-encoded. Null when a text holds a character beyond Latin-1.
export function latin1Form(fields) {
  const parts = [];
  for (const [k, v] of Object.entries(fields)) {
    let text = '';
    for (const ch of String(v)) {
      const code = ch.codePointAt(0);
      if (code > 0xff) return null;
      text += /[A-Za-z0-9._~-]/.test(ch) ? ch : '%' + (code < 16 ? '0' : '') + code.toString(16).toUpperCase();
    }
    parts.push(k + '=' + text);
  }
  return parts.join('&');
}

// A reply's text in the charset its type names: the program's texts
// (device names among them) come in Latin-1, which text() would take for UTF-8.
function decodeText(buffer, contentType) {
  const charset = /charset=([^;\s]+)/i.exec(contentType || '');
  try {
    return new TextDecoder(charset ? charset[1] : 'utf-8').decode(buffer);
  } catch (e) {
    return new TextDecoder('utf-8').decode(buffer);  // a charset the browser does not know
  }
}

// `device`: pageDevice() of the page; every request about one device names it.
export function createApi(device = '') {
  const one = (url) => withDevice(url, device);
  // The session's write token from the login reply; kept in memory only, so a
  // reload asks for the password again before the next change.
  let token = '';

  // Each login and password change makes a new session and ends the others.
  // A request sent before that may be refused (403) with the old session
  // after the page already has its new one: it is asked again, not taken as
  // the end of the page's session.
  let generation = 0;
  let sessionMade = Promise.resolve();

  function send(method, url, body, contentType) {
    const ctl = new AbortController();
    const timer = window.setTimeout(() => ctl.abort(), REQUEST_TIMEOUT_MS);
    const init = { method, cache: 'no-store', signal: ctl.signal, credentials: 'same-origin' };
    if (body !== undefined) {
      init.body = body;
      init.headers = { 'Content-Type': contentType || 'application/x-www-form-urlencoded' };
      // Every change carries the login's token: the cookie alone is not enough.
      if (token) init.headers['X-ZOL-Token'] = token;
    }
    return fetch(url, init)
      .then((res) => res.arrayBuffer().then((body) => ({
        status: res.status,
        text: decodeText(body, res.headers.get('Content-Type')),
        writeId: res.headers.get('X-ZOL-Write-Id'),
      })))
      .finally(() => window.clearTimeout(timer));
  }

  function request(method, url, body, contentType) {
    const sentIn = generation;
    return send(method, url, body, contentType).then((r) => {
      if (r.status !== 403) return r;
      // A refused request was not carried out, so it can be sent again.
      return sessionMade.then(() => (sentIn !== generation ? request(method, url, body, contentType) : r));
    });
  }

  // A login or password change in flight: the requests refused meanwhile wait for it.
  function newSession(sent) {
    generation++;
    sessionMade = sent.catch(() => {}).then(() => { generation++; });
    return sent;
  }

  function getJson(url) {
    return request('GET', url).then((r) => {
      if (r.status !== 200) throw new Error(url + ' answered ' + r.status);
      return JSON.parse(r.text);
    });
  }

  const post = (url, body) => request('POST', url, body);

  return {
    // The page's device: '' for the default device, else the id as the page's address gives it.
    device,
    setToken(t) { token = t ? String(t) : ''; },

    // Readings, the link and the device's settings.
    readings: () => getJson(one('/get_temp_hum.cgi')),
    status: () => request('GET', one('/status.cgi')),
    settings: () => getJson(one('/get_init_temp_data.cgi')),
    displaySets: () => getJson(one('/display_sets.cgi')),
    fields: () => getJson('/fields.cgi'),
    // The fate of changes, by the write's own id (the entries name their device).
    writes: () => getJson('/writes.cgi'),
    setData: (key, text) => post(one('/setdata.cgi'), key + ':' + text),
    setDisplay: (set, key, text) => post(one('/setdisplay.cgi'), form({ set, key, value: text })),

    // The devices of the line, and this page's device's name and location.
    devices: () => getJson('/devices.cgi'),
    // Null when a text holds a character beyond Latin-1 (nothing sent).
    setDeviceName(name, location) {
      const body = latin1Form({ name, location });
      return body === null ? null : post(one('/device_name.cgi'), body);
    },

    // The stored history and the line's counters.
    history: (from, to, points) => getJson(one('/history.cgi?from=' + from + '&to=' + to + '&points=' + points)),
    // Whether the program keeps a history at all.
    keepsHistory() {
      const now = Date.now();
      return request('GET', one('/history.cgi?from=' + (now - 1000) + '&to=' + now + '&points=1')).then((r) => r.status === 200);
    },
    historyCsvUrl: (from, to) => one('/history.cgi?from=' + from + '&to=' + to + '&format=csv'),
    traffic: () => getJson('/traffic.cgi'),
    resetTraffic: () => post('/traffic_reset.cgi', ''),

    // Login and password.
    login: (password) => newSession(send('POST', '/password.cgi', 'psw:' + password)),
    changePassword: (current, password, again) =>
      newSession(send('POST', '/setpassword.cgi', 'oldpsw:' + current + '&newpsw:' + password + '&again:' + again)),
    passwordState: () => getJson('/password_state.cgi'),

    // The Connection console, which the program answers only with a session.
    consoleView: () => request('GET', '/console.cgi'),
    log: (after) => request('GET', '/log.cgi?after=' + after),
    consoleAction: (what, fields) => post('/' + what + '.cgi', fields ? form(fields) : ''),
    // The whole line's jobs, one at a time: a scan of ids first..last, a new
    // device moved from its factory address (`id` '': the lowest free one).
    lineScan: (first, last, timeout) => post('/line_scan.cgi', form({ first, last, timeout })),
    commission: (factory, id) => post('/commission.cgi', form({ factory, id })),
    lineJob: () => request('GET', '/line_job.cgi'),
    cancelLineJob: () => post('/line_job_cancel.cgi', ''),

    // Parameter files, of the page's device.
    settingsFile() {
      return fetch(one('/settings_file.cgi'), { cache: 'no-store', credentials: 'same-origin' }).then((res) => {
        if (res.status !== 200) return res.text().then((text) => ({ status: res.status, text }));
        const found = /filename="([^"]+)"/.exec(res.headers.get('Content-Disposition') || '');
        return res.blob().then((blob) => ({ status: 200, blob, name: found ? found[1] : 'zol-settings.json' }));
      });
    },
    checkSettings: (text) => request('POST', one('/settings_check.cgi'), text, 'application/json'),
    // `lineKeys`: the keys of the device's place on the line to write too; the program leaves out the others.
    applySettings: (text, lineKeys) => request('POST', one('/settings_apply.cgi' +
      (lineKeys.length ? '?line_keys=' + encodeURIComponent(lineKeys.join(',')) : '')), text, 'application/json'),
    applyState: () => request('GET', '/settings_apply.cgi'),
  };
}
