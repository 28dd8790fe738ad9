// A change from a settings control: checked, asked about when it can cost the
// program its contact, sent, and followed until the program tells its fate.
import * as U from './units.js';
import { $, ELLIPSIS, announce, sentence, setText } from './dom.js';
import { LIMIT_PAIRS, LINE_NAMES, createFormat, tenths } from './fields.js';
import { deviceValue, shownSet } from './state.js';

// `panel`: the settings panel's setControlValue, setMsg, editBlock and updateDisabled.
export function createChanges(state, api, panel) {
  const { setControlValue, setMsg, editBlock, updateDisabled } = panel;
  const { quantityOf, unitFor, describeValue } = createFormat(state);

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
    var other = deviceValue(state, pair.other);
    if (typeof other !== 'number') return '';
    var otherText = describeValue(state.fields[pair.other], other);
    if (pair.upper && expected <= other) {
      return field.label + ' must be above the lower limit (' + otherText + ') of display set ' + shownSet(state) + '.';
    }
    if (!pair.upper && expected >= other) {
      return field.label + ' must be below the upper limit (' + otherText + ') of display set ' + shownSet(state) + '.';
    }
    return '';
  }

  // The line the program talks over, told by the parity it uses: the device's
  // two ports can both match, and then either may be it.
  function linesInUse() {
    if (!state.status || !state.settings || typeof state.status.parity !== 'number') return ['rs485', 'usb'];
    var rs485 = state.settings.rs485_parity === state.status.parity;
    var usb = state.settings.usb_parity === state.status.parity;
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
    var value = deviceValue(state, field.key);
    if (value !== undefined) setControlValue(field, value);
  }

  function commit(field) {
    window.clearTimeout(field.debounce);
    if (field.asking) return;
    var blocked = editBlock();
    if (blocked) {
      // The group was open when the value was typed: say why it stays unsent.
      if (state.unlocked) setMsg(field, 'Not sent. ' + blocked, 'warn');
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
    var p = state.pending[field.key];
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
    read.set = field.perSet && state.displaySets ? shownSet(state) : null;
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
      id: null, state: 'sending' };
    state.pending[field.key] = p;
    field.row.classList.remove('is-bad', 'is-out');
    setMsg(field, 'Sending ' + describeValue(field, p.expected) + ELLIPSIS, 'busy');
    var reply = p.set !== null ? api.setDisplay(p.set, field.key, p.text) : api.setData(field.key, p.text);
    reply.then(function (r) {
      if (state.pending[field.key] !== p) return;
      if (r.status === 200 && r.writeId) {
        // The program settles the change; /writes.cgi tells its fate by this id.
        p.state = 'sent';
        p.id = Number(r.writeId);
        state.settingsDue = true;
        setMsg(field, 'Queued ' + describeValue(field, p.expected) + ELLIPSIS, 'busy');
      } else if (r.status === 200) {
        // Without an id the program tells no fate, and the page does not guess one.
        delete state.pending[field.key];
        state.settingsDue = true;
        setMsg(field, 'Sent ' + describeValue(field, p.expected) + '; the program did not say whether the device took it.', 'warn');
      } else if (r.status === 403) {
        p.state = 'login';
        setMsg(field, 'Not sent: your session has ended. Log in again to send it.', 'warn');
        state.emit('lock');
        state.emit('login-needed', 'Your session has ended. Log in again; your change will then be sent.');
      } else if (r.status === 503) {
        // The program queued nothing: nothing is pending, nothing arrives later.
        refuse(field, sentence(r.text.trim() || 'The device is not answering; nothing was sent'));
      } else {
        refuse(field, 'Refused by the program: ' + (r.text.trim() || ('it answered ' + r.status)));
      }
    }).catch(function () {
      if (state.pending[field.key] !== p) return;
      refuse(field, 'Not sent: the program did not answer.');
    });
  }

  function refuse(field, message) {
    delete state.pending[field.key];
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
    delete state.pending[field.key];
    state.settingsDue = true;
    if (w.fate === 'failed') {
      restore(field);
      setMsg(field, 'Not written: ' + sentence(w.message || 'the write failed'), 'bad');
      field.row.classList.add('is-bad');
      announce(field.label + ': not written.');
    } else if (w.fate === 'confirmed') {
      if (p.set === null || p.set === shownSet(state)) setControlValue(field, p.expected);
      setMsg(field, 'Confirmed by the device.', 'ok');
      field.row.classList.remove('is-bad');
      announce(field.label + ' confirmed.');
    } else if (w.fate === 'kept') {
      var kept = typeof w.deviceValue === 'number' ? w.deviceValue : deviceValue(state, field.key);
      if (p.set === null || p.set === shownSet(state)) setControlValue(field, kept);
      setMsg(field, 'The device kept ' + describeValue(field, kept) + ' (sent ' + sent + ').', 'warn');
      announce(field.label + ': the device kept ' + describeValue(field, kept) + '.');
    }
  }

  function checkWrites() {
    var waiting = Object.keys(state.pending).filter(function (k) {
      return state.pending[k].state === 'sent';
    });
    if (!waiting.length || !state.unlocked) return Promise.resolve();
    return api.writes().then(function (reply) {
      var byId = {};
      reply.writes.forEach(function (w) { byId[w.id] = w; });
      waiting.forEach(function (key) {
        var p = state.pending[key];
        if (p && p.state === 'sent' && byId[p.id]) showFate(state.fields[key], p, byId[p.id]);
      });
    }).catch(function () { /* asked again on the next tick */ });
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


  function resendAfterLogin() {
    Object.keys(state.pending).forEach(function (key) {
      var p = state.pending[key];
      if (p.state === 'login') send(state.fields[key], p);
    });
  }

  return { wireControl, checkWrites, resendAfterLogin };
}
