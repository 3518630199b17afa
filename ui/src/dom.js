// A small element builder. Children that are strings or numbers become text
// nodes, so data from the ledger is always shown as text, never parsed as
// markup.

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
export function table(headers, rows) {
  return h('table', null,
    h('thead', null, h('tr', null, headers.map((text) => h('th', null, text)))),
    h('tbody', null, rows.map((cells) => h('tr', null, cells.map((cell) => h('td', null, cell))))));
}

// Replace an element's content with the given nodes.
export function replaceContent(el, ...nodes) {
  el.replaceChildren();
  append(el, nodes);
}
