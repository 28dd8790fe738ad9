// The line's tools in the Connection console: a scan of a range of ids, and a
// new device moved from its factory address to a free id. Each is one job of
// the program's device thread, run between two rounds of polling and followed
// here on /line_job.cgi until it ends. Shown with the console, after the login.
import { $, ELLIPSIS, el, setStatusText, setText } from './dom.js';
import { FIRST_ID, LAST_ID } from './fields.js';

const FOLLOW_MS = 300;  // between two reads of a job under way

// A whole number from `min` to `max` in the input, '' when empty and allowed, or null.
function wholeIn(input, min, max, emptyAllowed) {
  const text = input.value.trim();
  if (input.validity.badInput) return null;
  if (text === '') return emptyAllowed ? '' : null;
  const n = Number(text);
  return Number.isInteger(n) && n >= min && n <= max ? n : null;
}

export function mount(section, state, api) {
  const job = {
    timer: 0,
    following: false,  // a read of /line_job.cgi is on its way
    number: 0,         // the job shown
    lineCount: 0,      // its lines shown so far
    starting: false,   // a start on its way to the program
    awaited: false,    // started here: shown even if it ended before the first read
    running: false,
  };

  function setButtons() {
    const off = job.starting || job.running;
    $('lt-scan-btn').disabled = off;
    $('lt-add-btn').disabled = off;
  }

  // `msgId`'s line tells why a start was refused, or follows the job started.
  function start(send, msgId, what) {
    job.starting = true;
    setButtons();
    setStatusText(msgId, what + ELLIPSIS, 'busy');
    send().then((r) => {
      if (r.status === 200) {
        job.awaited = true;
        follow();
      } else if (r.status === 403) {
        setStatusText(msgId, what + ': not done, your session has ended. Log in again.', 'warn');
        state.emit('session-ended');
      } else {
        setStatusText(msgId, (r.text.trim() || 'The program answered ' + r.status) + '.', 'bad');
        // Another job under way: show it, so the page tells when it ends.
        if (r.status === 409) follow();
      }
    }).catch(() => {
      setStatusText(msgId, what + ': the program did not answer.', 'bad');
    }).then(() => {
      job.starting = false;
      setButtons();
    });
  }

  function stopFollowing() {
    window.clearTimeout(job.timer);
    job.timer = 0;
    job.following = false;
  }

  function follow() {
    if (job.following) return;
    job.following = true;
    window.clearTimeout(job.timer);
    api.lineJob().then((r) => {
      if (r.status === 403) {
        state.emit('session-ended');
        return false;
      }
      if (r.status !== 200) throw new Error('/line_job.cgi answered ' + r.status);
      return show(JSON.parse(r.text));
    }).catch(() => true).then((again) => {
      job.following = false;
      // A read that failed is tried again while the page still has a session.
      if (again && state.unlocked) job.timer = window.setTimeout(follow, FOLLOW_MS);
    });
  }

  // Shows the job's report; true while it runs.
  function show(report) {
    if (!report.number) return false;
    const fresh = report.number !== job.number;
    if (fresh) {
      // A job that ended before this page looked is another's: not shown.
      if (!report.running && !job.awaited) return false;
      job.number = report.number;
      job.lineCount = 0;
      if (report.kind === 'scan') $('lt-lines').textContent = '';
    }
    job.awaited = false;
    const wasRunning = job.running;
    job.running = report.running;
    setButtons();
    if (report.kind === 'scan') showScan(report);
    else showCommission(report);
    if ((wasRunning || fresh) && !report.running) {
      // The line may have new devices: the line panel and the address choices follow.
      state.emit('line-changed');
    }
    return report.running;
  }

  function showScan(report) {
    const list = $('lt-lines');
    // Each device found and each shared address as it comes.
    report.lines.slice(job.lineCount).forEach((line) => {
      list.appendChild(el('li', { className: /share/.test(line) ? 'lt-shared' : '', text: line }));
    });
    job.lineCount = report.lines.length;
    $('lt-cancel').hidden = !report.running;
    $('lt-progress-box').hidden = !report.running && report.done === 0;
    const bar = $('lt-progress');
    bar.max = Math.max(1, report.total);
    bar.value = Math.min(report.done, bar.max);
    setText('lt-progress-text', report.total
      ? 'Asked ' + report.done + ' of ' + report.total + ' IDs' + (report.running ? ELLIPSIS : '')
      : 'Starting the scan' + ELLIPSIS);
    if (report.running) {
      setStatusText('lt-scan-msg', report.found.length + ' device(s) found so far' + ELLIPSIS, 'busy');
    } else {
      const tone = !report.succeeded ? 'bad' : report.cancelled ? 'warn' : 'ok';
      setStatusText('lt-scan-msg', 'Scan: ' + report.outcome + '.', tone);
    }
  }

  function showCommission(report) {
    if (report.running) {
      setStatusText('lt-add-msg', 'Adding the new device' + ELLIPSIS, 'busy');
      return;
    }
    setStatusText('lt-add-msg', report.outcome.replace(/\.?$/, '.'), report.succeeded ? 'ok' : 'bad');
    // Ready for the next device: the same factory address, the next free id.
    if (report.succeeded) $('lt-new-id').value = '';
  }

  $('lt-scan-btn').addEventListener('click', () => {
    const first = wholeIn($('lt-first'), FIRST_ID, LAST_ID, false);
    const last = wholeIn($('lt-last'), FIRST_ID, LAST_ID, false);
    const timeout = wholeIn($('lt-timeout'), 20, 1000, false);
    if (first === null || last === null || first > last) {
      setStatusText('lt-scan-msg', 'Enter the IDs to scan from 1 to 247, the first not above the last.', 'bad');
      return;
    }
    if (timeout === null) {
      setStatusText('lt-scan-msg', 'Enter a time-out from 20 to 1000 ms.', 'bad');
      return;
    }
    start(() => api.lineScan(first, last, timeout), 'lt-scan-msg', 'Starting the scan');
  });

  $('lt-cancel').addEventListener('click', () => {
    api.cancelLineJob().then((r) => {
      if (r.status === 403) state.emit('session-ended');
    }).catch(() => {
      setStatusText('lt-scan-msg', 'Cancel: the program did not answer.', 'bad');
    });
  });

  $('lt-add-btn').addEventListener('click', () => {
    const factory = wholeIn($('lt-factory'), FIRST_ID, LAST_ID, false);
    const id = wholeIn($('lt-new-id'), FIRST_ID, LAST_ID, true);
    if (factory === null) {
      setStatusText('lt-add-msg', 'Enter the factory address, 1 to 247.', 'bad');
      return;
    }
    if (id === null) {
      setStatusText('lt-add-msg', 'Enter a new ID from 1 to 247, or leave it empty for the next free one.', 'bad');
      return;
    }
    if (id === factory) {
      setStatusText('lt-add-msg', 'The new ID must differ from the factory address.', 'bad');
      return;
    }
    start(() => api.commission(factory, id), 'lt-add-msg', 'Starting');
  });

  // A job started elsewhere (another page, before a reload) shows once the console opens.
  state.on('unlocked', follow);
  state.on('locked', () => {
    stopFollowing();
    job.running = false;
    setButtons();
  });
  if (state.unlocked) follow();
  setButtons();
}
