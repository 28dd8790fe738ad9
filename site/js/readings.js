// The live readings, the link's state as the program tells it (badge and
// banner) and the device and link facts.
import { $, DASH, DEG, clock, sentence, setText } from './dom.js';
import { tenths } from './fields.js';
import { readingsKnown } from './state.js';

const STALE_MS = 5000;     // live, but no fresh reading for this long: not live
export const ERROR_MARK = 9999;  // the program's reading while the device is in error

const STATE_TEXT = {
  'scanning': ['wait', 'Scanning ports', 'The program is looking for serial ports.'],
  'waiting for Search': ['wait', 'Waiting for Search', 'Pick the port and press Search under Connection (after logging in) or in the program\'s window.'],
  'searching': ['wait', 'Searching', 'The program is searching for the device on the port.'],
  'waiting for Start': ['wait', 'Waiting for Start', 'Press Start under Connection (after logging in) or in the program\'s window to begin reading the device.'],
  'reconnecting': ['gone', 'Device not answering', 'The program lost the device and is trying to reach it again.'],
  'ended': ['gone', 'Link ended', 'The program has stopped talking to the device. Search again under Connection (after logging in) or in the program\'s window.']
};

export function createReadings(state, onLinkChanged) {
  // The last readings taken while live: the program marks them in error after.
  let lastLive = null;

  // The link as the program tells it: live only while the readings answer.
  function linkState() {
    var s = state.status;
    var since = s.linkSince ? ' since ' + clock(s.linkSince, true) : '';
    if (s.link === 'live') {
      if (s.msSinceFresh === null || s.msSinceFresh === undefined) {
        return ['wait', 'Waiting for data', 'The program has not read the device yet.'];
      }
      if (s.msSinceFresh > STALE_MS) {
        return ['gone', 'Device not answering since ' + clock(state.freshAt, true), 'The program keeps asking.'];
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
    if (state.status && state.status.link !== undefined) return linkState();
    if (state.status) {
      var known = STATE_TEXT[state.status.state];
      if (known) return known;
      if (state.status.msSinceDecode === null || state.status.msSinceDecode === undefined) {
        return ['wait', 'Waiting for data', 'The program has not read the device yet.'];
      }
      if (state.status.msSinceDecode > STALE_MS) {
        return ['gone', 'Device not answering', 'No fresh data for ' + Math.round(state.status.msSinceDecode / 1000) + ' s.'];
      }
    }
    if (state.live && (state.live.temperature === ERROR_MARK || state.live.humidity === ERROR_MARK)) {
      return ['gone', 'Device error', 'The program reports an error on the line.'];
    }
    if (!liveOk) return ['gone', 'No readings', 'The program did not send the readings.'];
    return ['live', 'Live', ''];
  }

  // True when the readings on the page were read from the device now
  // connected; false for a program that never read one or has none now.
  function readingsKnown(state) {
    if (state.status && state.status.link !== undefined) return state.freshAt !== null && state.status.link !== 'no device';
    return state.hadData;
  }

  // The program's last error with the time it was reported: "12:03:41 \u2013 ...".
  function lastErrorText() {
    if (!state.status || !state.status.lastError) return '';
    return (state.status.lastErrorAt ? clock(state.status.lastErrorAt, true) + ' ' + DASH + ' ' : '') + state.status.lastError;
  }

  function renderLink(link) {
    var changed = state.linkKind !== link[0];
    state.linkKind = link[0];
    state.linkText = link[1];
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
      if (link[0] === 'wait' && !readingsKnown(state)) extra = '';
      // Logged in, the Connection panel is on the page already.
      var advice = state.unlocked ? link[2].replace(' (after logging in)', ' below') : link[2];
      var values = readingsKnown(state) && state.freshAt !== null ? ' The values shown were read at ' + clock(state.freshAt, true) + '.'
        : readingsKnown(state) ? ' The values shown are the last ones read.' : '';
      setText('banner-title', link[1] + '.');
      setText('banner-text', advice + extra + values);
      banner.className = 'banner banner-' + link[0];
      banner.hidden = false;
    }
    setText('dev-state', link[1]);
    if (changed) onLinkChanged();
  }

  function renderLive() {
    if (!state.live) return;
    var fresh = state.linkKind === 'live';
    if (fresh && state.live.temperature !== ERROR_MARK && state.live.humidity !== ERROR_MARK) lastLive = state.live;
    // Out of contact the program shows its error mark: the page keeps the last values read,
    // or, opened during the outage, takes those the program kept.
    var kept = lastLive || (state.status && state.status.readings) || null;
    var shown = fresh || !kept ? state.live : kept;
    var unit = shown.tunit === 1 ? DEG + 'F' : DEG + 'C';
    setText('temp-unit', unit);
    setText('chart-unit', unit);
    if (!readingsKnown(state)) {
      setText('temp-value', DASH);
      setText('hum-value', DASH);
    } else {
      setText('temp-value', shown.temperature === ERROR_MARK ? DASH : tenths(shown.temperature));
      setText('hum-value', shown.humidity === ERROR_MARK ? DASH : tenths(shown.humidity));
    }
    renderRelay('relay1-state', readingsKnown(state) ? shown.stateRe1 : '');
    renderRelay('relay2-state', readingsKnown(state) ? shown.stateRe2 : '');
    setText('live-age', !fresh && readingsKnown(state) && state.freshAt !== null ? 'Read at ' + clock(state.freshAt, true) : '');
    $('live').classList.toggle('is-stale', !fresh);
  }

  function renderRelay(id, relay) {
    var node = $(id);
    var on = relay === 'ON';
    node.textContent = relay === 'ON' || relay === 'OFF' ? relay : DASH;
    node.className = 'pill' + (on ? ' pill-on' : relay === 'OFF' ? ' pill-off' : '');
  }

  function ageText(ms) {
    if (ms === null || ms === undefined) return 'none yet';
    if (ms < 60000) return (ms / 1000).toFixed(1) + ' s ago';
    return 'at ' + clock(Date.now() - ms, true);
  }

  function renderStatus(statusOk) {
    var errorRow = $('dev-error').parentNode;
    if (!state.status) {
      ['dev-port', 'dev-id', 'dev-line', 'dev-age', 'dev-queue'].forEach(function (id) { setText(id, DASH); });
      setText('dev-error', statusOk ? 'none' : DASH);
      errorRow.hidden = state.linkKind === 'live';
      return;
    }
    var parity = ['N', 'O', 'E'][state.status.parity] || '?';
    var stop = ['1', '1.5', '2'][state.status.stopBits] || '?';
    setText('dev-port', state.status.port || DASH);
    setText('dev-id', state.status.id ? String(state.status.id) : DASH);
    setText('dev-line', state.status.baud ? state.status.baud + ' baud, ' + state.status.dataBits + parity + stop : DASH);
    setText('hdr-id', state.status.id ? DASH + ' ID ' + state.status.id + (state.status.port ? ' on ' + state.status.port : '') : '');
    var age = state.status.msSinceFresh !== undefined ? state.status.msSinceFresh : state.status.msSinceDecode;
    if (!statusOk) {
      setText('dev-age', DASH);
      setText('dev-queue', DASH);
    } else {
      setText('dev-age', ageText(age));
      setText('dev-queue', String(state.status.queuedWrites));
    }
    // An error belongs to an outage: while live it is history.
    setText('dev-error', lastErrorText() || 'none');
    errorRow.hidden = state.linkKind === 'live';
  }

  // One poll's answers: `liveOk` and `statusOk` say whether each request was answered.
  function render(liveOk, statusOk) {
    const link = deriveLink(liveOk, statusOk);
    renderLink(link);
    renderLive();
    renderStatus(statusOk);
    return link[0];
  }

  return { deriveLink, render };
}
