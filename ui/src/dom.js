// A small element builder. Children that are strings or numbers become text
// nodes, so data from the ledger is always shown as text, never parsed as
// markup.

import { cutText } from './format.js';

// h('p', {class: 'muted'}, 'text', child...) -> HTMLElement.
// Attribute values: true sets an empty attribute, false/null/undefined skip it;
// the keys 'value' and 'checked' set the property; 'style' takes text.
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  if (attrs) {
    for (const [key, value] of Object.entries(attrs)) {
      if (value === false || value === null || value === undefined) continue;
      if (key === 'value') el.value = String(value);
      else if (key === 'checked') el.checked = Boolean(value);
      else el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else if (child instanceof Node) el.appendChild(child);
    else el.appendChild(document.createTextNode(String(child)));
  }
}

// A card: a section with its heading, then the content.
export function card(title, ...children) {
  return h('section', { class: 'card' }, h('h2', null, title), ...children);
}

// A label with its caption above the control.
export function field(caption, control) {
  return h('label', null, caption, control);
}

// A table with header cells and rows of cells (each cell text or a node).
// A header is text, or a node (e.g. a hidden caption for a column of
// buttons). `numeric` lists the columns that hold amounts: right-aligned,
// with figures of one width. `rowAttrs(i)` gives attributes of the i-th row.
export function table(headers, rows, { numeric = [], rowAttrs } = {}) {
  const cls = (i) => (numeric.includes(i) ? 'num' : null);
  return h('table', null,
    h('thead', null, h('tr', null, headers.map((text, i) => h('th', { scope: 'col', class: cls(i) }, text)))),
    h('tbody', null, rows.map((cells, r) => h('tr', rowAttrs ? rowAttrs(r) : null,
      cells.map((cell, i) => h('td', { class: cls(i) }, cell))))));
}

// A name or label that may be long: shown on one line, cut with an ellipsis
// where it does not fit, the whole text in its tooltip.
export function cut(text) {
  const value = String(text ?? '');
  return h('span', { class: 'cut', title: value }, value);
}

// A choice's option whose text may be long: cut to 80 characters, the whole
// text in its tooltip.
export function option(value, text, attrs = {}) {
  const whole = String(text ?? '');
  const shown = cutText(whole);
  return h('option', { value, title: shown === whole ? null : whole, ...attrs }, shown);
}

// Text for screen readers only (e.g. the caption of a column of buttons).
export function hiddenText(text) {
  return h('span', { class: 'visually-hidden' }, text);
}

// Moves the focus to the first of `candidates` (elements or nulls) that
// exists; an element that cannot take focus is given tabindex -1 first.
export function focusFirst(...candidates) {
  const el = candidates.find((c) => c && c.isConnected !== false);
  if (!el) return false;
  if (el.tabIndex < 0 && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
  el.focus();
  return true;
}

// Replace an element's content with the given nodes.
export function replaceContent(el, ...nodes) {
  el.replaceChildren();
  append(el, nodes);
}
