// Parameter files: "Save settings" downloads the device's file; "Load
// settings" shows what a file would change, writes it after confirmation and
// follows the program's progress to each key's result.
import { $, DASH, ELLIPSIS, announce, el, setStatusText, setText } from './dom.js';
import { createFormat } from './fields.js';

const FILE_MAX_BYTES = 64 * 1024;  // the program refuses larger files
const XFER_POLL_MS = 300;
// What each key of the device's place on the line is, in a technician's words.
// Which keys those are is the program's word (each difference's lineKey).
const LINE_KEY_TEXT = {
  addr_rs485: 'the device\'s address',
  rs485_bdrate: 'the RS-485 baud rate',
  rs485_parity: 'the RS-485 parity',
  usb_bdrate: 'the USB baud rate',
  usb_parity: 'the USB parity'
};

export function createFiles(state, api) {
  const { keyLabel, valueText } = createFormat(state);
  const xfer = { text: '', name: '', preview: null, running: false, timer: 0 };

  function setFileMsg(text, tone) {
    setStatusText('file-msg', text, tone);
  }

  function saveSettings() {
    setFileMsg('Reading the device\'s settings' + ELLIPSIS, 'busy');
    api.settingsFile().then(function (r) {
      if (r.status === 403) {
        setFileMsg('Not saved: your session has ended. Log in again.', 'warn');
        state.emit('session-ended');
        return;
      }
      if (r.status !== 200) {
        setFileMsg('Not saved: ' + (r.text.trim() || 'the program answered ' + r.status), 'bad');
        return;
      }
      var url = URL.createObjectURL(r.blob);
      var link = el('a', { href: url, download: r.name });
      document.body.appendChild(link);
      link.click();
      document.body.removeChild(link);
      window.setTimeout(function () { URL.revokeObjectURL(url); }, 10000);
      setFileMsg('Saved the device\'s settings as ' + r.name + '.', 'ok');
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
            : d.outcome === 'left out' ? 'Left out: ' + d.reason
              : 'Failed: ' + d.reason;
        row.className = 'r-' + (d.outcome === 'confirmed' ? 'confirmed' : d.outcome === 'failed' ? 'failed'
          : d.outcome === 'left out' ? 'left' : 'kept');
        row.appendChild(el('td', { className: 'result', text: text }));
      }
      body.appendChild(row);
    });
    $('xfer-table-box').hidden = list.length === 0;
  }

  function showXferProgress(progress) {
    var box = $('xfer-progress-box');
    box.hidden = !progress || !progress.running;
    if (box.hidden) return;
    var bar = $('xfer-progress');
    bar.max = Math.max(1, progress.total);
    bar.value = progress.done;
    setText('xfer-progress-text', progress.readingBack
      ? 'All ' + progress.total + ' written; reading the device back' + ELLIPSIS
      : 'Writing ' + Math.min(progress.done + 1, progress.total) + ' of ' + progress.total + ELLIPSIS);
  }

  // The line keys the technician ticked: the only ones of them written.
  function chosenLineKeys() {
    return Array.prototype.map.call($('xfer-line-keys').querySelectorAll('input:checked'),
      function (box) { return box.value; });
  }

  function writesChosen() {
    var differences = xfer.preview ? xfer.preview.differences : [];
    return differences.filter(function (d) { return !d.lineKey; }).length + chosenLineKeys().length;
  }

  function showLineKeys(differences) {
    var list = $('xfer-line-keys');
    list.textContent = '';
    var line = differences.filter(function (d) { return d.lineKey; });
    line.forEach(function (d) {
      var box = el('input', { type: 'checkbox', value: d.key, id: 'xfer-line-' + d.key });
      box.addEventListener('change', showApplyCount);
      list.appendChild(el('label', { 'for': box.id }, [
        box,
        document.createTextNode(' Also write ' + (LINE_KEY_TEXT[d.key] || keyLabel(d.key, null)) + ' (' + d.key + ')')
      ]));
    });
    $('xfer-line').hidden = line.length === 0;
  }

  function showApplyCount() {
    var n = writesChosen();
    $('xfer-apply').textContent = 'Write ' + n + (n === 1 ? ' setting' : ' settings');
    $('xfer-apply').disabled = xfer.running || n === 0;
  }

  function setXferButtons(apply, cancelText) {
    $('xfer-apply').hidden = !apply;
    $('xfer-apply').disabled = xfer.running || writesChosen() === 0;
    $('xfer-line').disabled = xfer.running || !apply;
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
    showLineKeys(preview.accepted ? preview.differences : []);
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
      var line = preview.differences.some(function (d) { return d.lineKey; });
      setText('xfer-intro', n + (n === 1 ? ' setting differs' : ' settings differ') +
        ' from the device. Only these are written, the display set in use last' +
        (line ? '; of the device\'s place on the line only what you tick below.' : '.'));
      showXferRows(preview.differences, false);
      showApplyCount();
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
      return api.checkSettings(text);
    }).then(function (r) {
      if (r.status === 403) {
        setFileMsg('Not checked: your session has ended. Log in again.', 'warn');
        state.emit('session-ended');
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
    api.applyState().then(function (r) {
      if (r.status === 403) {
        xfer.running = false;
        setXferButtons(false, 'Close');
        setText('xfer-summary', 'Your session has ended; the writing goes on in the program. Log in again to see it.');
        state.emit('session-ended');
        return;
      }
      var progress = JSON.parse(r.text);
      showXferProgress(progress);
      if (progress.running) {
        xfer.timer = window.setTimeout(pollXfer, XFER_POLL_MS);
        return;
      }
      xfer.running = false;
      setText('xfer-h', 'Settings written');
      $('xfer-line').hidden = true;
      showXferRows(progress.results, true);
      setText('xfer-intro', '');
      setText('xfer-summary', progress.summary.charAt(0).toUpperCase() + progress.summary.slice(1) + '.');
      setXferButtons(false, 'Close');
      state.settingsDue = true;
      announce(progress.summary);
    }).catch(function () {
      xfer.timer = window.setTimeout(pollXfer, XFER_POLL_MS * 3);
    });
  }

  function applyXfer() {
    if (xfer.running) return;
    xfer.running = true;
    setXferButtons(true, 'Cancel');
    setText('xfer-summary', '');
    showXferProgress({ running: true, done: 0, total: writesChosen(), readingBack: false });
    api.applySettings(xfer.text, chosenLineKeys()).then(function (r) {
      if (r.status === 202) {
        pollXfer();
        return;
      }
      xfer.running = false;
      showXferProgress(null);
      setXferButtons(r.status !== 409, 'Close');
      if (r.status === 403) state.emit('session-ended');
      setText('xfer-summary', r.status === 403
        ? 'Not written: your session has ended. Log in again.'
        : 'Not written: ' + (r.text.trim() || 'the program answered ' + r.status));
    }).catch(function () {
      // The apply may have started all the same: ask how it stands.
      pollXfer();
    });
  }

  function wire() {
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

  wire();
}
