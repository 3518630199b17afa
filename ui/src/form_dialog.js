// A modal dialog with a few labelled entries (PINs, passwords, a recovery
// code), drawn like the other dialogs (dialogs.js): the rest of the page is
// inert, Escape cancels, Tab stays inside, focus goes back where it was.
//
// formDialog({ id, title, intro, fields, submit, check, describe }) resolves
// with the entered values ({ name: text }) or null for Cancel.
//   fields    [{ name, label, masked, autocomplete }]
//   check     (values) -> a message shown in the dialog (the entry stays
//             open), or null to accept; may be async, and must not wait for
//             another dialog (it would wait for this one to close)
//   describe  (values) -> a text shown live under the entries (a password's
//             strength), or null; may be async
// The root has id `id`, its entries the names of the fields, its buttons
// "ID-ok" and "ID-cancel", its message "ID-error" and its live text "ID-note".

import { inTurn } from './dialogs.js';
import { h } from './dom.js';

export function formDialog(options) {
  return inTurn(() => open(options));
}

function open({ id, title, intro = null, fields, submit = 'OK', check = () => null, describe = null }) {
  return new Promise((resolve) => {
    const previous = document.activeElement;
    const app = document.getElementById('app');
    const inputs = fields.map((f) => h('input', {
      name: f.name, type: f.masked ? 'password' : 'text', autocomplete: f.autocomplete ?? 'off', spellcheck: 'false',
    }));
    const error = h('p', { id: id + '-error', class: 'banner warn', role: 'alert', hidden: true });
    const note = describe ? h('p', { id: id + '-note', class: 'muted', 'aria-live': 'polite' }) : null;
    const ok = h('button', { type: 'submit', id: id + '-ok', class: 'primary' }, submit);
    const cancel = h('button', { type: 'button', id: id + '-cancel' }, 'Cancel');
    const form = h('form', { class: 'dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': id + '-title',
      'data-kind': 'form' },
    h('p', { id: id + '-title', class: 'dialog-title' }, title),
    intro ? h('p', { class: 'muted' }, intro) : null,
    ...fields.map((f, i) => h('label', null, f.label, inputs[i])),
    note, error,
    h('div', { class: 'dialog-buttons' }, cancel, ok));
    const root = h('div', { id, class: 'dialog-backdrop' }, form);
    const values = () => Object.fromEntries(fields.map((f, i) => [f.name, inputs[i].value]));

    let done = false;
    function close(answer) {
      if (done) return;
      done = true;
      root.remove();
      if (app) app.inert = false;
      if (previous && previous.isConnected && typeof previous.focus === 'function') previous.focus();
      resolve(answer);
    }
    let described = 0;
    if (describe) {
      form.addEventListener('input', async () => {
        const mine = ++described;
        const text = await describe(values());
        if (mine === described) note.textContent = text ?? '';
      });
    }
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (ok.disabled) return;
      ok.disabled = true;
      try {
        const problem = await check(values());
        if (problem) {
          error.textContent = problem;
          error.hidden = false;
          return;
        }
        close(values());
      } finally {
        ok.disabled = false;
      }
    });
    cancel.addEventListener('click', () => close(null));
    root.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close(null);
      } else if (event.key === 'Tab') {
        const stops = [...inputs, cancel, ok];
        const at = stops.indexOf(document.activeElement);
        const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
        event.preventDefault();
        stops[next].focus();
      }
    });
    if (app) app.inert = true;
    document.body.appendChild(root);
    inputs[0].focus();
  });
}
