// The settings the page shows, grouped and labelled, and how a register value
// of each reads as text.
import * as U from './units.js';
import { MINUS } from './dom.js';

const PARITY = [[0, 'None'], [1, 'Odd'], [2, 'Even']];
// The ids a Modbus RTU slave may have.
export const FIRST_ID = 1;
export const LAST_ID = 247;

// Labels and grouping only: each key's kind, range and choices come from
// /fields.cgi, and a key it does not list is shown as a fixed value.
// words: the label of each choice's value; show 'set': the display set byte;
// ids: a Modbus id, offered from the ids free on the line; quantity: kept in tenths, 'temp' or 'hum', or 'relay1'/'relay2' for a
// relay's points, whose quantity is the relay's function.
function L(key, label, more) {
  var field = { key: key, label: label };
  var name;
  for (name in more || {}) field[name] = more[name];
  return field;
}

const RELAY_FUNC_1 = { 0: 'Thermostat', 1: 'Hygrostat', 2: 'Manual' };
const RELAY_FUNC_2 = { 0: 'Thermostat', 1: 'Hygrostat', 3: 'Manual' };
const TEMP = { quantity: 'temp' };
const HUM = { quantity: 'hum' };

// The groups of settings, each field a new descriptor that the settings panel
// fills with its kind, its controls and its messages.
export function createGroups() {
  return [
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
      L('addr_rs485', 'Modbus address', { ids: true }), L('rs485_bdrate', 'Baud rate code', { line: 'rs485' }),
      L('rs485_parity', 'Parity', { line: 'rs485' }), L('rs485_stop_bit', 'Stop bits')
    ] },
    { id: 'g-usb', title: 'USB port', fields: [
      L('usb_bdrate', 'Baud rate code', { line: 'usb' }), L('usb_parity', 'Parity', { line: 'usb' }),
      L('usb_stop_bit', 'Stop bits')
    ] }
  ];
}

export const LINE_NAMES = { rs485: 'RS-485 port', usb: 'USB port' };
// Each limit and the one it must stay on the right side of.
export const LIMIT_PAIRS = {
  uplimit: { other: 'lolimit', upper: true }, lolimit: { other: 'uplimit', upper: false },
  uplimitHu: { other: 'lolimitHu', upper: true }, lolimitHu: { other: 'uplimitHu', upper: false }
};

// The site's kinds, after how the program converts each key (/fields.cgi's kind):
// int: a 16-bit register; byte: the low byte; parity: 0/1/2 written as N/O/E;
// connect: a byte where 1 is stored as 3; word: a fixed word, read back as
// its code; set: the display set byte; fixed: not written.
const KINDS = { integer: 'int', byte: 'byte', parity: 'parity', connect: 'connect', choice: 'word' };

// Gives each labelled field the kind, range and choices /fields.cgi tells.
export function applyFields(groups, list) {
  var byKey = {};
  list.forEach(function (d) { byKey[d.key] = d; });
  groups.forEach(function (g) {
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
      if (field.ids) field.options = idOptions(wholeIds(Math.max(d.min, FIRST_ID), Math.min(d.max, LAST_ID)));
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

// Every id from min to max, as the program's range for the key allows.
function wholeIds(min, max) {
  var ids = [];
  for (var n = min; n <= max; n++) ids.push(n);
  return ids;
}

// [shown text, code, text sent] for each id.
export function idOptions(ids) {
  return ids.map(function (n) { return [String(n), n, String(n)]; });
}

export function tenths(raw) {
  return U.formatTenths(raw).replace('-', MINUS);
}

// The words of values as the page stands: units and labels, or register values.
export function createFormat(state) {
  // 'temp', 'hum' or null (a register value) for the field as it stands now.
  function quantityOf(field) {
    if (state.rawView || !field.quantity) return null;
    if (field.quantity === 'relay1' || field.quantity === 'relay2') {
      var fn = state.settings ? state.settings[field.quantity === 'relay1' ? 'rele1_func' : 'rele2_func'] : null;
      return fn === 0 ? 'temp' : fn === 1 ? 'hum' : null;
    }
    return field.quantity;
  }

  function unitFor(field) {
    var q = quantityOf(field);
    return q ? U.unitOf(q, state.settings ? state.settings.tunit : 0) : '';
  }

  // The text an input shows for the register value `raw`.
  function inputText(field, raw) {
    if (quantityOf(field)) return U.formatTenths(raw);
    // The program stores a connection of 1 as 3: show what was typed.
    if (field.kind === 'connect' && !state.rawView && raw === 3) return '1';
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

  function keyLabel(key, set) {
    var field = state.fields[key];
    var label = field ? field.label : key;
    var group = field ? field.group : null;
    if (group && (group.perSet || group.fields.length > 1)) label = group.title + ': ' + label;
    if (set !== null && set !== undefined) label += ' (display set ' + set + ')';
    return label;
  }

  function valueText(key, value) {
    var field = state.fields[key];
    if (!field || field.kind === 'fixed' || !field.options && (field.kind === 'word' || field.kind === 'parity')) {
      return String(value);
    }
    var text = describeValue(field, value);
    return text === String(value) || field.kind === 'set' ? text : text + ' (' + value + ')';
  }

  return { quantityOf, unitFor, inputText, describeValue, keyLabel, valueText };
}
