/* The settings site's script. The program serves every file that is not
   .html/.css/.png/.ico as text/html in ISO-8859-1, so this stays a classic
   script in plain ASCII (non-ASCII characters are written as \u escapes). */
(function () {
  'use strict';

  var U = window.ZolUnits;
  var POLL_MS = 1000;
  var SETTINGS_EVERY = 5;          // ticks between settings reads when nothing is pending
  var REQUEST_TIMEOUT_MS = 4000;
  var STALE_MS = 5000;             // live, but no fresh reading for this long: not live
  var ERROR_MARK = 9999;           // the program's reading while the device is in error
  var MISMATCH_POLLS = 3;          // reads showing another value before we warn
  var CONFIRM_WARN_MS = 20000;     // sent but no decode since: warn, keep waiting
  var DECODE_MARGIN_MS = 150;      // a decode must be this much later than the ack to count
  var FADE_MS = 4000;              // a confirmation stays this long
  var CHART_MAX_POINTS = 3600;
  var DEG = '\u00b0';
  var DASH = '\u2013';
  var MINUS = '\u2212';
  var ELLIPSIS = '\u2026';

  var PARITY = [[0, 'None'], [1, 'Odd'], [2, 'Even']];

  // Labels and grouping only: each key's kind, range and choices come from
  // /fields.cgi, and a key it does not list is shown as a fixed value.
  // words: the label of each choice's value; show 'set': the display set byte;
  // quantity: kept in tenths, 'temp' or 'hum', or 'relay1'/'relay2' for a
  // relay's points, whose quantity is the relay's function.
  function L(key, label, more) {
    var field = { key: key, label: label };
    var name;
    for (name in more || {}) field[name] = more[name];
    return field;
  }

  var RELAY_FUNC_1 = { 0: 'Thermostat', 1: 'Hygrostat', 2: 'Manual' };
  var RELAY_FUNC_2 = { 0: 'Thermostat', 1: 'Hygrostat', 3: 'Manual' };
  var TEMP = { quantity: 'temp' };
  var HUM = { quantity: 'hum' };

  var GROUPS = [
    { id: 'g-display', title: 'Display', fields: [
      L('display_mode', 'Display set in use', { show: 'set' }),
      L('brmode', 'Brightness mode', { words: { 0: 'Direct', 1: 'Auto' } }),
      L('brlevel', 'Brightness level'),
      L('tunit', 'Temperature unit', { words: { 0: 'Celsius', 1: 'Fahrenheit' } }),
      L('bicolor', 'Bicolour')
    ] },
    { id: 'g-tpage', title: 'Temperature page', perSet: true, fields: [
      L('offset', 'Offset', TEMP), L('uplimit', 'Upper limit', TEMP), L('lolimit', 'Lower limit', TEMP),
      L('dspcolor', 'Display colour'), L('colortemp', 'Colour'),
      L('nuoflevelcoltemp', 'Colour levels'), L('blinkdisplay', 'Blink')
    ] },
    { id: 'g-hpage', title: 'Humidity page', perSet: true, fields: [
      L('offsetHu', 'Offset', HUM), L('uplimitHu', 'Upper limit', HUM), L('lolimitHu', 'Lower limit', HUM),
      L('dspcolorHu', 'Display colour'), L('colortempHu', 'Colour'),
      L('nuoflevelcolhum', 'Colour levels'), L('blinkdisplayHu', 'Blink')
    ] },
    { id: 'g-relay1', title: 'Relay 1', fields: [
      L('rele1_func', 'Function', { words: RELAY_FUNC_1 }),
      L('relay1On', 'Switch-on point', { quantity: 'relay1' }),
      L('relay1Off', 'Switch-off point', { quantity: 'relay1' }),
      L('relay1_OnOff', 'On/off setting')
    ] },
    { id: 'g-relay2', title: 'Relay 2', fields: [
      L('rele2_func', 'Function', { words: RELAY_FUNC_2 }),
      L('relay2On', 'Switch-on point', { quantity: 'relay2' }),
      L('relay2Off', 'Switch-off point', { quantity: 'relay2' }),
      L('relay2_OnOff', 'On/off setting')
    ] },
    { id: 'g-sline', title: 'Sensor line (both sensors)', fields: [
      L('sens_bdrate', 'Baud rate code'), L('sens_parity', 'Parity'), L('sens_stop_bit', 'Stop bits')
    ] },
    { id: 'g-sens1', title: 'Sensor 1', fields: [
      L('sens1_connect', 'Connection'), L('sens1_id', 'Modbus ID'), L('sens1_function', 'Function'),
      L('sens1_temp_addr', 'Temperature register'), L('sens1_hum_addr', 'Humidity register')
    ] },
    { id: 'g-sens2', title: 'Sensor 2', fields: [
      L('sens2_connect', 'Connection'), L('sens2_id', 'Modbus ID'), L('sens2_function', 'Function'),
      L('sens2_temp_addr', 'Temperature register'), L('sens2_hum_addr', 'Humidity register')
    ] },
    { id: 'g-rs485', title: 'RS-485 port', fields: [
      L('addr_rs485', 'Modbus address'), L('rs485_bdrate', 'Baud rate code', { line: 'rs485' }),
      L('rs485_parity', 'Parity', { line: 'rs485' }), L('rs485_stop_bit', 'Stop bits')
    ] },
    { id: 'g-usb', title: 'USB port', fields: [
      L('usb_bdrate', 'Baud rate code', { line: 'usb' }), L('usb_parity', 'Parity', { line: 'usb' }),
      L('usb_stop_bit', 'Stop bits')
    ] }
  ];

  var LINE_NAMES = { rs485: 'RS-485 port', usb: 'USB port' };
  // Each limit and the one it must stay on the right side of.
  var LIMIT_PAIRS = {
    uplimit: { other: 'lolimit', upper: true }, lolimit: { other: 'uplimit', upper: false },
    uplimitHu: { other: 'lolimitHu', upper: true }, lolimitHu: { other: 'uplimitHu', upper: false }
  };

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
        field.perSet = !!g.perSet;
        field.group = g;
        if (!d || !KINDS[d.kind]) {
          field.kind = 'fixed';
          return;
        }
        field.kind = field.show === 'set' ? 'set' : KINDS[d.kind];
        field.min = d.min;
        field.max = d.max;
        if (field.kind === 'parity') field.options = PARITY.map(function (o) { return [o[1], o[0], String(o[0])]; });
        if (field.kind === 'set') field.options = [0, 1, 2].map(function (n) { return ['Set ' + n, n, String(n)]; });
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
    'waiting for Search': ['wait', 'Waiting for Search', 'Pick the port and press Search under Connection (after logging in) or in the program\'s window.'],
    'searching': ['wait', 'Searching', 'The program is searching for the device on the port.'],
    'waiting for Start': ['wait', 'Waiting for Start', 'Press Start under Connection (after logging in) or in the program\'s window to begin reading the device.'],
    'reconnecting': ['gone', 'Device not answering', 'The program lost the device and is trying to reach it again.'],
    'ended': ['gone', 'Link ended', 'The program has stopped talking to the device. Search again under Connection (after logging in) or in the program\'s window.']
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

  function request(method, url, body, contentType) {
    var ctl = new AbortController();
    var timer = window.setTimeout(function () { ctl.abort(); }, REQUEST_TIMEOUT_MS);
    var init = { method: method, cache: 'no-store', signal: ctl.signal, credentials: 'same-origin' };
    if (body !== undefined) {
      init.body = body;
      init.headers = { 'Content-Type': contentType || 'application/x-www-form-urlencoded' };
      // Every change carries the login's token: the cookie alone is not enough.
      if (writeToken) init.headers['X-ZOL-Token'] = writeToken;
    }
    return fetch(url, init).then(function (res) {
      return res.text().then(function (text) {
        return { status: res.status, text: text, writeId: res.headers.get('X-ZOL-Write-Id') };
      });
    }).finally(function () { window.clearTimeout(timer); });
  }

  function getJson(url) {
    return request('GET', url).then(function (r) {
      if (r.status !== 200) throw new Error(url + ' answered ' + r.status);
      return JSON.parse(r.text);
    });
  }

  function tenths(raw) {
    return U.formatTenths(raw).replace('-', MINUS);
  }

  // The program's texts as sentences of the page: a full stop unless they end in one.
  function sentence(text) {
    return /[.!?]$/.test(text) ? text : text + '.';
  }

  function clock(t, withSeconds) {
    var d = new Date(t);
    function two(n) { return (n < 10 ? '0' : '') + n; }
    return two(d.getHours()) + ':' + two(d.getMinutes()) + (withSeconds ? ':' + two(d.getSeconds()) : '');
  }

  // -------------------------------------------------------------- state

  var fields = {};        // key -> field descriptor with its DOM nodes
  var settings = null;    // last settings reply
  var displaySets = null; // last /display_sets.cgi reply; null without a session or the endpoint
  var viewSet = null;     // the display set shown for editing; null: the one in use
  var viewChosen = false; // until a set is chosen, the set shown follows the set in use
  var rawView = false;    // register values and keys instead of units and labels
  var status = null;      // last status reply (null when the program has none)
  var statusAt = 0;       // performance.now() when status was read
  var freshAt = null;     // Date.now() of the last reading that answered
  var live = null;
  var lastLive = null;    // the last readings taken while live: the program marks them in error after
  var tickCount = 0;
  var settingsDue = true;
  var unlocked = false;
  // The session's write token from the login reply; kept in memory only, so a
  // reload asks for the password again before the next change.
  var writeToken = '';
  var linkKind = 'wait';
  var linkText = '';
  var hadData = false;
  var samples = [];       // {t, temp, hum}; temp/hum null for gaps
  var samplesUnit = null; // the temperature unit of every sample kept
  var pending = {};       // key -> {text, expected, set, id, state, ackAt, mismatches, reads}

  // ------------------------------------------------------ values and units

  function setInUse() {
    var mode = settings ? settings.display_mode : 0;
    return mode === 1 || mode === 2 ? mode : 0;
  }

  function shownSet() {
    return displaySets && viewSet !== null ? viewSet : setInUse();
  }

  // The device's value of `key`, for a display-set key the one of the set shown.
  function deviceValue(key) {
    var field = fields[key];
    if (field && field.perSet && displaySets && viewSet !== null && displaySets.sets[viewSet]) {
      return displaySets.sets[viewSet][key];
    }
    return settings ? settings[key] : undefined;
  }

  // 'temp', 'hum' or null (a register value) for the field as it stands now.
  function quantityOf(field) {
    if (rawView || !field.quantity) return null;
    if (field.quantity === 'relay1' || field.quantity === 'relay2') {
      var fn = settings ? settings[field.quantity === 'relay1' ? 'rele1_func' : 'rele2_func'] : null;
      return fn === 0 ? 'temp' : fn === 1 ? 'hum' : null;
    }
    return field.quantity;
  }

  function unitFor(field) {
    var q = quantityOf(field);
    return q ? U.unitOf(q, settings ? settings.tunit : 0) : '';
  }

  // The text an input shows for the register value `raw`.
  function inputText(field, raw) {
    if (quantityOf(field)) return U.formatTenths(raw);
    // The program stores a connection of 1 as 3: show what was typed.
    if (field.kind === 'connect' && !rawView && raw === 3) return '1';
    return String(raw);
  }

  function optionText(field, code) {
    var i;
    for (i = 0; i < (field.options || []).length; i++) {
      if (field.options[i][1] === code) return field.options[i][0];
    }
    return 'code ' + code;
  }

  // A register value as a sentence shows it: "24.0 \u00b0C", "Hygrostat", "set 2".
  function describeValue(field, value) {
    if (field.kind === 'word' || field.kind === 'parity') return optionText(field, value);
    if (field.kind === 'set') return 'set ' + value;
    var unit = unitFor(field);
    return unit ? tenths(value) + ' ' + unit : inputText(field, value);
  }

  // ------------------------------------------------------ settings UI

  function buildControl(field) {
    var id = 'f-' + field.key;
    var ctrl;
    if (field.options) {
      ctrl = el('select', { id: id });
      field.options.forEach(function (o) {
        ctrl.appendChild(el('option', { value: String(o[1]), text: o[0], 'data-label': o[0] }));
      });
    } else {
      ctrl = el('input', { id: id, type: 'text', inputmode: 'decimal', autocomplete: 'off', spellcheck: 'false' });
    }
    ctrl.setAttribute('aria-describedby', 'm-' + field.key + ' u-' + field.key + ' k-' + field.key);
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
    field.unit = el('span', { className: 'unit', id: 'u-' + field.key });
    field.msg = el('p', { className: 'field-msg', id: 'm-' + field.key });
    field.row = el('div', { className: 'field', 'data-key': field.key }, [
      el('div', { className: 'field-name' }, [
        el('label', { 'for': field.ctrl.id, className: 'field-label', text: field.label }),
        keyNode
      ]),
      el('div', { className: 'control' }, [field.ctrl, field.unit]),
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

  // Option texts: labels, or in the register view each code before its label.
  function renderOptionTexts() {
    Object.keys(fields).forEach(function (key) {
      var ctrl = fields[key].ctrl;
      if (!ctrl || ctrl.tagName !== 'SELECT') return;
      Array.prototype.forEach.call(ctrl.options, function (o) {
        var label = o.getAttribute('data-label');
        if (label !== null) o.textContent = rawView ? o.value + ' ' + DASH + ' ' + label : label;
      });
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
      field.shownText = v;
    } else {
      ctrl.value = inputText(field, value);
      field.shownText = ctrl.value;
    }
    field.unit.textContent = unitFor(field);
    field.shown = value;
    field.keyed = false;
    field.row.classList.remove('is-out');
  }

  function isEditing(field) {
    if (document.activeElement !== field.ctrl) return false;
    return field.ctrl.value !== field.shownText;
  }

  // True once the program has read the whole device now connected. A program
  // without the flag: once a reading came.
  function deviceKnown() {
    if (status && status.settingsKnown !== undefined) return !!status.settingsKnown;
    return hadData;
  }

  function renderSettings() {
    var known = !!settings && deviceKnown();
    $('no-device').hidden = known;
    $('groups').hidden = !known;
    $('set-bar').hidden = !known;
    if (!known) return;
    var set = shownSet();
    var inUse = setInUse();
    var view = $('set-view');
    if (view.value !== String(set)) view.value = String(set);
    view.disabled = !displaySets;
    setText('set-view-note', !displaySets
      ? (unlocked ? 'The set in use.' : 'Log in to look at the other sets.')
      : set === inUse ? 'This is the set in use.' : 'Not in use: the display shows set ' + inUse + '.');
    Object.keys(fields).forEach(function (key) {
      var field = fields[key];
      var value = deviceValue(key);
      if (value === undefined) return;
      if (field.kind === 'fixed') {
        field.out.textContent = String(value);
        return;
      }
      var p = pending[key];
      if (p && (p.state === 'sending' || p.state === 'sent' || p.state === 'login') &&
          (!field.perSet || p.set === null || p.set === set)) {
        field.unit.textContent = unitFor(field);
        return;
      }
      if (isEditing(field)) return;
      setControlValue(field, value);
    });
    GROUPS.forEach(function (g) {
      if (g.setNote) g.setNote.textContent = ' ' + DASH + ' display set ' + set + (set === inUse ? ' (in use)' : '');
    });
    setText('dev-model', settings.model || DASH);
    setText('dev-firmware', settings.firmware || DASH);
    setText('hdr-model', settings.model || 'Device');
  }

  // `fade`: the message has done its work after a few seconds (a confirmation
  // always has); a warning or a refusal stays until the next change.
  function setMsg(field, text, tone, fade) {
    window.clearTimeout(field.fadeTimer);
    field.msg.textContent = text || '';
    field.msg.className = 'field-msg' + (tone ? ' msg-' + tone : '');
    field.row.classList.toggle('is-busy', tone === 'busy');
    if (text && (tone === 'ok' || fade)) {
      field.fadeTimer = window.setTimeout(function () {
        field.msg.classList.add('msg-fade');
        field.fadeTimer = window.setTimeout(function () { setMsg(field, '', ''); }, 600);
      }, FADE_MS);
    }
  }

  // Why a change cannot be made now, or '' when it can.
  function editBlock() {
    if (!unlocked) return 'Editing is locked. Log in to change the device\'s settings.';
    if (!deviceKnown()) return 'No device: there is nothing to change.';
    if (linkKind !== 'live') {
      return 'Editing is paused: ' + (linkText ? linkText.charAt(0).toLowerCase() + linkText.slice(1) : 'the device is not answering') +
        '. A change would not reach the device.';
    }
    return '';
  }

  function updateDisabled() {
    var reason = editBlock();
    GROUPS.forEach(function (g) {
      if (g.node) g.node.disabled = !!reason;  // not built yet without a node
    });
    document.body.classList.toggle('unlocked', unlocked);
    $('lock-btn').textContent = unlocked ? 'Lock editing' : 'Log in to edit';
    setText('lock-note', reason || 'Editing is unlocked. Each change is written to the device at once.');
    $('lock-note').classList.toggle('paused', unlocked && !!reason);
  }

  // ------------------------------------------------------------ changes

  function sameRegisterValue(field, got, expected) {
    // An int row is one 16-bit register: -1 and 65535 are the same bits.
    if (field.kind === 'int') return ((got - expected) % 65536 + 65536) % 65536 === 0;
    return got === expected;
  }

  // What the select chose: {text sent, expected register value}, or null.
  function readSelect(field) {
    var ctrl = field.ctrl;
    var opt = ctrl.options[ctrl.selectedIndex];
    if (!opt || opt.hasAttribute('data-other')) return null;
    var o = field.options[ctrl.selectedIndex];
    return { text: o[2], expected: o[1] };
  }

  function rangeText(q, unit) {
    return U.nounOf(q) + ' from ' + tenths(U.MIN_TENTHS) + ' to ' + tenths(U.MAX_TENTHS) + ' ' + unit;
  }

  // What the input holds: {text sent, expected register value} or {error}.
  function readInput(field) {
    var text = field.ctrl.value.trim();
    var q = quantityOf(field);
    if (q) {
      var unit = unitFor(field);
      var t = U.parseTenths(text);
      if (t.error === 'decimals') {
        return { error: field.label + ': at most one decimal; the device keeps tenths of a ' + unit + '.' };
      }
      if (t.error) return { error: field.label + ': enter ' + rangeText(q, unit) + ', such as 24.5.' };
      return { text: String(t.value), expected: t.value };
    }
    var n = U.parseWhole(text);
    if (n === null || n < field.min || n > field.max) {
      return { error: field.label + ': enter a whole number from ' + field.min + ' to ' + field.max + '.' };
    }
    return { text: String(n), expected: field.kind === 'connect' && n === 1 ? 3 : n };
  }

  // A change that makes no sense beside the device's other values, or ''.
  function crossCheck(field, expected) {
    var pair = LIMIT_PAIRS[field.key];
    if (!pair) return '';
    var other = deviceValue(pair.other);
    if (typeof other !== 'number') return '';
    var otherText = describeValue(fields[pair.other], other);
    if (pair.upper && expected <= other) {
      return field.label + ' must be above the lower limit (' + otherText + ') of display set ' + shownSet() + '.';
    }
    if (!pair.upper && expected >= other) {
      return field.label + ' must be below the upper limit (' + otherText + ') of display set ' + shownSet() + '.';
    }
    return '';
  }

  // The line the program talks over, told by the parity it uses: the device's
  // two ports can both match, and then either may be it.
  function linesInUse() {
    if (!status || !settings || typeof status.parity !== 'number') return ['rs485', 'usb'];
    var rs485 = settings.rs485_parity === status.parity;
    var usb = settings.usb_parity === status.parity;
    if (rs485 && !usb) return ['rs485'];
    if (usb && !rs485) return ['usb'];
    return ['rs485', 'usb'];
  }

  // The question to ask before a change that can cost the program its contact, or null.
  function confirmation(field, expected) {
    var to = describeValue(field, expected);
    if (field.key === 'addr_rs485') {
      return {
        title: 'Change the device\'s Modbus address to ' + expected + '?',
        text: 'The device answers at address ' + expected + ' from then on' +
          (field.shown !== undefined ? ', no longer at ' + field.shown : '') +
          '. The program follows it to the new address and goes on reading it.'
      };
    }
    if (!field.line) return null;
    var lines = linesInUse();
    if (lines.indexOf(field.line) < 0) return null;
    var sure = lines.length === 1;
    return {
      title: 'Change the ' + LINE_NAMES[field.line] + '\'s ' + field.label.toLowerCase() + ' to ' + to + '?',
      text: (sure ? 'The program talks to the device over the ' + LINE_NAMES[field.line] + '. '
        : 'The program may be talking to the device over the ' + LINE_NAMES[field.line] + ' (its parity matches). If so, ') +
        'contact is lost once the device takes the change, until the program\'s own serial settings are changed to match' +
        ' under Connection (or in the program\'s window).'
    };
  }

  function askConfirm(question) {
    var dlg = $('confirm');
    setText('confirm-h', question.title);
    setText('confirm-text', question.text);
    return new Promise(function (resolve) {
      function done(ok) {
        $('confirm-ok').removeEventListener('click', yes);
        $('confirm-cancel').removeEventListener('click', no);
        dlg.removeEventListener('close', no);
        if (dlg.open) dlg.close();
        resolve(ok);
      }
      function yes() { done(true); }
      function no() { done(false); }
      $('confirm-ok').addEventListener('click', yes);
      $('confirm-cancel').addEventListener('click', no);
      dlg.addEventListener('close', no);
      dlg.showModal();
      $('confirm-cancel').focus();
    });
  }

  function restore(field) {
    var value = deviceValue(field.key);
    if (value !== undefined) setControlValue(field, value);
  }

  function commit(field) {
    window.clearTimeout(field.debounce);
    if (field.asking) return;
    var blocked = editBlock();
    if (blocked) {
      // The group was open when the value was typed: say why it stays unsent.
      if (unlocked) setMsg(field, 'Not sent. ' + blocked, 'warn');
      return;
    }
    var read = field.ctrl.tagName === 'SELECT' ? readSelect(field) : readInput(field);
    if (!read) return;
    if (read.error) {
      setMsg(field, read.error, 'bad');
      field.row.classList.add('is-out');
      announce(read.error);
      return;
    }
    var p = pending[field.key];
    if (p && p.state !== 'login' && p.expected === read.expected) return;
    if (!p && field.shown !== undefined && sameRegisterValue(field, field.shown, read.expected) &&
        String(field.shown) === String(read.expected)) {
      setControlValue(field, field.shown);  // "24" stays "24.0"
      return;  // nothing changed
    }
    var problem = crossCheck(field, read.expected);
    if (problem) {
      setMsg(field, 'Not sent: ' + problem, 'bad');
      field.row.classList.add('is-out');
      announce(problem);
      return;
    }
    read.set = field.perSet && displaySets ? shownSet() : null;
    var question = confirmation(field, read.expected);
    if (!question) {
      send(field, read);
      return;
    }
    field.asking = true;
    askConfirm(question).then(function (ok) {
      field.asking = false;
      if (ok && !editBlock()) {
        send(field, read);
      } else {
        restore(field);
        setMsg(field, 'Not sent.', '', true);
      }
    });
  }

  function send(field, change) {
    var p = { text: change.text, expected: change.expected, set: change.set === undefined ? null : change.set,
      id: null, state: 'sending', ackAt: 0, mismatches: 0, reads: 0 };
    pending[field.key] = p;
    field.row.classList.remove('is-bad', 'is-out');
    setMsg(field, 'Sending ' + describeValue(field, p.expected) + ELLIPSIS, 'busy');
    var reply = p.set !== null
      ? request('POST', '/setdisplay.cgi', 'set=' + p.set + '&key=' + encodeURIComponent(field.key) +
        '&value=' + encodeURIComponent(p.text))
      : request('POST', '/setdata.cgi', field.key + ':' + p.text);
    reply.then(function (r) {
      if (pending[field.key] !== p) return;
      if (r.status === 200) {
        p.state = 'sent';
        p.ackAt = performance.now();
        p.id = r.writeId !== null && r.writeId !== '' ? Number(r.writeId) : null;
        settingsDue = true;
        setMsg(field, 'Queued ' + describeValue(field, p.expected) + ELLIPSIS, 'busy');
      } else if (r.status === 403) {
        p.state = 'login';
        setMsg(field, 'Not sent: your session has ended. Log in again to send it.', 'warn');
        lock();
        openLogin('Your session has ended. Log in again; your change will then be sent.');
      } else if (r.status === 503) {
        // The program queued nothing: nothing is pending, nothing arrives later.
        refuse(field, sentence(r.text.trim() || 'The device is not answering; nothing was sent'));
      } else {
        refuse(field, 'Refused by the program: ' + (r.text.trim() || ('it answered ' + r.status)));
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
    restore(field);
    announce(field.label + ': ' + message);
    updateDisabled();
  }

  // A write's fate as the program tells it (/writes.cgi), by the write's id.
  function showFate(field, p, w) {
    var sent = describeValue(field, p.expected);
    if (w.fate === 'queued') {
      setMsg(field, 'Queued ' + sent + ': waiting for its turn on the line' + ELLIPSIS, 'busy');
      return;
    }
    if (w.fate === 'written') {
      setMsg(field, 'Written ' + sent + ': waiting for the device to confirm' + ELLIPSIS, 'busy');
      return;
    }
    delete pending[field.key];
    settingsDue = true;
    if (w.fate === 'failed') {
      restore(field);
      setMsg(field, 'Not written: ' + sentence(w.message || 'the write failed'), 'bad');
      field.row.classList.add('is-bad');
      announce(field.label + ': not written.');
    } else if (w.fate === 'confirmed') {
      if (p.set === null || p.set === shownSet()) setControlValue(field, p.expected);
      setMsg(field, 'Confirmed by the device.', 'ok');
      field.row.classList.remove('is-bad');
      announce(field.label + ' confirmed.');
    } else if (w.fate === 'kept') {
      var kept = typeof w.deviceValue === 'number' ? w.deviceValue : deviceValue(field.key);
      if (p.set === null || p.set === shownSet()) setControlValue(field, kept);
      setMsg(field, 'The device kept ' + describeValue(field, kept) + ' (sent ' + sent + ').', 'warn');
      announce(field.label + ': the device kept ' + describeValue(field, kept) + '.');
    }
  }

  function checkWrites() {
    var waiting = Object.keys(pending).filter(function (k) {
      return pending[k].state === 'sent' && pending[k].id !== null;
    });
    if (!waiting.length || !unlocked) return Promise.resolve();
    return getJson('/writes.cgi').then(function (reply) {
      var byId = {};
      reply.writes.forEach(function (w) { byId[w.id] = w; });
      waiting.forEach(function (key) {
        var p = pending[key];
        if (p && p.state === 'sent' && byId[p.id]) showFate(fields[key], p, byId[p.id]);
      });
    }).catch(function () { /* asked again on the next tick */ });
  }

  // For a program that gives no write ids: the decode after the write tells.
  function checkPending() {
    var now = performance.now();
    var decodeAt = status && status.msSinceDecode !== null && status.msSinceDecode !== undefined
      ? statusAt - status.msSinceDecode : -Infinity;
    Object.keys(pending).forEach(function (key) {
      var p = pending[key];
      var field = fields[key];
      if (p.state !== 'sent' || p.id !== null) return;
      p.reads++;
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
        showFate(field, p, { fate: 'confirmed' });
      } else if (++p.mismatches >= MISMATCH_POLLS) {
        showFate(field, p, { fate: 'kept', deviceValue: got });
      }
    });
    updateDisabled();
  }

  function wireControl(field) {
    var ctrl = field.ctrl;
    if (ctrl.tagName === 'SELECT') {
      // A mouse pick sends at once; a key only moves the choice, which is sent
      // on Enter or when focus leaves, so no step between reaches the device.
      ctrl.addEventListener('pointerdown', function () { field.keyed = false; });
      ctrl.addEventListener('keydown', function (ev) {
        if (ev.key === 'Enter') {
          ev.preventDefault();
          field.keyed = false;
          commit(field);
        } else if (ev.key === 'Escape' && field.shown !== undefined) {
          setControlValue(field, field.shown);
          setMsg(field, '', '');
        } else if (ev.key !== 'Tab') {
          field.keyed = true;
        }
      });
      ctrl.addEventListener('change', function () {
        if (!field.keyed) {
          commit(field);
        } else if (ctrl.value !== field.shownText) {
          setMsg(field, 'Not sent yet: press Enter, or leave the field, to send it.', '');
        }
      });
      ctrl.addEventListener('blur', function () {
        field.keyed = false;
        if (ctrl.value !== field.shownText) commit(field);
      });
      return;
    }
    ctrl.addEventListener('change', function () { commit(field); });
    ctrl.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        commit(field);
      } else if (ev.key === 'Escape' && field.shown !== undefined) {
        setControlValue(field, field.shown);
        setMsg(field, '', '');
      }
    });
    ctrl.addEventListener('input', function () {
      var bad = ctrl.value.trim() !== '' && !!readInput(field).error;
      field.row.classList.toggle('is-out', bad);
    });
  }

  function wireSettingsView() {
    $('set-view').addEventListener('change', function () {
      // Only what the page shows: the device is not told.
      viewSet = Number($('set-view').value);
      viewChosen = true;
      renderSettings();
    });
    $('raw-view').addEventListener('change', function () {
      rawView = $('raw-view').checked;
      document.body.classList.toggle('raw', rawView);
      renderOptionTexts();
      Object.keys(fields).forEach(function (key) {
        var field = fields[key];
        if (field.ctrl && deviceValue(key) !== undefined && !pending[key]) setControlValue(field, deviceValue(key));
      });
      renderSettings();
    });
  }

  // -------------------------------------------------------------- login

  function openLogin(reason) {
    var dlg = $('login');
    $('login-reason').textContent = reason || 'Enter the configurator\'s password to unlock editing and the connection controls.';
    $('login-error').textContent = '';
    $('login-pw').value = '';
    if (!dlg.open) dlg.showModal();
    $('login-pw').focus();
  }

  function lock() {
    unlocked = false;
    writeToken = '';
    showConsole(false);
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
        var reply = null;
        try { reply = JSON.parse(r.text); } catch (e) { reply = null; }
        var answer = reply ? reply.pswAnswer : null;
        if (r.status === 200 && answer === 'yes') {
          unlocked = true;
          writeToken = String(reply.token || '');
          $('login').close();
          updateDisabled();
          openConsole();
          announce('Editing unlocked.');
          resendAfterLogin();
          checkDefaultPassword();
        } else if (r.status === 200 && answer === 'no') {
          $('login-error').textContent = 'Wrong password. Try again.';
          $('login-pw').select();
        } else if (r.status === 429) {
          // Wrong passwords before: the program takes the next one after a wait, so send it then.
          var wait = /(\d+) s/.exec(r.text);
          $('login-error').textContent = r.text + '. The page sends it then by itself.';
          window.setTimeout(function () {
            if ($('login').open && $('login-pw').value === pw) $('login-form').requestSubmit();
          }, (wait ? Number(wait[1]) : 1) * 1000);
        } else {
          // 403 default password from afar, 503 busy or full: the program says why.
          $('login-error').textContent = r.status !== 200 && r.text && r.text.length < 400
            ? r.text : 'The program refused the login (' + r.status + ').';
        }
      }).catch(function () {
        $('login-error').textContent = 'The program did not answer. Is it still running?';
      }).finally(function () { button.disabled = false; });
    });
  }

  // -------------------------------------------------- password change

  // The login sends "psw:" and the password in a text the program cuts at 199 bytes.
  var PASSWORD_MAX_BYTES = 195;

  function newPasswordProblem(pw, again) {
    if (pw === '') return 'Enter the new password.';
    if (pw.indexOf('&') >= 0) return 'The password must not contain "&".';
    if (new TextEncoder().encode(pw).length > PASSWORD_MAX_BYTES) {
      return 'The password is too long: at most ' + PASSWORD_MAX_BYTES + ' bytes (letters outside ASCII take 2 to 4).';
    }
    if (pw !== again) return 'The two passwords differ.';
    return '';
  }

  function checkDefaultPassword() {
    getJson('/password_state.cgi').then(function (j) {
      $('pw-banner').hidden = !j.defaultPassword;
    }).catch(function () { /* the next login or change asks again */ });
  }

  function wirePasswordChange() {
    $('pw-btn').addEventListener('click', function () {
      $('pw-new').value = '';
      $('pw-again').value = '';
      $('pw-error').textContent = '';
      $('pw-dialog').showModal();
      $('pw-new').focus();
    });
    $('pw-cancel').addEventListener('click', function () { $('pw-dialog').close(); });
    $('pw-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      var pw = $('pw-new').value;
      var again = $('pw-again').value;
      var problem = newPasswordProblem(pw, again);
      $('pw-error').textContent = problem;
      if (problem) return;
      var button = $('pw-submit');
      button.disabled = true;
      request('POST', '/setpassword.cgi', 'newpsw:' + pw + '&again:' + again).then(function (r) {
        if (r.status === 200) {
          // The new session has a new write token.
          try { writeToken = String(JSON.parse(r.text).token || ''); } catch (e) { writeToken = ''; }
          $('pw-dialog').close();
          var done = $('pw-done');
          done.textContent = 'Password changed. Every other session was logged out.';
          done.hidden = false;
          window.setTimeout(function () { done.hidden = true; }, 10000);
          checkDefaultPassword();
        } else if (r.status === 403) {
          $('pw-dialog').close();
          sessionEnded();
        } else {
          $('pw-error').textContent = r.text || 'The program refused the change (' + r.status + ').';
        }
      }).catch(function () {
        $('pw-error').textContent = 'The program did not answer. Is it still running?';
      }).finally(function () { button.disabled = false; });
    });
  }

  function resendAfterLogin() {
    Object.keys(pending).forEach(function (key) {
      var p = pending[key];
      if (p.state === 'login') send(fields[key], p);
    });
  }

  // ------------------------------------------------------ link and live

  // The link as the program tells it: live only while the readings answer.
  function linkState() {
    var s = status;
    var since = s.linkSince ? ' since ' + clock(s.linkSince, true) : '';
    if (s.link === 'live') {
      if (s.msSinceFresh === null || s.msSinceFresh === undefined) {
        return ['wait', 'Waiting for data', 'The program has not read the device yet.'];
      }
      if (s.msSinceFresh > STALE_MS) {
        return ['gone', 'Device not answering since ' + clock(freshAt, true), 'The program keeps asking.'];
      }
      return ['live', 'Live', ''];
    }
    if (s.link === 'not answering') {
      return ['gone', 'Device not answering' + since, 'The program keeps asking it.'];
    }
    if (s.link === 'port lost') {
      return ['off', 'Port lost' + since, 'The serial port ' + (s.port || '') + ' went away. Plug it back in, or choose a port' +
        ' under Connection (after logging in) or in the program\'s window.'];
    }
    var known = STATE_TEXT[s.state];
    if (known && known[0] === 'wait') return known;
    return ['gone', 'No device', known ? known[2]
      : 'The program is connected to no device. Search under Connection (after logging in) or in the program\'s window.'];
  }

  function deriveLink(liveOk, statusOk) {
    if (!liveOk && !statusOk) {
      return ['off', 'Program not answering', 'The configurator program does not answer. Is it still running?'];
    }
    if (status && status.link !== undefined) return linkState();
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

  // True when the readings on the page were read from the device now
  // connected; false for a program that never read one or has none now.
  function readingsKnown() {
    if (status && status.link !== undefined) return freshAt !== null && status.link !== 'no device';
    return hadData;
  }

  // The program's last error with the time it was reported: "12:03:41 \u2013 ...".
  function lastErrorText() {
    if (!status || !status.lastError) return '';
    return (status.lastErrorAt ? clock(status.lastErrorAt, true) + ' ' + DASH + ' ' : '') + status.lastError;
  }

  function renderLink(link) {
    var changed = linkKind !== link[0];
    linkKind = link[0];
    linkText = link[1];
    var badge = $('link-badge');
    setText('link-badge', link[1]);
    badge.className = 'badge badge-' + link[0];
    document.body.classList.toggle('stale', link[0] !== 'live');
    var banner = $('banner');
    if (link[0] === 'live') {
      banner.hidden = true;
    } else {
      // An unanswered program has no current error to tell; its last one may be long gone.
      var error = link[0] !== 'off' || link[1].indexOf('Port') === 0 ? lastErrorText() : '';
      var extra = error ? ' Last error: ' + sentence(error) : '';
      if (link[0] === 'wait' && !readingsKnown()) extra = '';
      // Logged in, the Connection panel is on the page already.
      var advice = unlocked ? link[2].replace(' (after logging in)', ' below') : link[2];
      var values = readingsKnown() && freshAt !== null ? ' The values shown were read at ' + clock(freshAt, true) + '.'
        : readingsKnown() ? ' The values shown are the last ones read.' : '';
      setText('banner-title', link[1] + '.');
      setText('banner-text', advice + extra + values);
      banner.className = 'banner banner-' + link[0];
      banner.hidden = false;
    }
    setText('dev-state', link[1]);
    if (changed) updateDisabled();
  }

  function renderLive() {
    if (!live) return;
    var fresh = linkKind === 'live';
    if (fresh && live.temperature !== ERROR_MARK && live.humidity !== ERROR_MARK) lastLive = live;
    // Out of contact the program shows its error mark: the page keeps the last values read,
    // or, opened during the outage, takes those the program kept.
    var kept = lastLive || (status && status.readings) || null;
    var shown = fresh || !kept ? live : kept;
    var unit = shown.tunit === 1 ? DEG + 'F' : DEG + 'C';
    setText('temp-unit', unit);
    setText('chart-unit', unit);
    if (!readingsKnown()) {
      setText('temp-value', DASH);
      setText('hum-value', DASH);
    } else {
      setText('temp-value', shown.temperature === ERROR_MARK ? DASH : tenths(shown.temperature));
      setText('hum-value', shown.humidity === ERROR_MARK ? DASH : tenths(shown.humidity));
    }
    renderRelay('relay1-state', readingsKnown() ? shown.stateRe1 : '');
    renderRelay('relay2-state', readingsKnown() ? shown.stateRe2 : '');
    setText('live-age', !fresh && readingsKnown() && freshAt !== null ? 'Read at ' + clock(freshAt, true) : '');
    $('live').classList.toggle('is-stale', !fresh);
  }

  function renderRelay(id, state) {
    var node = $(id);
    var on = state === 'ON';
    node.textContent = state === 'ON' || state === 'OFF' ? state : DASH;
    node.className = 'pill' + (on ? ' pill-on' : state === 'OFF' ? ' pill-off' : '');
  }

  function ageText(ms) {
    if (ms === null || ms === undefined) return 'none yet';
    if (ms < 60000) return (ms / 1000).toFixed(1) + ' s ago';
    return 'at ' + clock(Date.now() - ms, true);
  }

  function renderStatus(statusOk) {
    var errorRow = $('dev-error').parentNode;
    if (!status) {
      ['dev-port', 'dev-id', 'dev-line', 'dev-age', 'dev-queue'].forEach(function (id) { setText(id, DASH); });
      setText('dev-error', statusOk ? 'none' : DASH);
      errorRow.hidden = linkKind === 'live';
      return;
    }
    var parity = ['N', 'O', 'E'][status.parity] || '?';
    var stop = ['1', '1.5', '2'][status.stopBits] || '?';
    setText('dev-port', status.port || DASH);
    setText('dev-id', status.id ? String(status.id) : DASH);
    setText('dev-line', status.baud ? status.baud + ' baud, ' + status.dataBits + parity + stop : DASH);
    setText('hdr-id', status.id ? DASH + ' ID ' + status.id + (status.port ? ' on ' + status.port : '') : '');
    var age = status.msSinceFresh !== undefined ? status.msSinceFresh : status.msSinceDecode;
    if (!statusOk) {
      setText('dev-age', DASH);
      setText('dev-queue', DASH);
    } else {
      setText('dev-age', ageText(age));
      setText('dev-queue', String(status.queuedWrites));
    }
    // An error belongs to an outage: while live it is history.
    setText('dev-error', lastErrorText() || 'none');
    errorRow.hidden = linkKind === 'live';
  }

  // ------------------------------------------------------------- poll

  function readSettings() {
    return getJson('/get_init_temp_data.cgi').then(function (j) {
      settings = j;
      settingsDue = false;
      // The other display sets are read with the session, like the console.
      if (!unlocked || !deviceKnown()) {
        displaySets = null;
        return null;
      }
      return getJson('/display_sets.cgi').then(function (d) {
        if (!d || !Array.isArray(d.sets) || d.sets.length !== 3) throw new Error('no display sets');
        displaySets = d;
        if (!viewChosen) viewSet = d.inUse === 1 || d.inUse === 2 ? d.inUse : 0;
      }).catch(function () {
        displaySets = null;
      });
    }).then(function () {
      renderSettings();
      checkPending();
    }).catch(function () {});
  }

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
          var ms = status.msSinceFresh;
          freshAt = ms !== null && ms !== undefined ? Date.now() - ms : status.link !== undefined ? null : freshAt;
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
      if (!liveOk && !statusOk) return null;
      if (!needSettings) {
        renderSettings();
        return null;
      }
      return readSettings();
    }).then(function () {
      updateDisabled();
      return checkWrites();
    }).finally(function () {
      var wait = Math.max(100, POLL_MS - (performance.now() - started));
      window.setTimeout(tick, wait);
    });
  }

  // ------------------------------------------------------------ chart

  var chartColors = null;
  var HISTORY_REFRESH_MS = 60000;
  var HISTORY_MAX_POINTS = 2000;   // the most buckets the program gives
  var TRAFFIC_MS = 5000;
  var pageOpenedAt = Date.now();
  var chart = {
    range: 0,         // ms shown back from now; 0: since the page opened
    history: null,    // the last /history.cgi reply for the range: {from, to, gap, buckets}
    timer: 0,
    asked: 0,         // number of the newest history request; older answers are dropped
    failed: false
  };

  function addSample(l) {
    // A reading keeps the unit it was read in: another unit starts the chart anew.
    if (l && l.tunit !== samplesUnit) {
      if (samplesUnit !== null) samples = [];
      samplesUnit = l.tunit;
    }
    samples.push({
      t: Date.now(),
      temp: l && l.temperature !== ERROR_MARK ? l.temperature / 10 : null,
      hum: l && l.humidity !== ERROR_MARK ? l.humidity / 10 : null
    });
    if (samples.length > CHART_MAX_POINTS) {
      // Keep the whole span since the page opened at half the detail.
      samples = samples.filter(function (s, i) { return i % 2 === 0; });
    }
    if (!chart.range) drawChart();
    updateCsvLink();
  }

  function shownRange() {
    var now = Date.now();
    return chart.range ? { from: now - chart.range, to: now } : { from: pageOpenedAt, to: now + 1 };
  }

  function updateCsvLink() {
    var link = $('csv-link');
    if (link.hidden) return;
    var r = shownRange();
    link.href = '/history.cgi?from=' + Math.floor(r.from) + '&to=' + Math.ceil(r.to) + '&format=csv';
  }

  function loadHistory() {
    window.clearTimeout(chart.timer);
    if (!chart.range) return;
    var r = shownRange();
    var canvas = $('chart');
    var points = Math.max(60, Math.min(HISTORY_MAX_POINTS, Math.round((canvas.clientWidth || 600))));
    var ticket = ++chart.asked;
    getJson('/history.cgi?from=' + Math.floor(r.from) + '&to=' + Math.ceil(r.to) + '&points=' + points)
      .then(function (reply) {
        if (ticket !== chart.asked) return;
        chart.history = reply;
        chart.failed = false;
      }).catch(function () {
        if (ticket !== chart.asked) return;
        chart.failed = true;
      }).then(function () {
        if (ticket !== chart.asked) return;
        drawChart();
        updateCsvLink();
        chart.timer = window.setTimeout(loadHistory, chart.range <= 3600000 ? 10000 : HISTORY_REFRESH_MS);
      });
  }

  function chooseRange(range) {
    chart.range = range;
    chart.history = null;
    chart.failed = false;
    Array.prototype.forEach.call(document.querySelectorAll('.range'), function (b) {
      b.setAttribute('aria-pressed', Number(b.getAttribute('data-range')) === range ? 'true' : 'false');
    });
    $('chart-band').hidden = !range;
    document.querySelector('.chart-box').classList.toggle('stored', !!range);
    updateCsvLink();
    drawChart();
    loadHistory();
  }

  function wireChart() {
    Array.prototype.forEach.call(document.querySelectorAll('.range'), function (b) {
      b.addEventListener('click', function () { chooseRange(Number(b.getAttribute('data-range'))); });
    });
    // The ranges and the download need the stored history; without it the live chart stays alone.
    var now = Date.now();
    request('GET', '/history.cgi?from=' + (now - 1000) + '&to=' + now + '&points=1').then(function (r) {
      var kept = r.status === 200;
      $('csv-link').hidden = !kept;
      Array.prototype.forEach.call(document.querySelectorAll('.range'), function (b) {
        if (b.getAttribute('data-range') !== '0') b.hidden = !kept;
      });
      updateCsvLink();
    }).catch(function () {});
  }

  // What the chart shows: points {t, temp, hum, and for the stored history
  // tLo, tHi, hLo, hHi}, the time span, and the distance beyond which two
  // points are not joined (a gap: the program stopped, the device was gone).
  function chartView() {
    if (!chart.range) {
      if (!samples.length) return null;
      var t0 = samples[0].t;
      return { points: samples, t0: t0, t1: Math.max(samples[samples.length - 1].t, t0 + 60000),
        gap: Infinity, band: false };
    }
    var r = shownRange();
    var h = chart.history;
    var points = !h ? [] : h.buckets.map(function (b) {
      // A bucket stands at its middle: its readings spread over its width.
      return { t: b.t + h.width / 2, temp: b.tMean / 10, hum: b.hMean / 10,
        tLo: b.tMin / 10, tHi: b.tMax / 10, hLo: b.hMin / 10, hHi: b.hMax / 10 };
    });
    return { points: points, t0: r.from, t1: r.to, gap: h ? h.gap : Infinity, band: true };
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

  var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  function day(t) {
    var d = new Date(t);
    return d.getDate() + ' ' + MONTHS[d.getMonth()];
  }

  // Runs of points joined by lines: a gap or a missing value ends a run.
  function runsOf(points, key, gap) {
    var runs = [];
    var run = null;
    var prev = null;
    points.forEach(function (p) {
      if (p[key] === null) { run = null; prev = null; return; }
      if (!run || (prev && p.t - prev.t > gap)) { run = []; runs.push(run); }
      run.push(p);
      prev = p;
    });
    return runs;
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
    var view = chartView();
    var points = view ? view.points : [];
    var temps = [];
    var hums = [];
    points.forEach(function (p) {
      if (p.temp !== null) temps.push(view.band ? p.tLo : p.temp, view.band ? p.tHi : p.temp);
      if (p.hum !== null) hums.push(view.band ? p.hLo : p.hum, view.band ? p.hHi : p.hum);
    });
    var enough = view && (view.band ? points.length >= 1 : temps.length >= 4 || hums.length >= 4);
    if (!enough) {
      ctx.fillStyle = chartColors.text;
      ctx.textAlign = 'center';
      var empty = !chart.range ? 'Collecting readings' + ELLIPSIS
        : chart.failed ? 'The stored readings cannot be read now'
        : chart.history ? 'No readings stored for this time' : 'Loading' + ELLIPSIS;
      ctx.fillText(empty, w / 2, h / 2);
      setText('chart-span', '');
      canvas.setAttribute('aria-label', 'Chart of temperature and humidity: ' + empty.toLowerCase());
      return;
    }
    var t0 = view.t0;
    var t1 = view.t1;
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
    var spans = [10, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400,
      172800, 345600, 604800].map(function (s) { return s * 1000; });
    var tickStep = spans.filter(function (s) { return (t1 - t0) / s <= Math.max(2, pw / 90); })[0] || 604800000;
    // Ticks of an hour and more fall on the local clock's hours and midnights.
    var zone = tickStep >= 3600000 ? new Date(t0).getTimezoneOffset() * 60000 : 0;
    ctx.fillStyle = chartColors.text;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    var tt;
    for (tt = Math.ceil((t0 - zone) / tickStep) * tickStep + zone; tt <= t1; tt += tickStep) {
      if (x(tt) < pad.l + 24 || x(tt) > w - pad.r - 24) continue;  // clear of the scale labels
      ctx.fillText(tickStep >= 86400000 ? day(tt) : clock(tt, tickStep < 60000), x(tt), h - pad.b + 5);
    }
    ctx.save();
    ctx.beginPath();
    ctx.rect(pad.l, pad.t, pw, ph);
    ctx.clip();
    function band(lo, hi, y, color) {
      ctx.fillStyle = color;
      ctx.globalAlpha = 0.18;
      runsOf(points, lo, view.gap).forEach(function (run) {
        ctx.beginPath();
        var half = run.length === 1 ? 1.5 : 0;
        run.forEach(function (p, k) {
          if (k === 0) ctx.moveTo(x(p.t) - half, y(p[hi]));
          else ctx.lineTo(x(p.t), y(p[hi]));
        });
        if (half) ctx.lineTo(x(run[0].t) + half, y(run[0][hi]));
        for (var k = run.length - 1; k >= 0; k--) ctx.lineTo(x(run[k].t) + (half && k === 0 ? half : 0), y(run[k][lo]));
        if (half) ctx.lineTo(x(run[0].t) - half, y(run[0][lo]));
        ctx.closePath();
        ctx.fill();
      });
      ctx.globalAlpha = 1;
    }
    function line(key, y, color) {
      ctx.strokeStyle = color;
      ctx.fillStyle = color;
      ctx.lineWidth = 2;
      ctx.lineJoin = 'round';
      runsOf(points, key, view.gap).forEach(function (run) {
        if (run.length === 1) {
          // A lone point between gaps: a dot, not lost.
          ctx.beginPath();
          ctx.arc(x(run[0].t), y(run[0][key]), 2, 0, 2 * Math.PI);
          ctx.fill();
          return;
        }
        ctx.beginPath();
        run.forEach(function (p, k) {
          if (k === 0) ctx.moveTo(x(p.t), y(p[key]));
          else ctx.lineTo(x(p.t), y(p[key]));
        });
        ctx.stroke();
      });
    }
    if (view.band) {
      band('hLo', 'hHi', yH, chartColors.hum);
      band('tLo', 'tHi', yT, chartColors.temp);
    }
    line('hum', yH, chartColors.hum);
    line('temp', yT, chartColors.temp);
    ctx.restore();
    var unit = $('temp-unit').textContent;
    if (!chart.range) {
      var minutes = Math.round((points[points.length - 1].t - t0) / 60000);
      setText('chart-span', minutes < 1 ? 'since ' + clock(t0, true) : 'last ' + minutes + ' min');
      var last = points[points.length - 1];
      canvas.setAttribute('aria-label', 'Chart of temperature and humidity since ' + clock(t0, true) +
        (last.temp !== null ? '; now ' + last.temp.toFixed(1) + ' ' + unit +
          ' and ' + last.hum.toFixed(1) + ' % RH' : '; no live reading now'));
      return;
    }
    var lo = Math.min.apply(null, temps);
    var hi = Math.max.apply(null, temps);
    setText('chart-span', day(t0) + ' ' + clock(t0) + ' ' + DASH + ' ' + day(t1) + ' ' + clock(t1));
    canvas.setAttribute('aria-label', 'Chart of stored temperature and humidity from ' + day(t0) + ' ' +
      clock(t0) + ' to ' + day(t1) + ' ' + clock(t1) + '; temperature between ' + lo.toFixed(1) +
      ' and ' + hi.toFixed(1) + ' ' + unit);
  }

  // ------------------------------------------------------- line health

  var health = { timer: 0, shown: false };

  function ms(us) {
    if (us === null || us === undefined) return DASH;
    return (us / 1000).toFixed(us < 10000 ? 1 : 0) + ' ms';
  }

  function renderHealth(reply) {
    var body = $('health-rows');
    var rows = reply.rows.map(function (r) {
      var wrong = r.wrongId + r.wrongFunction + r.wrongCount + r.wrongEcho;
      var regs = r.function ? ' (' + (r.function === 4 ? 'input' : 'holding') + ' ' +
        r.first + (r.count > 1 ? DASH + (r.first + r.count - 1) : '') + ')' : '';
      var cells = [r.name, r.requests, r.good, r.timeouts, r.crcErrors, r.exceptions, wrong,
        ms(r.lastReplyUs), ms(r.p95ReplyUs)];
      var tr = el('tr', { className: (r.worst ? 'worst ' : '') + (r.requests > r.good ? 'failing' : '') },
        cells.map(function (c, k) {
          var td = el('td', { className: k >= 3 && k <= 6 && c > 0 ? 'fails' : '' }, [document.createTextNode(String(c))]);
          if (k === 0 && regs) td.appendChild(el('span', { className: 'regs', text: regs }));
          if (k === 6 && wrong > 0) {
            td.title = 'ID ' + r.wrongId + ', function ' + r.wrongFunction + ', count ' + r.wrongCount +
              ', echo ' + r.wrongEcho;
          }
          return td;
        }));
      return tr;
    });
    body.replaceChildren.apply(body, rows);
    setText('health-since', 'Counting since ' + day(reply.since) + ' ' + clock(reply.since, true));
  }

  function loadHealth() {
    window.clearTimeout(health.timer);
    getJson('/traffic.cgi').then(function (reply) {
      $('health').hidden = false;
      health.shown = true;
      renderHealth(reply);
    }).catch(function () {
      if (!health.shown) $('health').hidden = true;
    }).then(function () {
      health.timer = window.setTimeout(loadHealth, TRAFFIC_MS);
    });
  }

  function wireHealth() {
    $('health-reset').addEventListener('click', function () {
      if (!unlocked) { openLogin('Log in to reset the line\'s counters.'); return; }
      var button = $('health-reset');
      button.disabled = true;
      request('POST', '/traffic_reset.cgi', '').then(function (r) {
        if (r.status === 200) {
          setText('health-msg', 'Counters reset.');
          loadHealth();
        } else if (r.status === 403) {
          lock();
          openLogin('Log in again to reset the line\'s counters.');
        } else {
          setText('health-msg', 'The program refused: ' + r.text);
        }
      }).catch(function () {
        setText('health-msg', 'The program did not answer.');
      }).finally(function () { button.disabled = false; });
    });
  }

  // ---------------------------------------------------------- console

  // The items of the window's serial parameters dialog: [code sent, text shown].
  var BAUDS = [1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200];
  var CON_PARITY = [[0, 'None'], [1, 'Odd'], [2, 'Even']];
  var CON_STOP_BITS = [[0, '1'], [1, '1,5'], [2, '2']];
  var CON_DATA_BITS = [5, 6, 7, 8];
  var CONSOLE_MS = 1000;
  var CONSOLE_BUSY_MS = 250;       // while the program scans or searches
  var LOG_KEEP = 1000;             // lines the page keeps; older ones are dropped
  var LOG_BATCH = 500;             // the program's most lines in one reply
  var STOPPABLE = ['polling', 'waiting for Start', 'reconnecting'];
  var SEARCH_LAST_ID = 247;        // a search tries the IDs 1 to 247

  var con = {
    view: null,          // last /console.cgi reply
    state: '',           // the device thread's state from /status.cgi
    lastSeq: 0,          // the newest log line shown
    timer: 0,
    inFlight: false,
    soon: false,         // read again as soon as the current read ends
    busy: false,         // an action is on its way
    answering: true,     // the last console read got an answer
    portEdited: false,   // the user's port name wins over the program's choice
    serialEdited: false  // chosen but not applied: the program's values wait
  };

  function fillSelect(id, items) {
    var sel = $(id);
    items.forEach(function (item) {
      var code = Array.isArray(item) ? item[0] : item;
      var text = Array.isArray(item) ? item[1] : String(item);
      sel.appendChild(el('option', { value: String(code), text: text }));
    });
  }

  // Shows `value` in a select of fixed items; a value none of them means gets its own entry.
  function showChoice(id, value) {
    var sel = $(id);
    var v = String(value);
    var other = sel.querySelector('option[data-other]');
    var known = Array.prototype.some.call(sel.options, function (o) {
      return o.value === v && !o.hasAttribute('data-other');
    });
    if (!known) {
      if (!other) {
        other = el('option', { 'data-other': '', disabled: '' });
        sel.appendChild(other);
      }
      other.value = v;
      other.textContent = v + ' (not in the list)';
    } else if (other) {
      sel.removeChild(other);
    }
    sel.value = v;
  }

  function consoleActive() {
    return unlocked && !document.hidden;
  }

  function isBusyState() {
    return con.state === 'searching' || con.state === 'scanning';
  }

  function scheduleConsole(ms) {
    window.clearTimeout(con.timer);
    con.timer = window.setTimeout(consoleTick, ms);
  }

  // Reads at once, or right after the read on its way: one loop, never two.
  function refreshConsole() {
    if (con.inFlight) con.soon = true;
    else scheduleConsole(0);
  }

  function stopConsole() {
    window.clearTimeout(con.timer);
    con.timer = 0;
  }

  function sessionEnded() {
    if (!unlocked) return;
    lock();
    openLogin('Your session has ended. Log in again to use the connection and edit settings.');
  }

  function consoleTick() {
    con.timer = 0;
    if (!consoleActive()) return;
    con.inFlight = true;
    con.soon = false;
    var started = performance.now();
    var reads = [
      request('GET', '/console.cgi').then(function (r) {
        con.answering = true;
        if (r.status === 403) return sessionEnded();
        if (r.status !== 200) throw new Error('/console.cgi answered ' + r.status);
        con.view = JSON.parse(r.text);
      }, function () {
        con.answering = false;
      }),
      request('GET', '/status.cgi').then(function (r) {
        if (r.status === 200) con.state = JSON.parse(r.text).state || '';
      }),
      readLog()
    ];
    Promise.all(reads.map(function (p) { return p.catch(function () {}); })).then(function () {
      con.inFlight = false;
      if (!consoleActive()) return;
      renderConsole();
      var every = isBusyState() ? CONSOLE_BUSY_MS : CONSOLE_MS;
      scheduleConsole(con.soon ? 0 : Math.max(50, every - (performance.now() - started)));
    });
  }

  function readLog() {
    return request('GET', '/log.cgi?after=' + con.lastSeq).then(function (r) {
      if (r.status === 403) return sessionEnded();
      if (r.status !== 200) throw new Error('/log.cgi answered ' + r.status);
      var reply = JSON.parse(r.text);
      if (!unlocked) return;
      appendLog(reply.lines);
      if (reply.last > con.lastSeq) con.lastSeq = reply.last;
      if (reply.lines.length >= LOG_BATCH) con.soon = true;  // more lines are waiting
    });
  }

  function appendLog(lines) {
    if (!lines.length) return;
    var box = $('con-log');
    // Follow the end unless the reader has scrolled back.
    var atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 8;
    lines.forEach(function (line) {
      // The program's lines may hold CR LF (or a lone CR): each is a line break here.
      box.appendChild(el('div', { className: 'con-line', text: line.text.replace(/\r\n?/g, '\n') }));
    });
    while (box.childElementCount > LOG_KEEP) box.removeChild(box.firstChild);
    if (atEnd) box.scrollTop = box.scrollHeight;
    var n = box.childElementCount;
    setText('con-log-count', n >= LOG_KEEP ? 'last ' + n + ' lines' : n + (n === 1 ? ' line' : ' lines'));
  }

  function clearLog() {
    $('con-log').textContent = '';
    setText('con-log-count', '');
    con.lastSeq = 0;
  }

  function portName() {
    return $('con-port').value.trim();
  }

  function renderPorts(v) {
    var sel = $('con-ports');
    var wanted = [''].concat(v.ports).join('\n');
    if (sel.getAttribute('data-ports') !== wanted) {
      sel.setAttribute('data-ports', wanted);
      sel.textContent = '';
      sel.appendChild(el('option', {
        value: '', text: v.ports.length ? 'Choose a port' + ELLIPSIS : 'No port found'
      }));
      v.ports.forEach(function (name) { sel.appendChild(el('option', { value: name, text: name })); });
    }
    var input = $('con-port');
    if (!con.portEdited && document.activeElement !== input && input.value !== v.chosenPort) {
      input.value = v.chosenPort;
    }
    syncPortSelect();
  }

  function syncPortSelect() {
    var sel = $('con-ports');
    var name = portName();
    var listed = Array.prototype.some.call(sel.options, function (o) { return o.value && o.value === name; });
    sel.value = listed ? name : '';
  }

  function renderButtons() {
    var v = con.view;
    var state = con.state;
    var off = con.busy || !con.answering;
    $('con-rescan').disabled = off;
    $('con-apply').disabled = off;
    // A search while polling searches again, as the window's Search does.
    $('con-search').disabled = off || !portName() || state === 'searching';
    $('con-start').disabled = off || !v || !v.startEnabled ||
      (state !== '' && state !== 'waiting for Start');
    $('con-stop').disabled = off || STOPPABLE.indexOf(state) < 0;
    $('con-cancel').hidden = state !== 'searching';
    $('con-cancel').disabled = off;
  }

  function renderProgress(v) {
    var box = $('con-progress-box');
    var showing = isBusyState();
    box.hidden = !showing;
    if (!showing) return;
    var bar = $('con-progress');
    var span = Math.max(1, v.progressMax - v.progressMin);
    var done = Math.min(span, Math.max(0, v.progress - v.progressMin));
    bar.max = span;
    bar.value = done;
    var text = con.state === 'scanning'
      ? 'Scanning ports ' + ELLIPSIS + ' ' + v.progress + ' of ' + v.progressMax
      : v.probing > 0
        ? 'Searching: trying ID ' + v.probing + ' of ' + SEARCH_LAST_ID
        : 'Searching for the device' + (v.progress >= v.progressMin && v.progress > 0
          ? ' ' + ELLIPSIS + ' ID ' + v.progress + ' of ' + v.progressMax + ' tried'
          : ELLIPSIS);
    setText('con-progress-text', text);
  }

  function renderConsole() {
    var v = con.view;
    renderButtons();
    if (!con.answering) {
      setText('con-label', 'The program does not answer.');
      $('con-progress-box').hidden = true;
    }
    if (!v || !con.answering) return;
    setText('con-label', 'Line ' + v.label + (v.ids.length ? ' ' + DASH + ' found ID ' + v.ids.join(', ') : ''));
    $('con-auto').hidden = !v.auto;
    renderPorts(v);
    if (!con.serialEdited) {
      showChoice('con-baud', v.baud);
      showChoice('con-parity', v.parity);
      showChoice('con-stopbits', v.stopBits);
      showChoice('con-databits', v.dataBits);
    }
    renderProgress(v);
    renderButtons();
  }

  function setConMsg(id, text, tone) {
    var node = $(id);
    node.textContent = text;
    node.className = 'field-msg' + (tone ? ' msg-' + tone : '');
  }

  // Posts one of the window's actions; `done` runs when the program took it.
  function consoleAction(url, body, what, msgId, done) {
    if (con.busy) return;
    con.busy = true;
    renderButtons();
    setConMsg(msgId, what + ELLIPSIS, 'busy');
    request('POST', url, body).then(function (r) {
      if (r.status === 200) {
        done();
      } else if (r.status === 403) {
        setConMsg(msgId, what + ': not done, your session has ended. Log in again.', 'warn');
        sessionEnded();
      } else {
        setConMsg(msgId, what + ' refused: ' + (r.text.trim() || 'the program answered ' + r.status), 'bad');
      }
    }).catch(function () {
      setConMsg(msgId, what + ': the program did not answer.', 'bad');
    }).then(function () {
      con.busy = false;
      renderButtons();
      refreshConsole();
    });
  }

  function serialText() {
    function shown(id) { var s = $(id); return s.options[s.selectedIndex].textContent; }
    return [shown('con-baud'), shown('con-parity'), shown('con-databits'), shown('con-stopbits')].join(',');
  }

  function wireConsole() {
    fillSelect('con-baud', BAUDS);
    fillSelect('con-parity', CON_PARITY);
    fillSelect('con-stopbits', CON_STOP_BITS);
    fillSelect('con-databits', CON_DATA_BITS);

    $('con-ports').addEventListener('change', function () {
      var name = $('con-ports').value;
      if (!name) return;
      $('con-port').value = name;
      con.portEdited = true;
      renderButtons();
    });
    $('con-port').addEventListener('input', function () {
      con.portEdited = true;
      syncPortSelect();
      renderButtons();
    });
    $('con-port').addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && !$('con-search').disabled) $('con-search').click();
    });
    ['con-baud', 'con-parity', 'con-stopbits', 'con-databits'].forEach(function (id) {
      $(id).addEventListener('change', function () {
        con.serialEdited = true;
        setConMsg('con-serial-msg', 'Not applied yet: press Apply.', 'warn');
      });
    });

    $('con-rescan').addEventListener('click', function () {
      consoleAction('/rescan.cgi', '', 'Rescan', 'con-msg', function () {
        con.portEdited = false;
        setConMsg('con-msg', 'Scanning the serial ports again.', 'ok');
      });
    });
    $('con-apply').addEventListener('click', function () {
      var text = serialText();
      var body = 'baud=' + $('con-baud').value + '&parity=' + $('con-parity').value +
        '&stopBits=' + $('con-stopbits').value + '&dataBits=' + $('con-databits').value;
      consoleAction('/serial.cgi', body, 'Serial parameters', 'con-serial-msg', function () {
        con.serialEdited = false;
        setConMsg('con-serial-msg', 'Saved ' + text + '. The next Search uses them.', 'ok');
      });
    });
    $('con-search').addEventListener('click', function () {
      var idBox = $('con-id');
      var id = idBox.value.trim();
      var n = Number(id);
      if (idBox.validity.badInput || (id !== '' && (!Number.isInteger(n) || n < 1 || n > 247))) {
        setConMsg('con-msg', 'Enter a Modbus ID from 1 to 247, or leave it empty to try them all.', 'bad');
        idBox.focus();
        return;
      }
      var port = portName();
      var body = 'port=' + encodeURIComponent(port) + (id !== '' ? '&id=' + n : '');
      consoleAction('/search.cgi', body, 'Search', 'con-msg', function () {
        con.portEdited = false;
        con.state = 'searching';  // until the next status read says more
        setConMsg('con-msg', 'Searching on ' + port + (id !== '' ? ', ID ' + n + ' first' : '') + ELLIPSIS, 'busy');
      });
    });
    $('con-cancel').addEventListener('click', function () {
      consoleAction('/search_cancel.cgi', '', 'Cancel', 'con-msg', function () {
        setConMsg('con-msg', 'Search cancelled.', 'ok');
      });
    });
    $('con-start').addEventListener('click', function () {
      consoleAction('/start.cgi', '', 'Start', 'con-msg', function () {
        setConMsg('con-msg', 'Started: the program reads the device.', 'ok');
      });
    });
    $('con-stop').addEventListener('click', function () {
      consoleAction('/stop.cgi', '', 'Stop', 'con-msg', function () {
        setConMsg('con-msg', 'Stopped: the port is closed.', 'ok');
      });
    });
    document.addEventListener('visibilitychange', function () {
      if (consoleActive()) refreshConsole();
    });
  }

  // Shown and read only with a session: the program refuses the console without one.
  function showConsole(shown) {
    $('console').hidden = !shown;
    if (!shown) {
      stopConsole();
      con.view = null;
      con.busy = false;
      con.answering = true;
    }
  }

  function openConsole() {
    clearLog();
    con.portEdited = false;
    con.serialEdited = false;
    setConMsg('con-msg', '', '');
    setConMsg('con-serial-msg', '', '');
    showConsole(true);
    refreshConsole();
  }

  // ---------------------------------------------------- parameter files

  var FILE_MAX_BYTES = 64 * 1024;  // the program refuses larger files
  var XFER_POLL_MS = 300;
  var xfer = { text: '', name: '', preview: null, running: false, timer: 0 };

  function setFileMsg(text, tone) {
    setConMsg('file-msg', text, tone);
  }

  function keyLabel(key, set) {
    var field = fields[key];
    var label = field ? field.label : key;
    var group = null;
    GROUPS.forEach(function (g) { if (g.fields.indexOf(field) >= 0) group = g; });
    if (group && (group.perSet || group.fields.length > 1)) label = group.title + ': ' + label;
    if (set !== null && set !== undefined) label += ' (display set ' + set + ')';
    return label;
  }

  function valueText(key, value) {
    var field = fields[key];
    if (!field || field.kind === 'fixed' || !field.options && (field.kind === 'word' || field.kind === 'parity')) {
      return String(value);
    }
    var text = describeValue(field, value);
    return text === String(value) || field.kind === 'set' ? text : text + ' (' + value + ')';
  }

  function saveSettings() {
    setFileMsg('Reading the device\'s settings' + ELLIPSIS, 'busy');
    fetch('/settings_file.cgi', { cache: 'no-store', credentials: 'same-origin' }).then(function (res) {
      if (res.status === 403) {
        setFileMsg('Not saved: your session has ended. Log in again.', 'warn');
        sessionEnded();
        return null;
      }
      if (res.status !== 200) {
        return res.text().then(function (t) { setFileMsg('Not saved: ' + (t.trim() || 'the program answered ' + res.status), 'bad'); });
      }
      var found = /filename="([^"]+)"/.exec(res.headers.get('Content-Disposition') || '');
      var name = found ? found[1] : 'zol-settings.json';
      return res.blob().then(function (blob) {
        var url = URL.createObjectURL(blob);
        var link = el('a', { href: url, download: name });
        document.body.appendChild(link);
        link.click();
        document.body.removeChild(link);
        window.setTimeout(function () { URL.revokeObjectURL(url); }, 10000);
        setFileMsg('Saved the device\'s settings as ' + name + '.', 'ok');
      });
    }).catch(function () {
      setFileMsg('Not saved: the program did not answer.', 'bad');
    });
  }

  function showXferRows(list, withResult) {
    var body = $('xfer-rows');
    body.textContent = '';
    $('xfer-result-h').hidden = !withResult;
    list.forEach(function (d) {
      var name = el('td', {}, [
        el('span', { text: keyLabel(d.key, d.set) }),
        el('code', { className: 'key', text: d.key + (d.set !== null ? ' [' + d.set + ']' : '') })
      ]);
      var row = el('tr', { 'data-key': d.key + (d.set !== null ? ':' + d.set : '') }, [
        name,
        el('td', { className: 'num', text: valueText(d.key, d.device) }),
        el('td', { className: 'num', text: valueText(d.key, d.file) })
      ]);
      if (withResult) {
        var text = d.outcome === 'confirmed' ? 'Confirmed'
          : d.outcome === 'kept another value'
            ? 'Kept ' + (d.shown !== null ? valueText(d.key, d.shown) : 'another value')
            : 'Failed: ' + d.reason;
        row.className = 'r-' + (d.outcome === 'confirmed' ? 'confirmed' : d.outcome === 'failed' ? 'failed' : 'kept');
        row.appendChild(el('td', { className: 'result', text: text }));
      }
      body.appendChild(row);
    });
    $('xfer-table-box').hidden = list.length === 0;
  }

  function showXferProgress(state) {
    var box = $('xfer-progress-box');
    box.hidden = !state || !state.running;
    if (box.hidden) return;
    var bar = $('xfer-progress');
    bar.max = Math.max(1, state.total);
    bar.value = state.done;
    setText('xfer-progress-text', state.readingBack
      ? 'All ' + state.total + ' written; reading the device back' + ELLIPSIS
      : 'Writing ' + Math.min(state.done + 1, state.total) + ' of ' + state.total + ELLIPSIS);
  }

  function setXferButtons(apply, cancelText) {
    $('xfer-apply').hidden = !apply;
    $('xfer-apply').disabled = xfer.running;
    $('xfer-cancel').textContent = cancelText;
    $('xfer-cancel').disabled = xfer.running;
  }

  function openXfer(preview) {
    xfer.preview = preview;
    var dlg = $('xfer');
    setText('xfer-h', 'Load settings');
    setText('xfer-file', xfer.name + (preview.saved ? ' ' + DASH + ' saved ' + preview.saved.replace('T', ' ').replace('Z', ' UTC') : ''));
    var model = $('xfer-model');
    model.hidden = !preview.accepted || preview.fileModel === preview.deviceModel;
    model.textContent = 'This file was saved from a \u201c' + preview.fileModel + '\u201d; the device is a \u201c' +
      preview.deviceModel + '\u201d. Check that its settings suit this device before you write them.';
    var problems = $('xfer-problems');
    problems.hidden = preview.accepted;
    var list = $('xfer-problem-list');
    list.textContent = '';
    preview.problems.forEach(function (p) { list.appendChild(el('li', { text: p })); });
    setText('xfer-summary', '');
    showXferProgress(null);
    var n = preview.differences.length;
    if (!preview.accepted) {
      setText('xfer-intro', '');
      showXferRows([], false);
      setXferButtons(false, 'Close');
    } else if (n === 0) {
      setText('xfer-intro', 'The device already holds every value of this file. Nothing to write.');
      showXferRows([], false);
      setXferButtons(false, 'Close');
    } else {
      setText('xfer-intro', n + (n === 1 ? ' setting differs' : ' settings differ') +
        ' from the device. Only these are written, the display set in use last.');
      showXferRows(preview.differences, false);
      $('xfer-apply').textContent = 'Write ' + n + (n === 1 ? ' setting' : ' settings');
      setXferButtons(true, 'Cancel');
    }
    if (!dlg.open) dlg.showModal();
  }

  function loadFile(file) {
    xfer.name = file.name;
    if (file.size > FILE_MAX_BYTES) {
      openXfer({ accepted: false, problems: ['The file is larger than 64 KiB: it is not a parameter file of this program.'],
        differences: [], saved: '' });
      return;
    }
    setFileMsg('Checking ' + file.name + ELLIPSIS, 'busy');
    file.text().then(function (text) {
      xfer.text = text;
      return request('POST', '/settings_check.cgi', text, 'application/json');
    }).then(function (r) {
      if (r.status === 403) {
        setFileMsg('Not checked: your session has ended. Log in again.', 'warn');
        sessionEnded();
        return;
      }
      var preview = null;
      try { preview = JSON.parse(r.text); } catch (e) { preview = null; }
      if (!preview || !Array.isArray(preview.differences)) {
        setFileMsg('Not checked: ' + (r.text.trim().slice(0, 300) || 'the program answered ' + r.status), 'bad');
        return;
      }
      setFileMsg('', '');
      openXfer(preview);
    }).catch(function () {
      setFileMsg('Not checked: the program did not answer, or the file could not be read.', 'bad');
    });
  }

  function pollXfer() {
    xfer.timer = 0;
    request('GET', '/settings_apply.cgi').then(function (r) {
      if (r.status === 403) {
        xfer.running = false;
        setXferButtons(false, 'Close');
        setText('xfer-summary', 'Your session has ended; the writing goes on in the program. Log in again to see it.');
        sessionEnded();
        return;
      }
      var state = JSON.parse(r.text);
      showXferProgress(state);
      if (state.running) {
        xfer.timer = window.setTimeout(pollXfer, XFER_POLL_MS);
        return;
      }
      xfer.running = false;
      setText('xfer-h', 'Settings written');
      showXferRows(state.results, true);
      setText('xfer-intro', '');
      setText('xfer-summary', state.summary.charAt(0).toUpperCase() + state.summary.slice(1) + '.');
      setXferButtons(false, 'Close');
      settingsDue = true;
      announce(state.summary);
    }).catch(function () {
      xfer.timer = window.setTimeout(pollXfer, XFER_POLL_MS * 3);
    });
  }

  function applyXfer() {
    if (xfer.running) return;
    xfer.running = true;
    setXferButtons(true, 'Cancel');
    setText('xfer-summary', '');
    showXferProgress({ running: true, done: 0, total: xfer.preview.differences.length, readingBack: false });
    request('POST', '/settings_apply.cgi', xfer.text, 'application/json').then(function (r) {
      if (r.status === 202) {
        pollXfer();
        return;
      }
      xfer.running = false;
      showXferProgress(null);
      setXferButtons(r.status !== 409, 'Close');
      if (r.status === 403) sessionEnded();
      setText('xfer-summary', r.status === 403
        ? 'Not written: your session has ended. Log in again.'
        : 'Not written: ' + (r.text.trim() || 'the program answered ' + r.status));
    }).catch(function () {
      // The apply may have started all the same: ask how it stands.
      pollXfer();
    });
  }

  function wireFiles() {
    $('file-save').addEventListener('click', saveSettings);
    $('file-load').addEventListener('click', function () {
      $('file-input').value = '';
      $('file-input').click();
    });
    $('file-input').addEventListener('change', function () {
      var file = $('file-input').files[0];
      if (file) loadFile(file);
    });
    $('xfer-apply').addEventListener('click', applyXfer);
    $('xfer-cancel').addEventListener('click', function () { if (!xfer.running) $('xfer').close(); });
    // Escape must not hide an apply under way: its result would go unseen.
    $('xfer').addEventListener('cancel', function (ev) { if (xfer.running) ev.preventDefault(); });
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
    wirePasswordChange();
    checkDefaultPassword();
    wireConsole();
    wireChart();
    wireHealth();
    wireFiles();
    wireSettingsView();
    updateDisabled();
    window.addEventListener('resize', drawChart);
    loadHealth();
    loadFields();
    tick();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
}());
