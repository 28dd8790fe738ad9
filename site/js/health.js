// The line health panel: the program's counters per register block, the frame
// trace's download, and the counters' reset after the login.
import { $, DASH, clock, day, el, setText } from './dom.js';

const TRAFFIC_MS = 5000;

export function mount(section, state, api) {
  let timer = 0;
  let shown = false;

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
    window.clearTimeout(timer);
    api.traffic().then(function (reply) {
      section.hidden = false;
      shown = true;
      renderHealth(reply);
    }).catch(function () {
      if (!shown) section.hidden = true;
    }).then(function () {
      timer = window.setTimeout(loadHealth, TRAFFIC_MS);
    });
  }

  function wire() {
    $('health-reset').addEventListener('click', function () {
      if (!state.unlocked) {
        state.emit('login-needed', 'Log in to reset the line\'s counters.');
        return;
      }
      var button = $('health-reset');
      button.disabled = true;
      api.resetTraffic().then(function (r) {
        if (r.status === 200) {
          setText('health-msg', 'Counters reset.');
          loadHealth();
        } else if (r.status === 403) {
          state.emit('lock');
          state.emit('login-needed', 'Log in again to reset the line\'s counters.');
        } else {
          setText('health-msg', 'The program refused: ' + r.text);
        }
      }).catch(function () {
        setText('health-msg', 'The program did not answer.');
      }).finally(function () { button.disabled = false; });
    });
  }

  wire();
  loadHealth();
}
