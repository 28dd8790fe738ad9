// Small helpers every panel uses to find, make and fill the page's elements.
export const DEG = '\u00b0';
export const DASH = '\u2013';
export const MINUS = '\u2212';
export const ELLIPSIS = '\u2026';

export function $(id) {
  return document.getElementById(id);
}

// An element with attributes ('text' sets its text, 'className' its class) and children.
export function el(tag, attrs, children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (name === 'text') node.textContent = value;
    else if (name === 'className') node.className = value;
    else node.setAttribute(name, value);
  }
  for (const c of children || []) if (c) node.appendChild(c);
  return node;
}

export function setText(id, text) {
  const node = $(id);
  if (node.textContent !== text) node.textContent = text;
}

// A status line under a control: its text and its tone ('ok', 'bad', 'warn', 'busy').
export function setStatusText(id, text, tone) {
  const node = $(id);
  node.textContent = text;
  node.className = 'field-msg' + (tone ? ' msg-' + tone : '');
}

export function announce(text) {
  const node = $('announce');
  node.textContent = '';
  // Emptied first and filled a moment later, so a screen reader tells the same text again.
  window.setTimeout(() => { node.textContent = text; }, 30);
}

// The program's texts as sentences of the page: a full stop unless they end in one.
export function sentence(text) {
  return /[.!?]$/.test(text) ? text : text + '.';
}

function two(n) {
  return (n < 10 ? '0' : '') + n;
}

export function clock(t, withSeconds) {
  const d = new Date(t);
  return two(d.getHours()) + ':' + two(d.getMinutes()) + (withSeconds ? ':' + two(d.getSeconds()) : '');
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function day(t) {
  const d = new Date(t);
  return d.getDate() + ' ' + MONTHS[d.getMonth()];
}
