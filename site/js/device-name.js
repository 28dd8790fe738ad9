// The device's name and location: in the header and the page's title when it
// has them, and a small form (after the login) that sets both through
// "/device_name.cgi". Names come with the line's list (the 'line' event).
import { $, announce, setStatusText } from './dom.js';

const LONGEST = 40;  // characters, as the program keeps them
const TITLE = 'ZOL Configurator';

// Why the text cannot be a name or location, or ''. The program checks the
// same; asking first keeps a typed name in the form with the reason beside it.
function nameProblem(what, text) {
  if (text.length > LONGEST) return what + ' is longer than ' + LONGEST + ' characters.';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f]/.test(text)) return what + ' holds a control character.';
  if (/[^\u0000-\u00ff]/.test(text)) return what + ' holds a character the device\'s name cannot keep (only Latin-1 letters).';
  return '';
}

// The title of the page: the device's name (else its location), else its ID on a device's page.
function pageTitle(device, onDevicePage) {
  const label = device ? device.name || device.location || (onDevicePage ? 'Device ' + device.id : '') : '';
  return label ? label + ' \u2013 ' + TITLE : TITLE;
}

export function mount(section, state, api) {
  const form = section.querySelector('form');
  const nameInput = $('name-input');
  const locationInput = $('location-input');
  const save = $('name-save');
  let device = null;  // this page's device in the line's list
  let edited = false; // the form holds what the user typed: the polls leave it

  function thisDevice(line) {
    const id = api.device === '' ? String(line.defaultId) : api.device;
    return (line.devices || []).find((d) => String(d.id) === id) || null;
  }

  function renderHeader() {
    const name = device ? device.name : '';
    const location = device ? device.location : '';
    $('hdr-name-text').textContent = name;
    $('hdr-location').textContent = location;
    $('hdr-location').classList.toggle('alone', !name);
    $('hdr-name').hidden = !name && !location;
    const title = pageTitle(device, api.device !== '');
    if (document.title !== title) document.title = title;
  }

  function renderForm() {
    section.hidden = !state.unlocked || !device;
    if (section.hidden || edited) return;
    nameInput.value = device.name;
    locationInput.value = device.location;
  }

  function onLine(line) {
    device = thisDevice(line);
    renderHeader();
    renderForm();
  }

  function send(ev) {
    ev.preventDefault();
    if (!device) return;
    const name = nameInput.value;
    const location = locationInput.value;
    const problem = nameProblem('The name', name) || nameProblem('The location', location);
    if (problem) {
      setStatusText('name-msg', problem, 'bad');
      return;
    }
    const sent = api.setDeviceName(name, location);
    if (!sent) return;  // beyond Latin-1, which nameProblem() told already
    save.disabled = true;
    setStatusText('name-msg', 'Saving\u2026', 'busy');
    sent.then((r) => {
      if (r.status === 200) {
        edited = false;
        device = Object.assign({}, device, { name, location });
        renderHeader();
        setStatusText('name-msg', 'Saved.', 'ok');
        announce('Name saved.');
        state.emit('line-changed');
      } else if (r.status === 403) {
        setStatusText('name-msg', 'Not saved: your session has ended. Log in again.', 'bad');
        state.emit('session-ended');
      } else {
        setStatusText('name-msg', 'Not saved: ' + (r.text.trim() || 'the program answered ' + r.status), 'bad');
      }
    }).catch(() => {
      setStatusText('name-msg', 'The program did not answer; the name may not be saved.', 'bad');
    }).finally(() => { save.disabled = false; });
  }

  form.addEventListener('submit', send);
  form.addEventListener('input', () => {
    edited = true;
    setStatusText('name-msg', '', '');
  });
  state.on('line', onLine);
  state.on('unlocked', renderForm);
  state.on('locked', () => {
    edited = false;
    renderForm();
  });
  if (state.line) onLine(state.line);
}
