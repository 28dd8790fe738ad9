/* The settings site's script. The program serves every file that is not
   .html/.css/.png/.ico as text/html in ISO-8859-1, so this stays a classic
   script in plain ASCII (non-ASCII characters are written as \u escapes). */
(function () {
  'use strict';

  var POLL_MS = 1000;
  var SETTINGS_EVERY = 5;          // ticks between settings reads when nothing is pending
  var REQUEST_TIMEOUT_MS = 4000;
  var STALE_MS = 5000;             // no decode for this long: the device is not answering
  var ERROR_MARK = 9999;           // the program's reading while the device is in error
  var MISMATCH_POLLS = 3;          // reads showing another value before we warn
  var CONFIRM_WARN_MS = 20000;     // sent but no decode since: warn, keep waiting
  var DECODE_MARGIN_MS = 150;      // a decode must be this much later than the ack to count
  var CHART_MAX_POINTS = 3600;
  var DEG = '\u00b0';
  var DASH = '\u2013';
  var ELLIPSIS = '\u2026';

  var PARITY = [[0, 'None'], [1, 'Odd'], [2, 'Even']];

  // Labels and grouping only: each key's kind, range and choices come from
  // /fields.cgi, and a key it does not list is shown as a fixed value.
  // words: the label of each choice's value; show 'set': the display set byte.
  function L(key, label, more) {
    var field = { key: key, label: label };
    var name;
    for (name in more || {}) field[name] = more[name];
    return field;
  }

  var RELAY_FUNC_1 = { 0: 'Thermostat', 1: 'Hygrostat', 2: 'Manual' };
  var RELAY_FUNC_2 = { 0: 'Thermostat', 1: 'Hygrostat', 3: 'Manual' };

  var GROUPS = [
    { id: 'g-display', title: 'Display', fields: [
      L('display_mode', 'Display set in use', { show: 'set' }),
      L('brmode', 'Brightness mode', { words: { 0: 'Direct', 1: 'Auto' } }),
      L('brlevel', 'Brightness level'),
      L('bicolor', 'Bicolour')
    ] },
    { id: 'g-unit', title: 'Unit', fields: [
      L('tunit', 'Temperature unit', { words: { 0: 'Celsius', 1: 'Fahrenheit' } })
    ] },
    { id: 'g-tpage', title: 'Temperature page', perSet: true, fields: [
      L('offset', 'Offset'), L('uplimit', 'Upper limit'), L('lolimit', 'Lower limit'),
      L('dspcolor', 'Display colour'), L('colortemp', 'Colour'),
      L('nuoflevelcoltemp', 'Colour levels'), L('blinkdisplay', 'Blink')
    ] },
    { id: 'g-hpage', title: 'Humidity page', perSet: true, fields: [
      L('offsetHu', 'Offset'), L('uplimitHu', 'Upper limit'), L('lolimitHu', 'Lower limit'),
      L('dspcolorHu', 'Display colour'), L('colortempHu', 'Colour'),
      L('nuoflevelcolhum', 'Colour levels'), L('blinkdisplayHu', 'Blink')
    ] },
    { id: 'g-relay1', title: 'Relay 1', fields: [
      L('relay1_OnOff', 'On/off setting'), L('rele1_func', 'Function', { words: RELAY_FUNC_1 }),
      L('relay1On', 'Switch-on point'), L('relay1Off', 'Switch-off point')
    ] },
    { id: 'g-relay2', title: 'Relay 2', fields: [
      L('relay2_OnOff', 'On/off setting'), L('rele2_func', 'Function', { words: RELAY_FUNC_2 }),
      L('relay2On', 'Switch-on point'), L('relay2Off', 'Switch-off point')
    ] },
    { id: 'g-sens1', title: 'Sensor 1', fields: [
      L('sens1_connect', 'Connection'), L('sens1_id', 'Modbus ID'), L('sens1_function', 'Function'),
      L('sens1_temp_addr', 'Temperature register'), L('sens1_hum_addr', 'Humidity register')
    ] },
    { id: 'g-sens2', title: 'Sensor 2', fields: [
      L('sens2_connect', 'Connection'), L('sens2_id', 'Modbus ID'), L('sens2_function', 'Function'),
      L('sens2_temp_addr', 'Temperature register'), L('sens2_hum_addr', 'Humidity register')
    ] },
    { id: 'g-sline', title: 'Sensor line (both sensors)', fields: [
      L('sens_bdrate', 'Baud rate code'), L('sens_parity', 'Parity'), L('sens_stop_bit', 'Stop bits')
    ] },
    { id: 'g-rs485', title: 'RS-485 port', fields: [
      L('addr_rs485', 'Modbus address'), L('rs485_bdrate', 'Baud rate code'),
      L('rs485_parity', 'Parity'), L('rs485_stop_bit', 'Stop bits')
    ] },
    { id: 'g-usb', title: 'USB port', fields: [
      L('usb_bdrate', 'Baud rate code'), L('usb_parity', 'Parity'), L('usb_stop_bit', 'Stop bits')
    ] }
  ];

  // The site's kinds, after how the program converts each key (/fields.cgi's kind):
  // int: a 16-bit register; byte: the low byte; parity: 0/1/2 written as N/O/E;
  // connect: a byte where 1 is stored as 3; word: a fixed word, read back as
  // its code; set: the display set byte; fixed: not written.
  var KINDS = { integer: 'int', byte: 'byte', parity: 'parity', connect: 'connect', choice: 'word' };

  // Gives each labelled field the kind, range and choices /fields.cgi tells.
  function applyFields(list) {
    var byKey = {};
    list.forEach(function (d) { byKey[d.key] = d; });
    GROUPS.forEach(function (g) {
      g.fields.forEach(function (field) {
        var d = byKey[field.key];
        if (!d || !KINDS[d.kind]) {
          field.kind = 'fixed';
          return;
        }
        field.kind = field.show === 'set' ? 'set' : KINDS[d.kind];
        field.min = d.min;
        field.max = d.max;
        if (field.kind === 'parity') field.options = PARITY;
        if (field.kind === 'connect') field.hint = '1 is stored as 3';
        if (field.kind === 'word') {
          // [shown text, code, text sent]: an empty word takes any other text, the label here.
          field.options = (d.choices || []).map(function (c) {
            var text = (field.words && field.words[c.value]) || c.word || 'Code ' + c.value;
            return [text, c.value, c.word || text];
          });
        }
      });
    });
  }

  var STATE_TEXT = {
    'scanning': ['wait', 'Scanning ports', 'The program is looking for serial ports.'],
    'waiting for Search': ['wait', 'Waiting for Search', 'Pick the port and press Search in the program\'s window.'],
    'searching': ['wait', 'Searching', 'The program is searching for the device on the port.'],
    'waiting for Start': ['wait', 'Waiting for Start', 'Press Start in the program\'s window to begin reading the device.'],
    'reconnecting': ['gone', 'Device not answering', 'The program lost the device and is trying to reach it again.'],
    'ended': ['gone', 'Link ended', 'The program has stopped talking to the device. Restart the program to reconnect.']
  };

  // ---------------------------------------------------------------- helpers

  function $(id) { return document.getElementById(id); }

  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    var name;
    if (attrs) {
      for (name in attrs) {
        if (!Object.prototype.hasOwnProperty.call(attrs, name)) continue;
        if (name === 'text') node.textContent = attrs[name];
        else if (name === 'className') node.className = attrs[name];
        else node.setAttribute(name, attrs[name]);
      }
    }
    (children || []).forEach(function (c) { if (c) node.appendChild(c); });
    return node;
  }

  function setText(id, text) {
    var node = $(id);
    if (node.textContent !== text) node.textContent = text;
  }

  function announce(text) {
    var node = $('announce');
    node.textContent = '';
    window.setTimeout(function () { node.textContent = text; }, 30);
  }

  function request(method, url, body) {
    var ctl = new AbortController();
    var timer = window.setTimeout(function () { ctl.abort(); }, REQUEST_TIMEOUT_MS);
    var init = { method: method, cache: 'no-store', signal: ctl.signal, credentials: 'same-origin' };
    if (body !== undefined) {
      init.body = body;
      init.headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
    }
    return fetch(url, init).then(function (res) {
      return res.text().then(function (text) { return { status: res.status, text: text }; });
    }).finally(function () { window.clearTimeout(timer); });
  }

  function getJson(url) {
    return request('GET', url).then(function (r) {
      if (r.status !== 200) throw new Error(url + ' answered ' + r.status);
      return JSON.parse(r.text);
    });
  }

  function tenths(raw) {
    return (raw / 10).toFixed(1).replace('-', '\u2212');
  }

  function optionText(field, code) {
    var i;
    for (i = 0; i < field.options.length; i++) {
      if (field.options[i][0] === code || field.options[i][1] === code) {
        return field.kind === 'parity' ? field.options[i][1] : field.options[i][0];
      }
    }
    return 'code ' + code;
  }

  function describeValue(field, value) {
    if (field.kind === 'word' || field.kind === 'parity') return optionText(field, value);
    if (field.kind === 'set') return 'set ' + value;
    return String(value);
  }

  // -------------------------------------------------------------- state

  var fields = {};        // key -> field descriptor with its DOM nodes
  var settings = null;    // last settings reply
  var status = null;      // last status reply (null when the program has none)
  var statusAt = 0;       // performance.now() when status was read
  var live = null;
  var tickCount = 0;
  var settingsDue = true;
  var unlocked = false;
  var linkKind = 'wait';
  var hadData = false;
  var samples = [];       // {t, temp, hum}; temp/hum null for gaps
  var pending = {};       // key -> {text, expected, state, ackAt, mismatches, reads}

  // -------------------------------------------------------- settings UI

  function buildControl(field) {
    var id = 'f-' + field.key;
    var ctrl;
    if (field.kind === 'word' || field.kind === 'parity') {
      ctrl = el('select', { id: id });
      field.options.forEach(function (o) {
        var value = field.kind === 'parity' ? o[0] : o[1];
        var text = field.kind === 'parity' ? o[0] + ' ' + DASH + ' ' + o[1] : o[0];
        ctrl.appendChild(el('option', { value: String(value), text: text }));
      });
    } else if (field.kind === 'set') {
      ctrl = el('select', { id: id });
      [0, 1, 2].forEach(function (n) {
        ctrl.appendChild(el('option', { value: String(n), text: 'Set ' + n }));
      });
    } else {
      ctrl = el('input', {
        id: id, type: 'number', inputmode: 'numeric', step: '1',
        min: String(field.min), max: String(field.max), autocomplete: 'off'
      });
    }
    ctrl.setAttribute('aria-describedby', 'm-' + field.key + ' k-' + field.key);
    return ctrl;
  }

  function buildField(field) {
    fields[field.key] = field;
    var keyNode = el('code', { className: 'key', id: 'k-' + field.key, text: field.key });
    if (field.kind === 'fixed') {
      field.out = el('output', { id: 'f-' + field.key, className: 'fixed-value', text: DASH });
      var fixedLabel = el('span', { className: 'field-label', id: 'l-' + field.key, text: field.label });
      field.out.setAttribute('aria-labelledby', 'l-' + field.key);
      field.row = el('div', { className: 'field field-fixed', 'data-key': field.key }, [
        el('div', { className: 'field-name' }, [fixedLabel, keyNode]),
        el('div', { className: 'control' }, [field.out])
      ]);
      return field.row;
    }
    field.ctrl = buildControl(field);
    field.msg = el('p', { className: 'field-msg', id: 'm-' + field.key });
    if (field.hint) field.msg.setAttribute('data-hint', field.hint);
    field.msg.textContent = field.hint || '';
    field.row = el('div', { className: 'field', 'data-key': field.key }, [
      el('div', { className: 'field-name' }, [
        el('label', { 'for': field.ctrl.id, className: 'field-label', text: field.label }),
        keyNode
      ]),
      el('div', { className: 'control' }, [field.ctrl]),
      field.msg
    ]);
    wireControl(field);
    return field.row;
  }

  function buildGroups() {
    var host = $('groups');
    GROUPS.forEach(function (g) {
      var legend = el('legend', {}, [el('span', { text: g.title })]);
      if (g.perSet) {
        g.setNote = el('span', { className: 'set-note' });
        legend.appendChild(g.setNote);
      }
      var fs = el('fieldset', { id: g.id, className: 'group', disabled: '' }, [legend]);
      g.fields.forEach(function (f) { fs.appendChild(buildField(f)); });
      g.node = fs;
      host.appendChild(fs);
    });
  }

  // ------------------------------------------------------ values in UI

  function setControlValue(field, value) {
    var ctrl = field.ctrl;
    if (ctrl.tagName === 'SELECT') {
      var v = String(value);
      var found = false;
      var i;
      for (i = 0; i < ctrl.options.length; i++) {
        if (ctrl.options[i].value === v && !ctrl.options[i].hasAttribute('data-other')) found = true;
      }
      var other = ctrl.querySelector('option[data-other]');
      if (!found) {
        // The device holds a code none of our choices means: show it, don't hide it.
        if (!other) {
          other = el('option', { 'data-other': '', disabled: '' });
          ctrl.appendChild(other);
        }
        other.value = v;
        other.textContent = field.kind === 'set' ? 'Value ' + v + ' (uses set 0)' : 'Other (code ' + v + ')';
      } else if (other) {
        ctrl.removeChild(other);
      }
      ctrl.value = v;
    } else {
      ctrl.value = String(value);
    }
    field.shown = value;
    field.row.classList.remove('is-out');
  }

  function isEditing(field) {
    if (document.activeElement !== field.ctrl) return false;
    return field.ctrl.value !== String(field.shown);
  }

  function renderSettings() {
    if (!settings) return;
    Object.keys(fields).forEach(function (key) {
      var field = fields[key];
      var value = settings[key];
      if (value === undefined) return;
      if (field.kind === 'fixed') {
        field.out.textContent = String(value);
        return;
      }
      var p = pending[key];
      if (p && (p.state === 'sending' || p.state === 'sent' || p.state === 'login')) return;
      if (isEditing(field)) return;
      setControlValue(field, value);
    });
    var mode = settings.display_mode;
    var set = mode === 1 || mode === 2 ? mode : 0;
    GROUPS.forEach(function (g) {
      if (g.setNote) g.setNote.textContent = ' ' + DASH + ' display set ' + set;
    });
    setText('dev-model', settings.model || DASH);
    setText('dev-firmware', settings.firmware || DASH);
    setText('hdr-model', settings.model || 'Device');
  }

  function setMsg(field, text, tone) {
    field.msg.textContent = text || field.msg.getAttribute('data-hint') || '';
    field.msg.className = 'field-msg' + (tone ? ' msg-' + tone : '');
    field.row.classList.toggle('is-busy', tone === 'busy');
  }

  function updateDisabled() {
    var modePending = pending.display_mode &&
      (pending.display_mode.state === 'sending' || pending.display_mode.state === 'sent');
    GROUPS.forEach(function (g) {
      if (!g.node) return;  // not built yet
      var loading = g.perSet && modePending;
      g.node.disabled = !unlocked || loading;
      g.node.classList.toggle('loading', !!loading);
      if (g.perSet && loading) g.setNote.textContent = ' ' + DASH + ' loading set ' + pending.display_mode.expected + ELLIPSIS;
    });
    document.body.classList.toggle('unlocked', unlocked);
    $('lock-btn').textContent = unlocked ? 'Lock editing' : 'Log in to edit';
    $('lock-note').textContent = unlocked
      ? 'Editing is unlocked. Each change is written to the device at once.'
      : 'Editing is locked. Log in to change the device\'s settings.';
  }

  // ------------------------------------------------------------ changes

  function expectedFor(field, text) {
    if (field.kind === 'word') {
      var i;
      for (i = 0; i < field.options.length; i++) if (field.options[i][2] === text) return field.options[i][1];
      return null;
    }
    var n = Number(text);
    if (field.kind === 'connect' && n === 1) return 3;
    return n;
  }

  function sameRegisterValue(field, got, expected) {
    // An int row is one 16-bit register: -1 and 65535 are the same bits.
    if (field.kind === 'int') return ((got - expected) % 65536 + 65536) % 65536 === 0;
    return got === expected;
  }

  function commit(field) {
    if (!unlocked) return;
    window.clearTimeout(field.debounce);
    var ctrl = field.ctrl;
    var text;
    if (ctrl.tagName === 'SELECT') {
      var opt = ctrl.options[ctrl.selectedIndex];
      if (!opt || opt.hasAttribute('data-other')) return;
      text = field.kind === 'word' ? field.options[ctrl.selectedIndex][2] : opt.value;
    } else {
      if (ctrl.validity.badInput || ctrl.value.trim() === '') {
        setMsg(field, 'Enter a whole number.', 'bad');
        return;
      }
      text = ctrl.value.trim();
      // "007", "+5" and "1e3" are numbers the browser accepts; send them as the program reads integers.
      if (Number.isSafeInteger(Number(text))) text = String(Number(text));
    }
    var expected = expectedFor(field, text);
    var p = pending[field.key];
    if (!p && field.shown !== undefined && sameRegisterValue(field, field.shown, expected) &&
        String(field.shown) === String(expected)) {
      return;  // nothing changed
    }
    send(field, text, expected);
  }

  function send(field, text, expected) {
    var p = { text: text, expected: expected, state: 'sending', ackAt: 0, mismatches: 0, reads: 0 };
    pending[field.key] = p;
    field.row.classList.remove('is-bad');
    setMsg(field, 'Sending ' + ELLIPSIS, 'busy');
    updateDisabled();
    request('POST', '/setdata.cgi', field.key + ':' + text).then(function (r) {
      if (pending[field.key] !== p) return;
      if (r.status === 200) {
        p.state = 'sent';
        p.ackAt = performance.now();
        settingsDue = true;
        setMsg(field, 'Sent ' + describeValue(field, expected) + ' ' + DASH + ' waiting for the device' + ELLIPSIS, 'busy');
        updateDisabled();
      } else if (r.status === 403) {
        p.state = 'login';
        setMsg(field, 'Not sent: your session has ended. Log in again to send it.', 'warn');
        lock();
        openLogin('Your session has ended. Log in again; your change will then be sent.');
      } else {
        refuse(field, 'Refused: ' + (r.text.trim() || ('the program answered ' + r.status)) + '');
      }
    }).catch(function () {
      if (pending[field.key] !== p) return;
      refuse(field, 'Not sent: the program did not answer.');
    });
  }

  function refuse(field, message) {
    delete pending[field.key];
    setMsg(field, message, 'bad');
    field.row.classList.add('is-bad');
    if (settings && settings[field.key] !== undefined) setControlValue(field, settings[field.key]);
    announce(field.label + ': ' + message);
    updateDisabled();
  }

  // Called after each settings read that followed a status read.
  function checkPending() {
    var now = performance.now();
    var decodeAt = status && status.msSinceDecode !== null && status.msSinceDecode !== undefined
      ? statusAt - status.msSinceDecode : -Infinity;
    Object.keys(pending).forEach(function (key) {
      var p = pending[key];
      var field = fields[key];
      if (p.state !== 'sent') return;
      p.reads++;
      // The program sets its copy at once; only a decode after the write is the device's word.
      var decoded = status
        ? status.queuedWrites === 0 && decodeAt > p.ackAt + DECODE_MARGIN_MS
        : p.reads >= 2;
      if (!decoded) {
        if (now - p.ackAt > CONFIRM_WARN_MS) {
          setMsg(field, 'Sent ' + describeValue(field, p.expected) + ', but the device has not confirmed it yet.', 'warn');
        }
        return;
      }
      var got = settings[key];
      if (sameRegisterValue(field, got, p.expected)) {
        delete pending[key];
        setControlValue(field, got);
        setMsg(field, 'Confirmed by the device.', 'ok');
        field.row.classList.remove('is-bad');
        if (key === 'display_mode') announce('Display set ' + got + ' loaded.');
        else announce(field.label + ' confirmed.');
      } else if (++p.mismatches >= MISMATCH_POLLS) {
        delete pending[key];
        setControlValue(field, got);
        setMsg(field, 'The device kept ' + describeValue(field, got) + ' (sent ' +
          describeValue(field, p.expected) + ').', 'warn');
        announce(field.label + ': the device kept ' + describeValue(field, got) + '.');
      }
    });
    updateDisabled();
  }

  function wireControl(field) {
    var ctrl = field.ctrl;
    if (ctrl.tagName === 'SELECT') {
      ctrl.addEventListener('change', function () { commit(field); });
      return;
    }
    ctrl.addEventListener('change', function () {
      // Spin buttons fire a change per click: wait until they rest.
      window.clearTimeout(field.debounce);
      if (document.activeElement === ctrl) {
        field.debounce = window.setTimeout(function () { commit(field); }, 700);
      } else {
        commit(field);
      }
    });
    ctrl.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        commit(field);
      } else if (ev.key === 'Escape' && field.shown !== undefined) {
        window.clearTimeout(field.debounce);
        setControlValue(field, field.shown);
      }
    });
    ctrl.addEventListener('input', function () {
      var n = Number(ctrl.value);
      var bad = ctrl.value !== '' && (!Number.isInteger(n) || n < Number(ctrl.min) || n > Number(ctrl.max));
      field.row.classList.toggle('is-out', bad);
    });
  }

  // -------------------------------------------------------------- login

  function openLogin(reason) {
    var dlg = $('login');
    $('login-reason').textContent = reason || 'Enter the configurator\'s password to unlock editing.';
    $('login-error').textContent = '';
    $('login-pw').value = '';
    if (!dlg.open) dlg.showModal();
    $('login-pw').focus();
  }

  function lock() {
    unlocked = false;
    updateDisabled();
  }

  function wireLogin() {
    $('lock-btn').addEventListener('click', function () {
      if (unlocked) {
        lock();
        announce('Editing locked.');
      } else {
        openLogin();
      }
    });
    $('login-cancel').addEventListener('click', function () { $('login').close(); });
    $('login-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      var pw = $('login-pw').value;
      var button = $('login-submit');
      button.disabled = true;
      $('login-error').textContent = '';
      request('POST', '/password.cgi', 'psw:' + pw).then(function (r) {
        var answer = null;
        try { answer = JSON.parse(r.text).pswAnswer; } catch (e) { answer = null; }
        if (r.status === 200 && answer === 'yes') {
          unlocked = true;
          $('login').close();
          updateDisabled();
          announce('Editing unlocked.');
          resendAfterLogin();
        } else if (r.status === 200 && answer === 'no') {
          $('login-error').textContent = 'Wrong password. Try again.';
          $('login-pw').select();
        } else {
          $('login-error').textContent = 'The program refused the login (' + r.status + ').';
        }
      }).catch(function () {
        $('login-error').textContent = 'The program did not answer. Is it still running?';
      }).finally(function () { button.disabled = false; });
    });
  }

  function resendAfterLogin() {
    Object.keys(pending).forEach(function (key) {
      var p = pending[key];
      if (p.state === 'login') send(fields[key], p.text, p.expected);
    });
  }

  // ------------------------------------------------------ link and live

  function deriveLink(liveOk, statusOk) {
    if (!liveOk && !statusOk) {
      return ['off', 'Program not answering', 'The configurator program does not answer. Is it still running?'];
    }
    if (status) {
      var known = STATE_TEXT[status.state];
      if (known) return known;
      if (status.msSinceDecode === null || status.msSinceDecode === undefined) {
        return ['wait', 'Waiting for data', 'The program has not read the device yet.'];
      }
      if (status.msSinceDecode > STALE_MS) {
        return ['gone', 'Device not answering', 'No fresh data for ' + Math.round(status.msSinceDecode / 1000) + ' s.'];
      }
    }
    if (live && (live.temperature === ERROR_MARK || live.humidity === ERROR_MARK)) {
      return ['gone', 'Device error', 'The program reports an error on the line.'];
    }
    if (!liveOk) return ['gone', 'No readings', 'The program did not send the readings.'];
    return ['live', 'Live', ''];
  }

  function renderLink(link) {
    linkKind = link[0];
    var badge = $('link-badge');
    badge.textContent = link[1];
    badge.className = 'badge badge-' + link[0];
    document.body.classList.toggle('stale', link[0] !== 'live');
    var banner = $('banner');
    if (link[0] === 'live') {
      banner.hidden = true;
    } else {
      // An unanswered program has no current error to tell; its last one may be long gone.
      var extra = status && status.lastError && link[0] !== 'off' ? ' Last error: ' + status.lastError : '';
      if (link[0] === 'wait' && !hadData) extra = '';
      setText('banner-title', link[1] + '.');
      setText('banner-text', link[2] + extra + (hadData ? ' The values shown are the last ones read.' : ''));
      banner.className = 'banner banner-' + link[0];
      banner.hidden = false;
    }
    setText('dev-state', link[1]);
  }

  function renderLive() {
    if (!live) return;
    var unit = live.tunit === 1 ? DEG + 'F' : DEG + 'C';
    setText('temp-unit', unit);
    setText('chart-unit', unit);
    var fresh = linkKind === 'live';
    if (!hadData) {
      setText('temp-value', DASH);
      setText('hum-value', DASH);
    } else {
      setText('temp-value', live.temperature === ERROR_MARK ? DASH : tenths(live.temperature));
      setText('hum-value', live.humidity === ERROR_MARK ? DASH : tenths(live.humidity));
    }
    renderRelay('relay1-state', hadData ? live.stateRe1 : '');
    renderRelay('relay2-state', hadData ? live.stateRe2 : '');
    $('live').classList.toggle('is-stale', !fresh);
  }

  function renderRelay(id, state) {
    var node = $(id);
    var on = state === 'ON';
    node.textContent = state === 'ON' || state === 'OFF' ? state : DASH;
    node.className = 'pill' + (on ? ' pill-on' : state === 'OFF' ? ' pill-off' : '');
  }

  function renderStatus(statusOk) {
    if (!status) {
      ['dev-port', 'dev-id', 'dev-line', 'dev-age', 'dev-queue'].forEach(function (id) { setText(id, DASH); });
      setText('dev-error', statusOk ? 'none' : DASH);
      return;
    }
    var parity = ['N', 'O', 'E'][status.parity] || '?';
    var stop = ['1', '1.5', '2'][status.stopBits] || '?';
    setText('dev-port', status.port || DASH);
    setText('dev-id', status.id ? String(status.id) : DASH);
    setText('dev-line', status.baud ? status.baud + ' baud, ' + status.dataBits + parity + stop : DASH);
    setText('hdr-id', status.id ? DASH + ' ID ' + status.id + (status.port ? ' on ' + status.port : '') : '');
    var age = status.msSinceDecode;
    if (!statusOk) {
      setText('dev-age', DASH);
      setText('dev-queue', DASH);
    } else {
      setText('dev-age', age === null || age === undefined ? 'none yet' : (age / 1000).toFixed(1) + ' s ago');
      setText('dev-queue', String(status.queuedWrites));
    }
    setText('dev-error', status.lastError || 'none');
  }

  // ------------------------------------------------------------- poll

  function tick() {
    var started = performance.now();
    var liveOk = false;
    var statusOk = false;
    tickCount++;
    getJson('/get_temp_hum.cgi').then(function (j) {
      live = j;
      liveOk = true;
    }).catch(function () {}).then(function () {
      return request('GET', '/status.cgi').then(function (r) {
        statusOk = true;
        if (r.status === 200) {
          status = JSON.parse(r.text);
          statusAt = performance.now();
        } else {
          status = null;  // a program without the status endpoint
        }
      }).catch(function () {});
    }).then(function () {
      var link = deriveLink(liveOk, statusOk);
      // Settings read before the device's first decode hold only zeros:
      // read them again as soon as live data arrives.
      if (link[0] === 'live' && !hadData) settingsDue = true;
      if (link[0] === 'live') hadData = true;
      renderLink(link);
      renderLive();
      renderStatus(statusOk);
      addSample(link[0] === 'live' ? live : null);
      var needSettings = settingsDue || !settings || tickCount % SETTINGS_EVERY === 0 ||
        Object.keys(pending).some(function (k) { return pending[k].state === 'sent'; });
      if (!needSettings || (!liveOk && !statusOk)) return null;
      return getJson('/get_init_temp_data.cgi').then(function (j) {
        settings = j;
        settingsDue = false;
        renderSettings();
        checkPending();
      }).catch(function () {});
    }).finally(function () {
      var wait = Math.max(100, POLL_MS - (performance.now() - started));
      window.setTimeout(tick, wait);
    });
  }

  // ------------------------------------------------------------ chart

  var chartColors = null;

  function addSample(l) {
    samples.push({
      t: Date.now(),
      temp: l && l.temperature !== ERROR_MARK ? l.temperature / 10 : null,
      hum: l && l.humidity !== ERROR_MARK ? l.humidity / 10 : null
    });
    if (samples.length > CHART_MAX_POINTS) {
      // Keep the whole span since the page opened at half the detail.
      samples = samples.filter(function (s, i) { return i % 2 === 0; });
    }
    drawChart();
  }

  function niceRange(values, minSpan) {
    var lo = Math.min.apply(null, values);
    var hi = Math.max.apply(null, values);
    if (hi - lo < minSpan) {
      var mid = (hi + lo) / 2;
      lo = mid - minSpan / 2;
      hi = mid + minSpan / 2;
    }
    var raw = (hi - lo) / 4;
    var mag = Math.pow(10, Math.floor(Math.log10(raw)));
    var step = [1, 2, 2.5, 5, 10].map(function (m) { return m * mag; }).filter(function (s) { return s >= raw; })[0];
    return { lo: Math.floor(lo / step) * step, hi: Math.ceil(hi / step) * step, step: step };
  }

  function clock(t, withSeconds) {
    var d = new Date(t);
    function two(n) { return (n < 10 ? '0' : '') + n; }
    return two(d.getHours()) + ':' + two(d.getMinutes()) + (withSeconds ? ':' + two(d.getSeconds()) : '');
  }

  function drawChart() {
    var canvas = $('chart');
    var w = canvas.clientWidth;
    var h = canvas.clientHeight;
    if (!w || !h) return;
    var dpr = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    if (!chartColors) {
      var cs = getComputedStyle(document.documentElement);
      chartColors = {
        temp: cs.getPropertyValue('--temp').trim(), hum: cs.getPropertyValue('--hum').trim(),
        grid: cs.getPropertyValue('--grid').trim(), text: cs.getPropertyValue('--muted').trim()
      };
    }
    var ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.font = '11px system-ui, sans-serif';
    var pad = { l: 40, r: 40, t: 8, b: 20 };
    var temps = samples.filter(function (s) { return s.temp !== null; }).map(function (s) { return s.temp; });
    var hums = samples.filter(function (s) { return s.hum !== null; }).map(function (s) { return s.hum; });
    if (temps.length < 2 && hums.length < 2) {
      ctx.fillStyle = chartColors.text;
      ctx.textAlign = 'center';
      ctx.fillText('Collecting readings' + ELLIPSIS, w / 2, h / 2);
      return;
    }
    var t0 = samples[0].t;
    var t1 = Math.max(samples[samples.length - 1].t, t0 + 60000);
    var tr = niceRange(temps.length ? temps : [0], 1);
    var hr = niceRange(hums.length ? hums : [0], 2);
    // Both scales get as many steps as the longer one, so they share the grid lines.
    var n = Math.max(Math.round((tr.hi - tr.lo) / tr.step), Math.round((hr.hi - hr.lo) / hr.step));
    tr.hi = tr.lo + n * tr.step;
    hr.hi = hr.lo + n * hr.step;
    var pw = w - pad.l - pad.r;
    var ph = h - pad.t - pad.b;
    function x(t) { return pad.l + (t - t0) / (t1 - t0) * pw; }
    function yT(v) { return pad.t + (1 - (v - tr.lo) / (tr.hi - tr.lo)) * ph; }
    function yH(v) { return pad.t + (1 - (v - hr.lo) / (hr.hi - hr.lo)) * ph; }

    ctx.strokeStyle = chartColors.grid;
    ctx.lineWidth = 1;
    ctx.textBaseline = 'middle';
    var i;
    for (i = 0; i <= n; i++) {
      var yy = Math.round(pad.t + i / n * ph) + 0.5;
      ctx.beginPath(); ctx.moveTo(pad.l, yy); ctx.lineTo(w - pad.r, yy); ctx.stroke();
      ctx.fillStyle = chartColors.temp;
      ctx.textAlign = 'right';
      ctx.fillText(String(+(tr.hi - i * tr.step).toFixed(2)), pad.l - 6, yy);
      ctx.fillStyle = chartColors.hum;
      ctx.textAlign = 'left';
      ctx.fillText(String(+(hr.hi - i * hr.step).toFixed(2)), w - pad.r + 6, yy);
    }
    var spans = [10, 30, 60, 120, 300, 600, 900, 1800, 3600].map(function (s) { return s * 1000; });
    var tickStep = spans.filter(function (s) { return (t1 - t0) / s <= Math.max(2, pw / 90); })[0] || 3600000;
    ctx.fillStyle = chartColors.text;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    var tt;
    for (tt = Math.ceil(t0 / tickStep) * tickStep; tt <= t1; tt += tickStep) {
      if (x(tt) < pad.l + 24 || x(tt) > w - pad.r - 24) continue;  // clear of the scale labels
      ctx.fillText(clock(tt, tickStep < 60000), x(tt), h - pad.b + 5);
    }
    function line(key, y, color) {
      ctx.strokeStyle = color;
      ctx.lineWidth = 2;
      ctx.lineJoin = 'round';
      ctx.beginPath();
      var drawing = false;
      samples.forEach(function (s) {
        if (s[key] === null) { drawing = false; return; }
        if (drawing) ctx.lineTo(x(s.t), y(s[key]));
        else { ctx.moveTo(x(s.t), y(s[key])); drawing = true; }
      });
      ctx.stroke();
    }
    line('hum', yH, chartColors.hum);
    line('temp', yT, chartColors.temp);
    var minutes = Math.round((samples[samples.length - 1].t - t0) / 60000);
    setText('chart-span', minutes < 1 ? 'since ' + clock(t0, true) : 'last ' + minutes + ' min');
    var last = samples[samples.length - 1];
    canvas.setAttribute('aria-label', 'Chart of temperature and humidity since ' + clock(t0, true) +
      (last.temp !== null ? '; now ' + last.temp.toFixed(1) + ' ' + $('temp-unit').textContent +
        ' and ' + last.hum.toFixed(1) + ' % RH' : '; no live reading now'));
  }

  // ------------------------------------------------------------- start

  // The controls are built once the program has told its keys; until then
  // the readings already run.
  function loadFields() {
    getJson('/fields.cgi').then(function (list) {
      applyFields(list);
      buildGroups();
      updateDisabled();
      renderSettings();
    }).catch(function () {
      window.setTimeout(loadFields, POLL_MS);
    });
  }

  function start() {
    wireLogin();
    updateDisabled();
    window.addEventListener('resize', drawChart);
    loadFields();
    tick();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
}());
