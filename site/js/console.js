// The Connection console: what the program's window offers (the ports, the
// serial parameters, Search, Start, Stop, the progress and the log), shown
// and read only with a session, as the program refuses it without one.
import { $, DASH, ELLIPSIS, el, setStatusText, setText } from './dom.js';

// The items of the window's serial parameters dialog: [code sent, text shown].
const BAUDS = [1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200];
const CON_PARITY = [[0, 'None'], [1, 'Odd'], [2, 'Even']];
const CON_STOP_BITS = [[0, '1'], [1, '1,5'], [2, '2']];
const CON_DATA_BITS = [5, 6, 7, 8];
const CONSOLE_MS = 1000;
const CONSOLE_BUSY_MS = 250;       // while the program scans or searches
const LOG_KEEP = 1000;             // lines the page keeps; older ones are dropped
const LOG_BATCH = 500;             // the program's most lines in one reply
const STOPPABLE = ['polling', 'waiting for Start', 'reconnecting'];
const SEARCH_LAST_ID = 247;        // a search tries the IDs 1 to 247

export function createConsole(state, api) {
  const con = {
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
    return state.unlocked && !document.hidden;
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

  function consoleTick() {
    con.timer = 0;
    if (!consoleActive()) return;
    con.inFlight = true;
    con.soon = false;
    var started = performance.now();
    var reads = [
      api.consoleView().then(function (r) {
        con.answering = true;
        if (r.status === 403) return state.emit('session-ended');
        if (r.status !== 200) throw new Error('/console.cgi answered ' + r.status);
        con.view = JSON.parse(r.text);
      }, function () {
        con.answering = false;
      }),
      api.status().then(function (r) {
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
    return api.log(con.lastSeq).then(function (r) {
      if (r.status === 403) return state.emit('session-ended');
      if (r.status !== 200) throw new Error('/log.cgi answered ' + r.status);
      var reply = JSON.parse(r.text);
      if (!state.unlocked) return;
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
    var thread = con.state;
    var off = con.busy || !con.answering;
    $('con-rescan').disabled = off;
    $('con-apply').disabled = off;
    // A search while polling searches again, as the window's Search does.
    $('con-search').disabled = off || !portName() || thread === 'searching';
    $('con-start').disabled = off || !v || !v.startEnabled ||
      (thread !== '' && thread !== 'waiting for Start');
    $('con-stop').disabled = off || STOPPABLE.indexOf(thread) < 0;
    $('con-cancel').hidden = thread !== 'searching';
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

  // Posts one of the window's actions; `done` runs when the program took it.
  function consoleAction(name, fields, what, msgId, done) {
    if (con.busy) return;
    con.busy = true;
    renderButtons();
    setStatusText(msgId, what + ELLIPSIS, 'busy');
    api.consoleAction(name, fields).then(function (r) {
      if (r.status === 200) {
        done();
      } else if (r.status === 403) {
        setStatusText(msgId, what + ': not done, your session has ended. Log in again.', 'warn');
        state.emit('session-ended');
      } else {
        setStatusText(msgId, what + ' refused: ' + (r.text.trim() || 'the program answered ' + r.status), 'bad');
      }
    }).catch(function () {
      setStatusText(msgId, what + ': the program did not answer.', 'bad');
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
        setStatusText('con-serial-msg', 'Not applied yet: press Apply.', 'warn');
      });
    });

    $('con-rescan').addEventListener('click', function () {
      consoleAction('rescan', null, 'Rescan', 'con-msg', function () {
        con.portEdited = false;
        setStatusText('con-msg', 'Scanning the serial ports again.', 'ok');
      });
    });
    $('con-apply').addEventListener('click', function () {
      var text = serialText();
      var fields = { baud: $('con-baud').value, parity: $('con-parity').value,
        stopBits: $('con-stopbits').value, dataBits: $('con-databits').value };
      consoleAction('serial', fields, 'Serial parameters', 'con-serial-msg', function () {
        con.serialEdited = false;
        setStatusText('con-serial-msg', 'Saved ' + text + '. The next Search uses them.', 'ok');
      });
    });
    $('con-search').addEventListener('click', function () {
      var idBox = $('con-id');
      var id = idBox.value.trim();
      var n = Number(id);
      if (idBox.validity.badInput || (id !== '' && (!Number.isInteger(n) || n < 1 || n > 247))) {
        setStatusText('con-msg', 'Enter a Modbus ID from 1 to 247, or leave it empty to try them all.', 'bad');
        idBox.focus();
        return;
      }
      var port = portName();
      var fields = id !== '' ? { port: port, id: n } : { port: port };
      consoleAction('search', fields, 'Search', 'con-msg', function () {
        con.portEdited = false;
        con.state = 'searching';  // until the next status read says more
        setStatusText('con-msg', 'Searching on ' + port + (id !== '' ? ', ID ' + n + ' first' : '') + ELLIPSIS, 'busy');
      });
    });
    $('con-cancel').addEventListener('click', function () {
      consoleAction('search_cancel', null, 'Cancel', 'con-msg', function () {
        setStatusText('con-msg', 'Search cancelled.', 'ok');
      });
    });
    $('con-start').addEventListener('click', function () {
      consoleAction('start', null, 'Start', 'con-msg', function () {
        setStatusText('con-msg', 'Started: the program reads the device.', 'ok');
      });
    });
    $('con-stop').addEventListener('click', function () {
      consoleAction('stop', null, 'Stop', 'con-msg', function () {
        setStatusText('con-msg', 'Stopped: the port is closed.', 'ok');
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
    setStatusText('con-msg', '', '');
    setStatusText('con-serial-msg', '', '');
    showConsole(true);
    refreshConsole();
  }

  wireConsole();
  state.on('unlocked', openConsole);
  state.on('locked', () => showConsole(false));
}
