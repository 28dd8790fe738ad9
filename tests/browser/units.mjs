// The site's conversion of values the device keeps in tenths, in Node alone:
// what is typed must reach the register exactly, and what cannot be kept
// exactly must be refused, not rounded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

// The page's own module, loaded as the browser loads it: without a package.json
// beside it, Node would take a .js file for CommonJS.
const source = fs.readFileSync(new URL('../../site/js/units.js', import.meta.url), 'utf8');
const units = await import(`data:text/javascript,${encodeURIComponent(source)}`);

test('typed values become the exact register value', () => {
  const cases = [
    ['24.0', 240], ['24', 240], ['24,5', 245], [' 0.1 ', 1], ['-0.5', -5], ['+3.2', 32],
    ['.5', 5], ['-.5', -5], ['007.5', 75], ['-0', 0], ['3276.7', 32767], ['-3276.8', -32768],
    ['24.', 240],
  ];
  for (const [text, value] of cases) assert.deepEqual(units.parseTenths(text), { value }, text);
});

test('more than one decimal, junk and values beyond a register are refused', () => {
  const cases = [
    ['24.05', 'decimals'], ['0.25', 'decimals'], ['24.00', 'decimals'],
    ['', 'format'], ['abc', 'format'], ['1e3', 'format'], ['2 4', 'format'], ['--1', 'format'],
    ['3276.8', 'range'], ['-3276.9', 'range'], ['99999999', 'range'],
  ];
  for (const [text, error] of cases) assert.deepEqual(units.parseTenths(text), { error }, text);
});

test('register values read back as the text that parses to them', () => {
  for (const raw of [0, 5, -5, 240, -1, 32767, -32768, 1000]) {
    const text = units.formatTenths(raw);
    assert.deepEqual(units.parseTenths(text), { value: raw }, text);
  }
  assert.equal(units.formatTenths(-5), '-0.5');
  assert.equal(units.formatTenths(240), '24.0');
});

test('units follow the unit register and the quantity', () => {
  assert.equal(units.unitOf('temp', 0), '\u00b0C');
  assert.equal(units.unitOf('temp', 1), '\u00b0F');
  assert.equal(units.unitOf('hum', 1), '% RH');
  assert.equal(units.unitOf(null, 0), '');
});

test('whole numbers as the program reads them', () => {
  for (const [text, n] of [['7', 7], ['007', 7], ['+5', 5], ['-3', -3], ['-0', 0]]) {
    assert.equal(units.parseWhole(text), n, text);
  }
  for (const text of ['', '1.5', '1e3', 'x', '12345678901']) assert.equal(units.parseWhole(text), null, text);
});
