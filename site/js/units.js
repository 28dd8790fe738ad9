// Values the device keeps in tenths, as a person reads and types them.

const DEG = '\u00b0';
// A signed 16-bit register: what the device reads back.
export const MIN_TENTHS = -32768;
export const MAX_TENTHS = 32767;

// 'temp' follows the unit register (1 is Fahrenheit); 'hum' is relative humidity.
export function unitOf(quantity, tunit) {
  if (quantity === 'temp') return tunit === 1 ? DEG + 'F' : DEG + 'C';
  if (quantity === 'hum') return '% RH';
  return '';
}

export function nounOf(quantity) {
  return quantity === 'temp' ? 'a temperature' : quantity === 'hum' ? 'a humidity' : 'a value';
}

// 240 is "24.0", -5 is "-0.5": exact, from the integer, never through a float.
export function formatTenths(raw) {
  const n = Math.abs(raw);
  return (raw < 0 ? '-' : '') + Math.floor(n / 10) + '.' + (n % 10);
}

// "24.0" or "24" is 240, "-0.5" is -5, "24,5" is 245. Returns {value} or
// {error: 'decimals'} for a second decimal, {error: 'format'} for anything
// else that is not a number, {error: 'range'} beyond a 16-bit register.
export function parseTenths(text) {
  let m = /^([+-]?)(\d+)(?:[.,](\d*))?$/.exec(String(text).trim());
  if (!m) {
    m = /^([+-]?)[.,](\d+)$/.exec(String(text).trim());
    if (!m) return { error: 'format' };
    m = [m[0], m[1], '0', m[2]];
  }
  const decimals = m[3] || '';
  if (decimals.length > 1) return { error: 'decimals' };
  const whole = m[2].replace(/^0+(?=\d)/, '');
  if (whole.length > 5) return { error: 'range' };
  let value = Number(whole) * 10 + (decimals ? Number(decimals) : 0);
  if (m[1] === '-') value = -value;
  if (value < MIN_TENTHS || value > MAX_TENTHS) return { error: 'range' };
  return { value: value === 0 ? 0 : value };
}

// A whole number as the site sends it: "007" and "+5" are 7 and 5; null when
// the text is not a whole decimal number.
export function parseWhole(text) {
  const m = /^([+-]?)(\d{1,10})$/.exec(String(text).trim());
  if (!m) return null;
  const n = Number(m[2]);
  return m[1] === '-' && n !== 0 ? -n : n;
}
