// The settings panel: a control for every key the program tells, filled with
// the device's values; its changes go through changes.js.
import { createChanges } from './changes.js';
import { createDisplaySets } from './display-sets.js';
import { $, DASH, el, setText } from './dom.js';
import { FIRST_ID, LAST_ID, applyFields, createFormat, createGroups } from './fields.js';
import { freeIds, offerIds } from './free-ids.js';
import { deviceKnown, deviceValue, shownSet } from './state.js';

const FADE_MS = 4000;  // a confirmation stays this long

export function createSettingsPanel(state, api) {
  const { unitFor, inputText } = createFormat(state);
  const displaySets = createDisplaySets(state, api, () => renderSettings());
  state.groups = createGroups();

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
    state.fields[field.key] = field;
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
    state.groups.forEach(function (g) {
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
    Object.keys(state.fields).forEach(function (key) {
      var ctrl = state.fields[key].ctrl;
      if (!ctrl || ctrl.tagName !== 'SELECT') return;
      Array.prototype.forEach.call(ctrl.options, function (o) {
        var label = o.getAttribute('data-label');
        if (label !== null && label !== o.value) o.textContent = state.rawView ? o.value + ' ' + DASH + ' ' + label : label;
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

  function renderSettings() {
    var known = !!state.settings && deviceKnown(state);
    $('no-device').hidden = known;
    $('groups').hidden = !known;
    displaySets.render(known);
    if (!known) return;
    var set = shownSet(state);
    Object.keys(state.fields).forEach(function (key) {
      var field = state.fields[key];
      var value = deviceValue(state, key);
      if (value === undefined) return;
      if (field.kind === 'fixed') {
        field.out.textContent = String(value);
        return;
      }
      var p = state.pending[key];
      if (p && (p.state === 'sending' || p.state === 'sent' || p.state === 'login') &&
          (!field.perSet || p.set === null || p.set === set)) {
        field.unit.textContent = unitFor(field);
        return;
      }
      if (isEditing(field)) return;
      setControlValue(field, value);
    });
    setText('dev-model', state.settings.model || DASH);
    setText('dev-firmware', state.settings.firmware || DASH);
    setText('hdr-model', state.settings.model || 'Device');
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
    if (!state.unlocked) return 'Editing is locked. Log in to change the device\'s settings.';
    if (!deviceKnown(state)) return 'No device: there is nothing to change.';
    if (state.linkKind !== 'live') {
      return 'Editing is paused: ' + (state.linkText ? state.linkText.charAt(0).toLowerCase() + state.linkText.slice(1) : 'the device is not answering') +
        '. A change would not reach the device.';
    }
    return '';
  }

  function updateDisabled() {
    var reason = editBlock();
    state.groups.forEach(function (g) {
      if (g.node) g.node.disabled = !!reason;  // not built yet without a node
    });
    document.body.classList.toggle('unlocked', state.unlocked);
    $('lock-btn').textContent = state.unlocked ? 'Lock editing' : 'Log in to edit';
    setText('lock-note', reason || 'Editing is unlocked. Each change is written to the device at once.');
    $('lock-note').classList.toggle('paused', state.unlocked && !!reason);
  }

  function wireRawView() {
    $('raw-view').addEventListener('change', function () {
      state.rawView = $('raw-view').checked;
      document.body.classList.toggle('raw', state.rawView);
      renderOptionTexts();
      Object.keys(state.fields).forEach(function (key) {
        var field = state.fields[key];
        if (field.ctrl && deviceValue(state, key) !== undefined && !state.pending[key]) setControlValue(field, deviceValue(state, key));
      });
      renderSettings();
    });
  }

  // The address offers the ids free on the line: this page's device's own
  // id, its address now and one on its way are kept.
  function offerFreeAddresses() {
    var field = state.fields.addr_rs485;
    if (!field || !field.ctrl || field.ctrl.tagName !== 'SELECT' || !state.line) return;
    var own = [api.device === '' ? state.line.defaultId : Number(api.device), field.shown];
    var p = state.pending.addr_rs485;
    if (p) own.push(p.expected);
    var choice = Number(field.ctrl.value);
    var ids = freeIds(state.line, own, Math.max(field.min, FIRST_ID), Math.min(field.max, LAST_ID));
    if (!offerIds(field, ids)) return;
    // A choice being made stays while still free; otherwise the device's value shows.
    if (field.keyed && ids.indexOf(choice) >= 0) field.ctrl.value = String(choice);
    else if (p) field.ctrl.value = String(p.expected);
    else if (field.shown !== undefined) setControlValue(field, field.shown);
  }
  state.on('line', offerFreeAddresses);

  const changes = createChanges(state, api, { setControlValue, setMsg, editBlock, updateDisabled });
  const wireControl = changes.wireControl;
  wireRawView();
  updateDisabled();

  // The controls are built once the program has told its keys; until then
  // the readings already run.
  function load() {
    return api.fields().then(function (list) {
      applyFields(state.groups, list);
      buildGroups();
      updateDisabled();
      renderSettings();
      offerFreeAddresses();
    });
  }

  // Reads the device's settings (and the display sets) and shows them.
  function read() {
    return api.settings().then(function (j) {
      state.settings = j;
      state.settingsDue = false;
      return displaySets.read();
    }).then(renderSettings).catch(function () {});
  }

  return {
    load, read, render: renderSettings, updateDisabled,
    checkWrites: changes.checkWrites, resendAfterLogin: changes.resendAfterLogin,
  };
}
