// The ids a device's address may take: those of no device on the line, as
// /devices.cgi lists it, with the device's own kept. The address control
// offers only these, so a change cannot aim at another device's id.
import { el } from './dom.js';
import { idOptions } from './fields.js';

// The ids from min to max that no device of `line` has, `own` (ids) kept.
export function freeIds(line, own, min, max) {
  const taken = new Set((line.devices || []).map((d) => d.id));
  for (const id of own) taken.delete(id);
  const ids = [];
  for (let n = min; n <= max; n++) if (!taken.has(n)) ids.push(n);
  return ids;
}

// Offers `ids` in the field's select; false when it offers them already.
// The choice is left to the caller, as the options are new.
export function offerIds(field, ids) {
  const wanted = ids.join(',');
  if (field.offered === wanted) return false;
  field.offered = wanted;
  field.options = idOptions(ids);
  const ctrl = field.ctrl;
  ctrl.textContent = '';
  for (const [text, code] of field.options) ctrl.appendChild(el('option', { value: String(code), text }));
  return true;
}
